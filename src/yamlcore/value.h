// The generic value: what YAML text decodes to when no typed target is
// given, and what templates are made of.
//
// Lists and maps are held by shared reference: copying a Value shares the
// container, so a part taken out of a document stays live and changes to it
// show in the document.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/format.h"
#include "yamlcore/flat_map.h"
#include "yamlcore/list.h"

namespace yamlcore {

// A point in time: seconds and nanoseconds since the Unix epoch (UTC), and
// the zone offset the text carried (UTC when it carried none or "Z").
struct Time {
  int64_t Unix = 0;
  int32_t Nanos = 0;
  int32_t Offset = 0;  // seconds east of UTC
  bool UTC = true;     // false for a fixed offset, even +00:00

  // Civil date and time in the value's own zone.
  struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
  };
  Civil Local() const;
  static Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                        int32_t nanos, int32_t offset, bool utc);

  // RFC 3339 with nanoseconds as needed ("2001-12-14T21:59:43.1-05:00").
  std::string RFC3339Nano() const;
  // The %v form: "2001-12-14 21:59:43.1 -0500 -0500", "... +0000 UTC".
  std::string String() const;

  bool IsZero() const { return Unix == 0 && Nanos == 0; }
  bool operator==(const Time& o) const {
    return Unix == o.Unix && Nanos == o.Nanos && Offset == o.Offset && UTC == o.UTC;
  }
  bool operator<(const Time& o) const;
};

class Value;
using List = BasicList<Value>;
using Map = FlatMap<Value>;  // map with string keys, in key order
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const;
};
using MapAny = std::map<Value, Value, ValueLess>;  // map with keys of any kind


class Value {
 public:
  enum class Type { Null, Bool, Int, Uint, Float, String, Time, List, Map, MapAny };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t(i)) {}
  Value(unsigned u) : v_(int64_t{u}) {}
  Value(unsigned long u) : v_(uint64_t{u}) {}
  Value(unsigned long long u) : v_(uint64_t(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Time t) : v_(t) {}
  Value(List l) : v_(SharedList(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}
  Value(MapAny m) : v_(std::make_shared<MapAny>(std::move(m))) {}
  Value(std::shared_ptr<List> l) : v_(std::move(l)) {}
  Value(std::shared_ptr<Map> m) : v_(std::move(m)) {}
  Value(std::shared_ptr<MapAny> m) : v_(std::move(m)) {}

  static Value NewList() { return Value(SharedList({})); }
  // A shared list of the items, as a Value holds it.
  static std::shared_ptr<List> SharedList(List l) { return std::make_shared<List>(std::move(l)); }
  static Value NewMap() { return Value(Map::MakeShared(1)); }  // room for one entry
  static Value NewMapAny() { return Value(std::make_shared<MapAny>()); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }
  bool IsBool() const { return type() == Type::Bool; }
  bool IsInt() const { return type() == Type::Int; }
  bool IsUint() const { return type() == Type::Uint; }
  bool IsFloat() const { return type() == Type::Float; }
  bool IsString() const { return type() == Type::String; }
  bool IsTime() const { return type() == Type::Time; }
  bool IsList() const { return type() == Type::List; }
  bool IsMap() const { return type() == Type::Map; }
  bool IsMapAny() const { return type() == Type::MapAny; }

  // Accessors; each requires the matching type.
  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  uint64_t AsUint() const { return std::get<uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Time& AsTime() const { return std::get<Time>(v_); }
  // The shared containers; a const Value still reaches a changeable
  // container, as the shared reference allows.
  List& AsList() const { return *std::get<std::shared_ptr<List>>(v_); }
  Map& AsMap() const { return *std::get<std::shared_ptr<Map>>(v_); }
  MapAny& AsMapAny() const { return *std::get<std::shared_ptr<MapAny>>(v_); }
  const std::shared_ptr<List>& ListRef() const { return std::get<std::shared_ptr<List>>(v_); }
  const std::shared_ptr<Map>& MapRef() const { return std::get<std::shared_ptr<Map>>(v_); }
  const std::shared_ptr<MapAny>& MapAnyRef() const { return std::get<std::shared_ptr<MapAny>>(v_); }

  // Whether both hold the same container (not only equal contents).
  bool SameRef(const Value& o) const;

  // The kind named by %T ("string", "int", "map[string]interface {}", ...).
  platform::Kind Kind() const;
  // The %v text, as Go prints it: map[a:1 b:[x y]].
  std::string String() const;
  // The %#v text: map[string]interface {}{"a":1}, []interface {}{"x"}.
  std::string GoString() const;
  // An argument for platform::Sprintf: %v, %s and %T print as above.
  platform::Arg Arg() const;

  // Deep equality: containers by contents, NaN equal to NaN.
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Time,
               std::shared_ptr<List>, std::shared_ptr<Map>, std::shared_ptr<MapAny>>
      v_;
};

}  // namespace yamlcore
