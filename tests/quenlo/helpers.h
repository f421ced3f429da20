// Fakes shared by the registry tests.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quenlo/quenlo.h"
#include "scoped_env.h"

namespace quenlotest {

// A flag whose changed mark and value the test sets.
class FakeFlag : public quenlo::FlagValue {
 public:
  FakeFlag(std::string name, std::string type, std::string value, bool changed = false)
      : name_(std::move(name)), type_(std::move(type)), value_(std::move(value)), changed_(changed) {}
  bool HasChanged() const override { return changed_; }
  std::string Name() const override { return name_; }
  std::string ValueString() const override { return value_; }
  std::string ValueType() const override { return type_; }
  void Give(std::string value) {
    value_ = std::move(value);
    changed_ = true;
  }

 private:
  std::string name_, type_, value_;
  bool changed_;
};

class FakeFlagSet : public quenlo::FlagValueSet {
 public:
  std::shared_ptr<FakeFlag> Add(std::string name, std::string type, std::string value, bool changed = false) {
    flags_.push_back(std::make_shared<FakeFlag>(std::move(name), std::move(type), std::move(value), changed));
    return flags_.back();
  }
  void VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const override {
    for (const auto& f : flags_) fn(f);
  }

 private:
  std::vector<std::shared_ptr<FakeFlag>> flags_;
};

// Environment variables for a scope.
using testsupport::ScopedEnv;

}  // namespace quenlotest

namespace quenlo {
// Readable values in test failures.
inline void PrintTo(const Value& v, std::ostream* os) {
  switch (v.kind()) {
    case Value::Kind::Nil: *os << "nil"; break;
    case Value::Kind::Bool: *os << (v.AsBool() ? "true" : "false"); break;
    case Value::Kind::Int: *os << "int(" << v.AsInt() << ")"; break;
    case Value::Kind::Int64: *os << "int64(" << v.AsInt() << ")"; break;
    case Value::Kind::Float: *os << "float(" << v.AsFloat() << ")"; break;
    case Value::Kind::String: *os << '"' << v.AsString() << '"'; break;
    case Value::Kind::Time: *os << "time(" << v.AsString() << ")"; break;
    case Value::Kind::List: {
      *os << "[";
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        if (i) *os << ", ";
        PrintTo(v.AsList()[i], os);
      }
      *os << "]";
      break;
    }
    case Value::Kind::Map: {
      *os << "{";
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) *os << ", ";
        first = false;
        *os << k << ": ";
        PrintTo(e, os);
      }
      *os << "}";
      break;
    }
  }
}
}  // namespace quenlo
