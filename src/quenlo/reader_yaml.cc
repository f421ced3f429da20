// YAML settings files, with plain scalars resolved by the YAML 1.1 rules.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <regex>

#include "platform/format.h"
#include "quenlo/internal.h"
#include "quenlo/readers.h"

namespace quenlo {

namespace {

constexpr int kMaxDepth = kMaxNesting;
constexpr size_t kMaxValues = 1000000;  // aliases can multiply a small file

struct yamlError {
  std::string message;
};

bool isOneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* c : list)
    if (s == c) return true;
  return false;
}

const std::regex& floatPattern() {
  static const std::regex re(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  return re;
}

std::optional<Value> resolveInt(const std::string& in) {
  std::string plain;
  for (char c : in)
    if (c != '_') plain += c;
  if (auto i = parseIntText(plain)) return Value(*i);
  bool neg = !plain.empty() && plain[0] == '-';
  std::string_view digits(plain);
  if (neg || (!plain.empty() && plain[0] == '+')) digits.remove_prefix(1);
  if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'b') {
    int64_t n = 0;
    for (char c : digits.substr(2)) {
      if (c != '0' && c != '1') return std::nullopt;
      if (n > (std::numeric_limits<int64_t>::max() >> 1)) return std::nullopt;
      n = n * 2 + (c - '0');
    }
    return Value(neg ? -n : n);
  }
  return std::nullopt;
}

std::optional<Value> resolveFloat(const std::string& in) {
  std::string plain;
  for (char c : in)
    if (c != '_') plain += c;
  if (!std::regex_match(plain, floatPattern())) return std::nullopt;
  try {
    return Value(std::stod(plain));
  } catch (...) {
    return Value(plain[0] == '-' ? -HUGE_VAL : HUGE_VAL);
  }
}

Value resolvePlain(const std::string& s) {
  if (isOneOf(s, {"", "~", "null", "Null", "NULL"})) return Value();
  if (isOneOf(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"})) return Value(true);
  if (isOneOf(s, {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"})) return Value(false);
  if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return Value(HUGE_VAL);
  if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) return Value(-HUGE_VAL);
  if (isOneOf(s, {".nan", ".NaN", ".NAN"})) return Value(std::numeric_limits<double>::quiet_NaN());
  char c = s[0];
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    if (auto i = resolveInt(s)) return *i;
    if (auto f = resolveFloat(s)) return *f;
  }
  return Value(s);  // timestamps stay text, too
}

Value scalar(const YAML::Node& n) {
  const std::string& tag = n.Tag();
  const std::string& text = n.Scalar();
  if (tag == "?") return resolvePlain(text);
  if (tag == "tag:yaml.org,2002:null") return Value();
  if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float") {
    Value v = resolvePlain(text);
    if (v.IsNil()) throw yamlError{platform::Sprintf("cannot decode %s `%s`", tag, text)};
    return v;
  }
  return Value(text);  // quoted, block and !!str scalars, and other tags
}

std::string keyText(const Value& k) {
  if (k.kind() == Value::Kind::Float) return platform::FormatFloat(k.AsFloat(), 'g', -1);
  if (k.IsNil()) return "<nil>";
  return ToString(k);
}

struct converter {
  size_t count = 0;

  Value node(const YAML::Node& n, int depth) {
    if (depth > kMaxDepth) throw yamlError{"document nested too deeply"};
    if (++count > kMaxValues) throw yamlError{"document too large"};
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined: return Value();
      case YAML::NodeType::Scalar: return scalar(n);
      case YAML::NodeType::Sequence: {
        Value::List l;
        for (const auto& e : n) l.push_back(node(e, depth + 1));
        return Value(std::move(l));
      }
      case YAML::NodeType::Map: return Value(mapping(n, depth, false));
    }
    return Value();
  }

  // Merge keys ("<<") add the entries of the merged maps that the mapping lacks.
  Value::Map mapping(const YAML::Node& n, int depth, bool topLevel) {
    Value::Map out;
    std::vector<Value::Map> merges;
    for (const auto& kv : n) {
      const YAML::Node& k = kv.first;
      if (!k.IsScalar() && !k.IsNull()) throw yamlError{"mapping keys must be scalars"};
      if (k.IsScalar() && k.Tag() == "?" && k.Scalar() == "<<") {
        Value merged = node(kv.second, depth + 1);
        if (merged.IsMap()) {
          merges.push_back(merged.AsMap());
        } else if (merged.IsList()) {
          for (const auto& e : merged.AsList()) {
            if (!e.IsMap()) throw yamlError{"map merge requires map or sequence of maps as the value"};
            merges.push_back(e.AsMap());
          }
        } else {
          throw yamlError{"map merge requires map or sequence of maps as the value"};
        }
        continue;
      }
      std::string name = topLevel ? (k.IsScalar() ? k.Scalar() : "") : keyText(k.IsScalar() ? scalar(k) : Value());
      out[name] = node(kv.second, depth + 1);
    }
    for (const auto& m : merges)
      for (const auto& [k, v] : m) out.emplace(k, v);
    return out;
  }
};

}  // namespace

platform::Result<Value::Map> parseYAML(std::string_view text) {
  using R = platform::Result<Value::Map>;
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    if (doc.IsNull() || !doc.IsDefined()) return Value::Map{};
    if (doc.IsScalar() && doc.Tag() == "?" && resolvePlain(doc.Scalar()).IsNil()) return Value::Map{};
    if (!doc.IsMap()) return R::Fail("yaml: the document is not a mapping");
    converter c;
    return c.mapping(doc, 0, true);
  } catch (const YAML::Exception& e) {
    return R::Fail(e.what());
  } catch (const yamlError& e) {
    return R::Fail("yaml: " + e.message);
  }
}

}  // namespace quenlo
