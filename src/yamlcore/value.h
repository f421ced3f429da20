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
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/format.h"
#include "platform/hot.h"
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

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : t_(Type::Bool) { b_ = b; }
  Value(int i) noexcept : t_(Type::Int) { setNumber().i = i; }
  Value(long i) noexcept : t_(Type::Int) { setNumber().i = i; }
  Value(long long i) noexcept : t_(Type::Int) { setNumber().i = int64_t(i); }
  Value(unsigned u) noexcept : t_(Type::Int) { setNumber().i = int64_t{u}; }
  Value(unsigned long u) noexcept : t_(Type::Uint) { setNumber().u = u; }
  Value(unsigned long long u) noexcept : t_(Type::Uint) { setNumber().u = uint64_t(u); }
  Value(double d) noexcept : t_(Type::Float) { setNumber().f = d; }
  Value(const char* s) : Value(std::string_view(s)) {}
  PLATFORM_HOT Value(std::string_view s) : t_(Type::String) { new (&s_) std::string(s); }
  PLATFORM_HOT Value(std::string s) noexcept : t_(Type::String) { new (&s_) std::string(std::move(s)); }
  Value(Time t) noexcept : t_(Type::Time) { new (&tm_) yamlcore::Time(t); }
  Value(List l) : Value(SharedList(std::move(l))) {}
  Value(Map m) : Value(std::make_shared<Map>(std::move(m))) {}
  Value(MapAny m) : Value(std::make_shared<MapAny>(std::move(m))) {}
  PLATFORM_HOT Value(std::shared_ptr<List> l) noexcept : t_(Type::List) {
    new (&l_) std::shared_ptr<List>(std::move(l));
  }
  PLATFORM_HOT Value(std::shared_ptr<Map> m) noexcept : t_(Type::Map) { new (&m_) std::shared_ptr<Map>(std::move(m)); }
  PLATFORM_HOT Value(std::shared_ptr<MapAny> m) noexcept : t_(Type::MapAny) {
    new (&ma_) std::shared_ptr<MapAny>(std::move(m));
  }

  // A value moved from keeps its type, as an emptied string or a null
  // container.
  Value(const Value& o) : t_(o.t_) { copyFrom(o); }
  [[gnu::always_inline, gnu::flatten]] PLATFORM_HOT Value(Value&& o) noexcept : t_(o.t_) { moveFrom(o); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value t(o);
      *this = std::move(t);
    }
    return *this;
  }
  PLATFORM_HOT Value& operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    if (t_ == o.t_ && t_ == Type::String) {
      s_ = std::move(o.s_);
      plain_ = o.plain_;
      return *this;
    }
    if (t_ >= Type::List) {
      // o may live inside the container that destroy() frees.
      Value held(std::move(o));
      destroy();
      t_ = held.t_;
      moveFrom(held);
      return *this;
    }
    destroy();
    t_ = o.t_;
    moveFrom(o);
    return *this;
  }
  PLATFORM_HOT ~Value() { destroy(); }

  static Value NewList() { return Value(SharedList({})); }
  // A shared list of the items, as a Value holds it.
  static std::shared_ptr<List> SharedList(List l) { return std::make_shared<List>(std::move(l)); }
  static Value NewMap() { return Value(Map::MakeShared(1)); }  // room for one entry
  static Value NewMapAny() { return Value(std::make_shared<MapAny>()); }

  Type type() const { return t_; }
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

  // Accessors; each requires the matching type (std::bad_variant_access
  // otherwise).
  bool AsBool() const { return need(Type::Bool), b_; }
  int64_t AsInt() const { return need(Type::Int), n_.i; }
  uint64_t AsUint() const { return need(Type::Uint), n_.u; }
  double AsFloat() const { return need(Type::Float), n_.f; }
  const std::string& AsString() const { return need(Type::String), s_; }
  std::string& AsString() { return need(Type::String), s_; }
  const yamlcore::Time& AsTime() const { return need(Type::Time), tm_; }
  // The shared containers; a const Value still reaches a changeable
  // container, as the shared reference allows.
  List& AsList() const { return *ListRef(); }
  Map& AsMap() const { return *MapRef(); }
  MapAny& AsMapAny() const { return *MapAnyRef(); }
  const std::shared_ptr<List>& ListRef() const { return need(Type::List), l_; }
  const std::shared_ptr<Map>& MapRef() const { return need(Type::Map), m_; }
  const std::shared_ptr<MapAny>& MapAnyRef() const { return need(Type::MapAny), ma_; }

  // What a plain scalar of the source said, for writing it again as the
  // source had it: a text marked plain may be written plain whatever a
  // reader makes of it, and a number keeps its spelling where that is not
  // the number's own text ("012", "1.0", "0x1F"). Copies keep both; a new
  // value has neither. Equality ignores them.
  bool Plain() const { return t_ == Type::String && plain_; }
  void MarkPlain() {
    if (t_ == Type::String) plain_ = true;
  }
  // The spelling of an integer or float, or null.
  const std::string* Spelling() const {
    return (t_ == Type::Int || t_ == Type::Uint || t_ == Type::Float) ? n_.spelling.get() : nullptr;
  }
  void SetSpelling(std::string_view text) {
    if (t_ == Type::Int || t_ == Type::Uint || t_ == Type::Float)
      n_.spelling = std::make_shared<const std::string>(text);
  }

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
  // A number and the spelling it was read with, if that was not its own.
  struct number {
    union {
      int64_t i = 0;
      uint64_t u;
      double f;
    };
    std::shared_ptr<const std::string> spelling;
  };

  number& setNumber() noexcept { return *new (&n_) number(); }
  void need(Type t) const {
    if (t_ != t) [[unlikely]]
      throw std::bad_variant_access();
  }
  // Into a value whose storage holds nothing yet.
  void copyFrom(const Value& o) {
    switch (o.t_) {
      case Type::Null: break;
      case Type::Bool: b_ = o.b_; break;
      case Type::Int:
      case Type::Uint:
      case Type::Float: new (&n_) number(o.n_); break;
      case Type::String:
        new (&s_) std::string(o.s_);
        plain_ = o.plain_;
        break;
      case Type::Time: new (&tm_) yamlcore::Time(o.tm_); break;
      case Type::List: new (&l_) std::shared_ptr<List>(o.l_); break;
      case Type::Map: new (&m_) std::shared_ptr<Map>(o.m_); break;
      case Type::MapAny: new (&ma_) std::shared_ptr<MapAny>(o.ma_); break;
    }
  }
  [[gnu::always_inline]] void moveFrom(Value& o) noexcept {
    switch (o.t_) {
      case Type::Null: break;
      case Type::Bool: b_ = o.b_; break;
      case Type::Int:
      case Type::Uint:
      case Type::Float: new (&n_) number(std::move(o.n_)); break;
      case Type::String:
        new (&s_) std::string(std::move(o.s_));
        plain_ = o.plain_;
        break;
      case Type::Time: new (&tm_) yamlcore::Time(o.tm_); break;
      case Type::List: new (&l_) std::shared_ptr<List>(std::move(o.l_)); break;
      case Type::Map: new (&m_) std::shared_ptr<Map>(std::move(o.m_)); break;
      case Type::MapAny: new (&ma_) std::shared_ptr<MapAny>(std::move(o.ma_)); break;
    }
  }
  [[gnu::always_inline]] void destroy() noexcept {
    switch (t_) {
      case Type::Int:
      case Type::Uint:
      case Type::Float: n_.~number(); break;
      case Type::String:
        s_.~basic_string();
        plain_ = false;
        break;
      case Type::List: l_.~shared_ptr(); break;
      case Type::Map: m_.~shared_ptr(); break;
      case Type::MapAny: ma_.~shared_ptr(); break;
      default: break;
    }
  }

  Type t_ = Type::Null;
  bool plain_ = false;  // a String read from a plain scalar
  union {
    bool b_;
    number n_;
    std::string s_;
    yamlcore::Time tm_;
    std::shared_ptr<List> l_;
    std::shared_ptr<Map> m_;
    std::shared_ptr<MapAny> ma_;
  };
};

}  // namespace yamlcore
