// The generic value: what YAML text decodes to when no typed target is
// given, and what templates are made of.
//
// Lists and maps are held by shared reference: copying a Value shares the
// container, so a part taken out of a document stays live and changes to it
// show in the document.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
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
#include "yamlcore/text_cell.h"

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
  enum class Type : uint8_t { Null, Bool, Int, Uint, Float, String, Time, List, Map, MapAny };

  Value() noexcept { setType(Type::Null); }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept {
    setType(Type::Bool);
    c_.b[0] = b;
  }
  Value(int i) noexcept : Value(static_cast<int64_t>(i), Type::Int) {}
  Value(long i) noexcept : Value(static_cast<int64_t>(i), Type::Int) {}
  Value(long long i) noexcept : Value(static_cast<int64_t>(i), Type::Int) {}
  Value(unsigned u) noexcept : Value(static_cast<int64_t>(u), Type::Int) {}
  Value(unsigned long u) noexcept : Value(std::bit_cast<int64_t>(static_cast<uint64_t>(u)), Type::Uint) {}
  Value(unsigned long long u) noexcept : Value(std::bit_cast<int64_t>(static_cast<uint64_t>(u)), Type::Uint) {}
  Value(double d) noexcept : Value(std::bit_cast<int64_t>(d), Type::Float) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  [[gnu::always_inline]] PLATFORM_HOT Value(std::string_view s) {
    c_.init(s);
    setType(Type::String);
  }
  Value(const std::string& s) : Value(std::string_view(s)) {}
  // A long key's text is shared, not copied.
  Value(const Key& k) {
    c_.initCopy(k.c_);
    setType(Type::String);
  }
  Value(Time t) noexcept {
    setType(Type::Time);
    new (c_.b) int64_t(t.Unix);
    new (c_.b + 8) int32_t(t.Nanos);
    new (c_.b + 12) int32_t(t.Offset);
    c_.len = t.UTC;
  }
  Value(List l) : Value(SharedList(std::move(l))) {}
  Value(Map m) : Value(std::make_shared<Map>(std::move(m))) {}
  Value(MapAny m) : Value(std::make_shared<MapAny>(std::move(m))) {}
  PLATFORM_HOT Value(std::shared_ptr<List> l) noexcept {
    setType(Type::List);
    new (c_.b) std::shared_ptr<List>(std::move(l));
  }
  PLATFORM_HOT Value(std::shared_ptr<Map> m) noexcept {
    setType(Type::Map);
    new (c_.b) std::shared_ptr<Map>(std::move(m));
  }
  PLATFORM_HOT Value(std::shared_ptr<MapAny> m) noexcept {
    setType(Type::MapAny);
    new (c_.b) std::shared_ptr<MapAny>(std::move(m));
  }

  // A value moved from keeps its type, as an emptied string or a null
  // container.
  Value(const Value& o) { copyFrom(o); }
  [[gnu::always_inline, gnu::flatten]] PLATFORM_HOT Value(Value&& o) noexcept { moveFrom(o); }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value t(o);
      *this = std::move(t);
    }
    return *this;
  }
  PLATFORM_HOT Value& operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    if (type() >= Type::List) {
      // o may live inside the container that destroy() frees.
      Value held(std::move(o));
      destroy();
      moveFrom(held);
      return *this;
    }
    destroy();
    moveFrom(o);
    return *this;
  }
  PLATFORM_HOT ~Value() { destroy(); }

  static Value NewList() { return Value(SharedList({})); }
  // A shared list of the items, as a Value holds it.
  static std::shared_ptr<List> SharedList(List l) { return std::make_shared<List>(std::move(l)); }
  static Value NewMap() { return Value(Map::MakeShared(1)); }  // room for one entry
  static Value NewMapAny() { return Value(std::make_shared<MapAny>()); }

  Type type() const { return static_cast<Type>(c_.spare & kTypeBits); }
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
  // otherwise). A string's text is the value's own, as long as the value
  // holds it.
  bool AsBool() const { return need(Type::Bool), c_.b[0] != 0; }
  int64_t AsInt() const { return need(Type::Int), num().i; }
  uint64_t AsUint() const { return need(Type::Uint), std::bit_cast<uint64_t>(num().i); }
  double AsFloat() const { return need(Type::Float), std::bit_cast<double>(num().i); }
  std::string_view AsString() const { return need(Type::String), c_.view(); }
  yamlcore::Time AsTime() const {
    need(Type::Time);
    yamlcore::Time t;
    std::memcpy(&t.Unix, c_.b, 8);
    std::memcpy(&t.Nanos, c_.b + 8, 4);
    std::memcpy(&t.Offset, c_.b + 12, 4);
    t.UTC = c_.len != 0;
    return t;
  }
  // The shared containers; a const Value still reaches a changeable
  // container, as the shared reference allows.
  List& AsList() const { return *ListRef(); }
  Map& AsMap() const { return *MapRef(); }
  MapAny& AsMapAny() const { return *MapAnyRef(); }
  const std::shared_ptr<List>& ListRef() const { return need(Type::List), ref<List>(); }
  const std::shared_ptr<Map>& MapRef() const { return need(Type::Map), ref<Map>(); }
  const std::shared_ptr<MapAny>& MapAnyRef() const { return need(Type::MapAny), ref<MapAny>(); }

  // What a plain scalar of the source said, for writing it again as the
  // source had it: a text marked plain may be written plain whatever a
  // reader makes of it, and a number keeps its spelling where that is not
  // the number's own text ("012", "1.0", "0x1F"). Copies keep both; a new
  // value has neither. Equality ignores them.
  bool Plain() const { return (c_.spare & kPlainBit) != 0; }
  void MarkPlain() {
    if (type() == Type::String) c_.spare |= kPlainBit;
  }
  // The spelling of an integer or float, or null.
  const std::string* Spelling() const {
    return isNumber() && num().spelling ? &num().spelling->text : nullptr;
  }
  void SetSpelling(std::string_view text);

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
  static constexpr uint8_t kTypeBits = 0x0F;
  static constexpr uint8_t kPlainBit = 0x80;

  // A number's spelling, shared by the copies of the number.
  struct spelled {
    std::atomic<uint32_t> refs{1};
    std::string text;
  };
  // A number (its bits) and the spelling it was read with, if that was not
  // its own.
  struct number {
    int64_t i;
    spelled* spelling;
  };

  Value(int64_t bits, Type t) noexcept {
    setType(t);
    new (c_.b) number{bits, nullptr};
  }
  [[gnu::always_inline]] void setType(Type t) noexcept { c_.spare = static_cast<uint8_t>(t); }
  bool isNumber() const noexcept {
    const Type t = type();
    return t == Type::Int || t == Type::Uint || t == Type::Float;
  }
  const number& num() const noexcept { return *std::launder(reinterpret_cast<const number*>(c_.b)); }
  number& num() noexcept { return *std::launder(reinterpret_cast<number*>(c_.b)); }
  template <typename C>
  const std::shared_ptr<C>& ref() const noexcept {
    return *std::launder(reinterpret_cast<const std::shared_ptr<C>*>(c_.b));
  }
  template <typename C>
  std::shared_ptr<C>& ref() noexcept {
    return *std::launder(reinterpret_cast<std::shared_ptr<C>*>(c_.b));
  }
  static void dropSpelling(spelled* s) noexcept;

  void need(Type t) const {
    if (type() != t) [[unlikely]]
      throw std::bad_variant_access();
  }
  // Into a value whose storage holds nothing yet.
  void copyFrom(const Value& o) {
    switch (o.type()) {
      case Type::Int:
      case Type::Uint:
      case Type::Float:
        new (c_.b) number(o.num());
        if (spelled* s = num().spelling) s->refs.fetch_add(1, std::memory_order_relaxed);
        break;
      case Type::String: c_.initCopy(o.c_); break;
      case Type::List: new (c_.b) std::shared_ptr<List>(o.ref<List>()); break;
      case Type::Map: new (c_.b) std::shared_ptr<Map>(o.ref<Map>()); break;
      case Type::MapAny: new (c_.b) std::shared_ptr<MapAny>(o.ref<MapAny>()); break;
      default: std::memcpy(&c_, &o.c_, sizeof c_); return;  // null, a boolean, a time: bytes alone
    }
    c_.spare = o.c_.spare;
  }
  [[gnu::always_inline]] void moveFrom(Value& o) noexcept {
    switch (o.type()) {
      case Type::Int:
      case Type::Uint:
      case Type::Float:
        new (c_.b) number(o.num());
        o.num().spelling = nullptr;
        break;
      case Type::String:
        c_.initMove(o.c_);
        c_.spare = o.c_.spare;
        o.c_.spare &= kTypeBits;
        return;
      case Type::List: new (c_.b) std::shared_ptr<List>(std::move(o.ref<List>())); break;
      case Type::Map: new (c_.b) std::shared_ptr<Map>(std::move(o.ref<Map>())); break;
      case Type::MapAny: new (c_.b) std::shared_ptr<MapAny>(std::move(o.ref<MapAny>())); break;
      default: std::memcpy(&c_, &o.c_, sizeof c_); return;
    }
    c_.spare = o.c_.spare;
  }
  [[gnu::always_inline]] void destroy() noexcept {
    switch (type()) {
      case Type::Int:
      case Type::Uint:
      case Type::Float:
        if (spelled* s = num().spelling) dropSpelling(s);
        break;
      case Type::String: c_.end(); break;
      case Type::List: ref<List>().~shared_ptr(); break;
      case Type::Map: ref<Map>().~shared_ptr(); break;
      case Type::MapAny: ref<MapAny>().~shared_ptr(); break;
      default: break;
    }
    c_.spare = 0;
  }

  textCell c_;
};

static_assert(sizeof(Value) == 24);

}  // namespace yamlcore
