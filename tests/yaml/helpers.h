// Shared helpers of the template layer tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "yaml/yaml.h"
#include "yamlcore/yaml.h"

namespace yamltest {

// A document from YAML text, decoded without the template rewriting.
inline yaml::Document Doc(const std::string& text) {
  yaml::Document d;
  auto st = yamlcore::Unmarshal(text, &d);
  if (!st.ok()) throw std::runtime_error(st.error().message);
  return d;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Deep equality in which numbers compare by value: JSON writes the float
// 86400.0 as 86400, which reads back as an integer.
inline bool SameDocument(const yaml::Document& a, const yaml::Document& b) {
  auto number = [](const yaml::Document& d, long double& out) {
    if (d.IsInt()) out = static_cast<long double>(d.AsInt());
    else if (d.IsUint()) out = static_cast<long double>(d.AsUint());
    else if (d.IsFloat()) out = d.AsFloat();
    else return false;
    return true;
  };
  long double x, y;
  if (number(a, x) && number(b, y)) return x == y;
  if (a.type() != b.type()) return false;
  if (a.IsList()) {
    const auto &l = a.AsList(), &r = b.AsList();
    if (l.size() != r.size()) return false;
    for (size_t i = 0; i < l.size(); ++i)
      if (!SameDocument(l[i], r[i])) return false;
    return true;
  }
  if (a.IsMap()) {
    const auto &l = a.AsMap(), &r = b.AsMap();
    if (l.size() != r.size()) return false;
    for (auto i = l.begin(), j = r.begin(); i != l.end(); ++i, ++j)
      if (i->first != j->first || !SameDocument(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace yamltest
