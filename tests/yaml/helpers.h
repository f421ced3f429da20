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

}  // namespace yamltest
