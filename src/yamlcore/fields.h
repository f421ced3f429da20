// Type descriptions and record field tables.
//
// The decoder and encoder work on storage through a Type: one description
// per C++ type, made on first use by TypeOf<T>(). Records have no reflection
// in C++, so each record type that goes through the library declares its
// fields once, with Go-style tag texts:
//
//   struct Stage {
//     std::string Name;
//     std::vector<std::string> Commands;
//     Extra More;
//     static void YamlFields(yamlcore::Fields<Stage>& f) {
//       f.Field("Name", &Stage::Name, "yaml:\"name\"");
//       f.Field("Commands", &Stage::Commands, "yaml:\"commands,omitempty,flow\"");
//       f.Embedded("Extra", &Stage::More, "yaml:\",inline\"");
//     }
//   };
//
// Field names follow Go's rule: a name that does not begin with an upper-case
// letter is private and ignored, unless the field is embedded.
//
// Hooks a type may offer (member functions):
//   platform::Status UnmarshalYAML(const yamlcore::Node&)         Unmarshaler
//   platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc&) the callback form
//   platform::Status UnmarshalText(std::string_view)              text decoding
//   platform::Result<U> MarshalYAML() const                       Marshaler: U is
//                                                                 written instead
//   platform::Result<std::string> MarshalText() const             text encoding
//   bool IsZero() const                                           IsZeroer
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "yamlcore/node.h"
#include "yamlcore/value.h"

namespace yamlcore {

// The duration type: a signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Says which of Type's operations may be called on a value: GetInt for the signed kinds and
// Duration, At for List and Array, Deref for Ref, and so on. Integers are told apart by width and
// sign, not by C++ type.
enum class TypeKind {
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  String,
  Duration,
  Time,
  Value,   // the generic value
  Node,
  Record,
  List,    // std::vector
  Array,   // std::array
  Map,     // std::map, std::unordered_map
  Ref,     // std::unique_ptr, std::shared_ptr, std::optional
  Other,   // only decodable through a hook
};

class Type;
class UnmarshalFunc;

// The value a MarshalYAML hook gave, with its type.
struct Marshaled {
  // Describes the object that value points to, so the two must be set together. value's deleter
  // remembers the real type, so the object is destroyed properly although the pointer is void.
  const Type* type = nullptr;
  std::shared_ptr<const void> value;
};

// One field as the record declares it.
struct DeclaredField {
  std::string Name;
  std::string Tag;  // the whole tag text: yaml:"name,omitempty" or name,omitempty
  bool Embedded = false;
  // A function, so that declaring a field does not yet make the Type of its storage; that happens
  // when FieldType() is first called.
  const Type* (*type)() = nullptr;
  // Knows the record and field types that `member` has lost, and casts both arguments back to
  // them. It must be called with the `member` of the same DeclaredField.
  void* (*access)(void* record, const void* member) = nullptr;
  std::shared_ptr<const void> member;  // the member pointer, for access

  const Type* FieldType() const { return type(); }
  void* Get(void* record) const { return access(record, member.get()); }
  // The const_cast only serves to share one accessor, which takes an address and writes nothing;
  // the result is const again.
  const void* Get(const void* record) const { return access(const_cast<void*>(record), member.get()); }
};

// The builder a record's YamlFields fills.
template <typename R>
class Fields {
 public:
  // F is deduced from the member pointer, so the field's Type cannot disagree with the member's
  // declaration. Two fields with one key are accepted here and refused later by buildStructInfo.
  template <typename F>
  Fields& Field(std::string name, F R::*m, std::string tag = {}) {
    add(std::move(name), m, std::move(tag), false);
    return *this;
  }
  // A record placed in the record without a field name of its own; name is
  // its type's name.
  template <typename F>
  Fields& Embedded(std::string name, F R::*m, std::string tag = {}) {
    add(std::move(name), m, std::move(tag), true);
    return *this;
  }
  // In declaration order. A field's index here becomes its Num and its step in an Inline path, so
  // the order must not change afterwards.
  std::vector<DeclaredField> list;

 private:
  template <typename F>
  void add(std::string name, F R::*m, std::string tag, bool embedded);
};

// The runtime description of a C++ type.
class Type {
 public:
  virtual ~Type() = default;

  // This and the members below are set in TypeImpl's constructor and fixed from then on, since
  // TypeOf hands out pointers to const. That lets threads read them without a lock.
  TypeKind kind = TypeKind::Other;
  bool HasUnmarshaler = false;
  // False when the type also has the Node form of the hook, so at most one of these two flags is
  // set.
  bool HasObsoleteUnmarshaler = false;
  bool HasTextUnmarshaler = false;
  bool HasMarshaler = false;
  bool HasTextMarshaler = false;
  bool HasIsZeroer = false;
  // Stays 0 for kinds other than Array.
  size_t ArrayLen = 0;

  // Go-style name for messages: int, string, []string, map[string]int,
  // *corbelixApi.StackInfo.
  const std::string& Name() const;
  // Null for kinds without elements, so test the kind before using the result. For a Ref this is
  // the type referred to.
  const Type* Elem() const { return elem_ ? elem_() : nullptr; }
  const Type* Key() const { return key_ ? key_() : nullptr; }
  // A record's declared fields, in declaration order.
  const std::vector<DeclaredField>& RecordFields() const;

  // Storage.
  virtual void* New() const = 0;
  // Takes what New() of the same Type gave. The pointer is cast back to that C++ type, so one from
  // another Type would run the wrong destructor. The caller of New() owns the object until then.
  virtual void Delete(void* p) const = 0;
  virtual void Reset(void* p) const = 0;
  // Both pointers must be storage of this Type. src is left moved-from but alive, and still has to
  // be deleted by its owner.
  virtual void MoveAssign(void* dst, void* src) const = 0;

  // Hooks.
  virtual platform::Status UnmarshalYAML(void* p, const Node& n) const;
  virtual platform::Status UnmarshalYAMLFunc(void* p, const UnmarshalFunc& f) const;
  virtual platform::Status UnmarshalText(void* p, std::string_view text) const;
  virtual platform::Result<Marshaled> MarshalYAML(const void* p) const;
  virtual platform::Result<std::string> MarshalText(const void* p) const;
  virtual bool IsZeroHook(const void* p) const;

  // Numbers and booleans of the matching kinds.
  virtual void SetInt(void* p, int64_t v) const;
  virtual int64_t GetInt(const void* p) const;
  virtual void SetUint(void* p, uint64_t v) const;
  virtual uint64_t GetUint(const void* p) const;
  virtual void SetFloat(void* p, double v) const;
  virtual double GetFloat(const void* p) const;

  // Lists, arrays and maps.
  virtual size_t Size(const void* p) const;
  virtual void Clear(void* p) const;
  // Growing a list may move its elements, so pointers from At() must be fetched again afterwards.
  virtual void Resize(void* p, size_t n) const;
  virtual void* At(void* p, size_t i) const;
  const void* At(const void* p, size_t i) const { return At(const_cast<void*>(p), i); }
  virtual void MapSet(void* m, void* key, void* value) const;  // moves both in
  virtual void MapEach(const void* m, const std::function<void(const void*, const void*)>& f) const;

  // References.
  virtual bool IsNil(const void* p) const;
  virtual void* Deref(const void* p) const;  // null when nil
  virtual void* MakeRef(void* p) const;      // creates an absent referent
  virtual void SetNil(void* p) const;

 protected:
  // Runs inside Name()'s call_once, so it must not call Name() on the same object, which would
  // wait for itself. The same holds for declareFields and RecordFields().
  virtual std::string makeName() const = 0;
  virtual void declareFields(std::vector<DeclaredField>&) const {}
  // Functions and not pointers, so that making one Type does not make its element's; Elem() and
  // Key() do that when first asked.
  const Type* (*elem_)() = nullptr;
  const Type* (*key_)() = nullptr;

 private:
  // Mutable because the const Name() and RecordFields() fill the cached members on first use. Each
  // once_flag guards one member, and a reference to either stays good as long as the Type.
  mutable std::once_flag nameOnce_, fieldsOnce_;
  mutable std::string name_;
  mutable std::vector<DeclaredField> fields_;
};

// Declared early because UnmarshalFunc and TypeImpl name it, while its definition needs TypeImpl
// complete.
template <typename T>
const Type* TypeOf();

// The decode callback handed to UnmarshalYAML(const UnmarshalFunc&): decodes
// the hook's node into any decodable storage.
class UnmarshalFunc {
 public:
  explicit UnmarshalFunc(std::function<platform::Status(const Type*, void*)> f) : f_(std::move(f)) {}
  // U comes from the pointer itself, so the Type passed on always matches the storage.
  template <typename U>
  platform::Status operator()(U* out) const {
    return f_(TypeOf<U>(), out);
  }

 private:
  std::function<platform::Status(const Type*, void*)> f_;
};

// ---- field tables -------------------------------------------------------

struct fieldInfo {
  std::string Key;
  // The index in the record that declares the field. For an inlined field that is the inner
  // record, so Num is an index into the outer one only when Inline is empty.
  int64_t Num = 0;
  bool OmitEmpty = false;
  bool Flow = false;
  // The field's position in FieldsList, so the numbers run from 0 without gaps, inlined fields
  // included.
  int64_t Id = 0;
  // The indexes to follow from the outer record down to the field, the last one equal to Num: {2,
  // 1} is field 1 of the record held in field 2. A step may land on a reference, which can be nil.
  std::vector<int64_t> Inline;  // empty when none
};

// FieldsMap and FieldsList hold separate copies of the same entries, one for lookup by key and one
// in order. Changing an entry in one does not change the other.
struct structInfo {
  std::unordered_map<std::string, fieldInfo> FieldsMap;
  std::vector<fieldInfo> FieldsList;
  // The index of the record's own inlined map field, or -1. The map of an inlined record is not
  // carried up into this table.
  int64_t InlineMap = -1;
  // Paths, built like fieldInfo::Inline, to inlined records that decode themselves. The keys of
  // such records are in neither table above.
  std::vector<std::vector<int64_t>> InlineUnmarshalers;
};

// The table of a record type, from the cache or built and cached.
platform::Result<const structInfo*> getStructInfo(const Type* t);

// Whether the value is empty, for omitempty.
bool isZero(const Type* t, const void* p);

// The value of key in a Go-style tag text (`yaml:"a" json:"b"`).
std::optional<std::string> lookupTag(std::string_view tag, std::string_view key);

// The C++ name of a type in Go's dotted form ("corbelixApi.StackInfo").
std::string typeName(const std::type_info& ti);

// ---- implementation of TypeOf ---------------------------------------------

namespace detail {

// The trait matches the exact template, so a class derived from std::vector is not a list. elem
// exists only where the trait is true, so uses of it sit behind an if constexpr on the kind.
template <typename T> struct isVector : std::false_type {};
template <typename E, typename A> struct isVector<std::vector<E, A>> : std::true_type { using elem = E; };
// TypeImpl treats this like std::vector, so it has to offer size, clear, resize and indexing.
template <typename E> struct isVector<BasicList<E>> : std::true_type { using elem = E; };
template <typename T> struct isArray : std::false_type {};
template <typename E, size_t N> struct isArray<std::array<E, N>> : std::true_type { using elem = E; static constexpr size_t len = N; };
template <typename T> struct isMap : std::false_type {};
template <typename K, typename V, typename C, typename A> struct isMap<std::map<K, V, C, A>> : std::true_type { using key = K; using elem = V; };
template <typename K, typename V, typename H, typename E, typename A> struct isMap<std::unordered_map<K, V, H, E, A>> : std::true_type { using key = K; using elem = V; };
// Keys are always std::string here, which also meets the string-key rule for inlined maps.
// TypeImpl further needs size, clear, insert_or_assign and iteration over pairs.
template <typename V> struct isMap<FlatMap<V>> : std::true_type { using key = std::string; using elem = V; };
template <typename T> struct isRef : std::false_type {};
template <typename E, typename D> struct isRef<std::unique_ptr<E, D>> : std::true_type { using elem = E; };
template <typename E> struct isRef<std::shared_ptr<E>> : std::true_type { using elem = E; };
template <typename E> struct isRef<std::optional<E>> : std::true_type { using elem = E; };

// For a type with no YamlFields, or one that is not a class, the expression is ill-formed and the
// concept is false; it is no compile error.
template <typename T>
concept hasFields = requires(Fields<T>& f) { T::YamlFields(f); };
// The result type is part of the test: a hook that returns void is not recognised and is passed
// over silently.
template <typename T>
concept hasUnmarshaler = requires(T& t, const Node& n) { { t.UnmarshalYAML(n) } -> std::convertible_to<platform::Status>; };
template <typename T>
concept hasObsoleteUnmarshaler = requires(T& t, const UnmarshalFunc& f) { { t.UnmarshalYAML(f) } -> std::convertible_to<platform::Status>; };
template <typename T>
concept hasTextUnmarshaler = requires(T& t, std::string_view s) { { t.UnmarshalText(s) } -> std::convertible_to<platform::Status>; };
template <typename T> struct isResult : std::false_type {};
template <typename U> struct isResult<platform::Result<U>> : std::true_type { using valueType = U; };
// Any Result<U> will do, not one fixed type. MarshalYAML below takes U from isResult and describes
// it with TypeOf.
template <typename T>
concept hasMarshaler = requires(const T& t) { t.MarshalYAML(); } &&
                       isResult<std::remove_cvref_t<decltype(std::declval<const T&>().MarshalYAML())>>::value;
template <typename T>
concept hasTextMarshaler = requires(const T& t) { { t.MarshalText() } -> std::convertible_to<platform::Result<std::string>>; };
template <typename T>
concept hasIsZero = requires(const T& t) { { t.IsZero() } -> std::convertible_to<bool>; };

// The first match wins, so the order matters. bool is an integral type and has to come first, or
// it would be an unsigned 8-bit number; records are asked for last, after the library's own types
// and the containers.
template <typename T>
constexpr TypeKind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return TypeKind::Bool;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    // Chosen by size, so that distinct types of one width share a kind: long and long long are
    // both Int64 where long has 8 bytes.
    if constexpr (sizeof(T) == 1) return TypeKind::Int8;
    else if constexpr (sizeof(T) == 2) return TypeKind::Int16;
    else if constexpr (sizeof(T) == 4) return TypeKind::Int32;
    else return TypeKind::Int64;
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 1) return TypeKind::Uint8;
    else if constexpr (sizeof(T) == 2) return TypeKind::Uint16;
    else if constexpr (sizeof(T) == 4) return TypeKind::Uint32;
    else return TypeKind::Uint64;
  } else if constexpr (std::is_same_v<T, float>) return TypeKind::Float32;
  else if constexpr (std::is_same_v<T, double>) return TypeKind::Float64;
  else if constexpr (std::is_same_v<T, std::string>) return TypeKind::String;
  else if constexpr (std::is_same_v<T, Duration>) return TypeKind::Duration;
  else if constexpr (std::is_same_v<T, Time>) return TypeKind::Time;
  else if constexpr (std::is_same_v<T, yamlcore::Value>) return TypeKind::Value;
  else if constexpr (std::is_same_v<T, Node>) return TypeKind::Node;
  else if constexpr (isVector<T>::value) return TypeKind::List;
  else if constexpr (isArray<T>::value) return TypeKind::Array;
  else if constexpr (isMap<T>::value) return TypeKind::Map;
  else if constexpr (isRef<T>::value) return TypeKind::Ref;
  else if constexpr (hasFields<T>) return TypeKind::Record;
  else return TypeKind::Other;
}

// int and unsigned are named without a width, as in Go; other integers get one from their size, so
// a 2-byte short gives "int16". Types not listed, records among them, fall back to their C++ name.
template <typename T>
std::string scalarName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, unsigned>) return "uint";
  else if constexpr (std::is_integral_v<T>)
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, Duration>) return "time.Duration";
  else if constexpr (std::is_same_v<T, Time>) return "time.Time";
  else if constexpr (std::is_same_v<T, yamlcore::Value>) return "interface {}";
  else if constexpr (std::is_same_v<T, Node>) return "yaml.Node";
  else return typeName(typeid(T));
}

// Each override does the work where T's kind allows it and otherwise falls back to Type's version,
// which throws. Virtual members are compiled for every T, so the if constexpr is what keeps calls
// like resize() on an int from being compiled. T must be default constructible and move
// assignable.
template <typename T>
class TypeImpl final : public Type {
 public:
  static constexpr TypeKind K = kindOf<T>();
  TypeImpl() {
    kind = K;
    HasUnmarshaler = hasUnmarshaler<T>;
    HasObsoleteUnmarshaler = !hasUnmarshaler<T> && hasObsoleteUnmarshaler<T>;
    HasTextUnmarshaler = hasTextUnmarshaler<T>;
    HasMarshaler = hasMarshaler<T>;
    HasTextMarshaler = hasTextMarshaler<T>;
    HasIsZeroer = hasIsZero<T>;
    // Without this outer test the last else below would ask isRef for its elem on every remaining
    // kind, which would not compile.
    if constexpr (K == TypeKind::List || K == TypeKind::Array || K == TypeKind::Map || K == TypeKind::Ref) {
      if constexpr (K == TypeKind::List) elem_ = &TypeOf<typename isVector<T>::elem>;
      else if constexpr (K == TypeKind::Array) elem_ = &TypeOf<typename isArray<T>::elem>;
      else if constexpr (K == TypeKind::Map) elem_ = &TypeOf<typename isMap<T>::elem>;
      else elem_ = &TypeOf<typename isRef<T>::elem>;
    }
    if constexpr (K == TypeKind::Map) key_ = &TypeOf<typename isMap<T>::key>;
    if constexpr (K == TypeKind::Array) ArrayLen = isArray<T>::len;
  }

  // The parentheses matter: new T() zeroes a number, while new T would leave it indeterminate.
  void* New() const override { return new T(); }
  void Delete(void* p) const override { delete static_cast<T*>(p); }
  // The object stays at its address and is assigned a fresh value, so pointers to it remain good;
  // pointers into its old contents do not.
  void Reset(void* p) const override { *static_cast<T*>(p) = T(); }
  void MoveAssign(void* dst, void* src) const override { *static_cast<T*>(dst) = std::move(*static_cast<T*>(src)); }

  platform::Status UnmarshalYAML(void* p, const Node& n) const override {
    if constexpr (hasUnmarshaler<T>) return static_cast<T*>(p)->UnmarshalYAML(n);
    else return Type::UnmarshalYAML(p, n);
  }
  platform::Status UnmarshalYAMLFunc(void* p, const UnmarshalFunc& f) const override {
    if constexpr (hasObsoleteUnmarshaler<T>) return static_cast<T*>(p)->UnmarshalYAML(f);
    else return Type::UnmarshalYAMLFunc(p, f);
  }
  platform::Status UnmarshalText(void* p, std::string_view text) const override {
    if constexpr (hasTextUnmarshaler<T>) return static_cast<T*>(p)->UnmarshalText(text);
    else return Type::UnmarshalText(p, text);
  }
  platform::Result<Marshaled> MarshalYAML(const void* p) const override {
    if constexpr (hasMarshaler<T>) {
      auto r = static_cast<const T*>(p)->MarshalYAML();
      if (!r.ok()) return r.error();
      using U = typename isResult<std::remove_cvref_t<decltype(r)>>::valueType;
      // The result is moved to the heap because r ends with this call. A hook that returns
      // Result<std::string> gives TypeOf<std::string>() and a shared string.
      return Marshaled{TypeOf<U>(), std::make_shared<const U>(std::move(r).value())};
    } else {
      return Type::MarshalYAML(p);
    }
  }
  platform::Result<std::string> MarshalText(const void* p) const override {
    if constexpr (hasTextMarshaler<T>) return static_cast<const T*>(p)->MarshalText();
    else return Type::MarshalText(p);
  }
  bool IsZeroHook(const void* p) const override {
    if constexpr (hasIsZero<T>) return static_cast<const T*>(p)->IsZero();
    else return Type::IsZeroHook(p);
  }

  void SetInt(void* p, int64_t v) const override {
    // Narrowed without a check, so the range has to be tested before the call: 300 stored in an
    // int8_t becomes 300 - 256 = 44. For a bool, any value but 0 becomes true.
    if constexpr (std::is_integral_v<T>) *static_cast<T*>(p) = static_cast<T>(v);
    else if constexpr (K == TypeKind::Duration) *static_cast<T*>(p) = Duration(v);
    else Type::SetInt(p, v);
  }
  int64_t GetInt(const void* p) const override {
    if constexpr (std::is_integral_v<T>) return static_cast<int64_t>(*static_cast<const T*>(p));
    else if constexpr (K == TypeKind::Duration) return static_cast<const T*>(p)->count();
    else return Type::GetInt(p);
  }
  void SetUint(void* p, uint64_t v) const override {
    // Accepts signed types too; the kind is not compared, so choosing between SetInt and SetUint
    // is up to the caller.
    if constexpr (std::is_integral_v<T>) *static_cast<T*>(p) = static_cast<T>(v);
    else Type::SetUint(p, v);
  }
  uint64_t GetUint(const void* p) const override {
    if constexpr (std::is_integral_v<T>) return static_cast<uint64_t>(*static_cast<const T*>(p));
    else return Type::GetUint(p);
  }
  void SetFloat(void* p, double v) const override {
    // A float32 gets the double rounded to its precision.
    if constexpr (std::is_floating_point_v<T>) *static_cast<T*>(p) = static_cast<T>(v);
    else Type::SetFloat(p, v);
  }
  double GetFloat(const void* p) const override {
    if constexpr (std::is_floating_point_v<T>) return *static_cast<const T*>(p);
    else return Type::GetFloat(p);
  }

  size_t Size(const void* p) const override {
    if constexpr (K == TypeKind::List || K == TypeKind::Array || K == TypeKind::Map || K == TypeKind::String)
      return static_cast<const T*>(p)->size();
    else return Type::Size(p);
  }
  void Clear(void* p) const override {
    if constexpr (K == TypeKind::List || K == TypeKind::Map || K == TypeKind::String) static_cast<T*>(p)->clear();
    else Type::Clear(p);
  }
  void Resize(void* p, size_t n) const override {
    if constexpr (K == TypeKind::List) static_cast<T*>(p)->resize(n);
    else Type::Resize(p, n);
  }
  void* At(void* p, size_t i) const override {
    // i is not checked and must be below Size(p). The address points into the container itself.
    if constexpr (K == TypeKind::List || K == TypeKind::Array) return &(*static_cast<T*>(p))[i];
    else return Type::At(p, i);
  }
  void MapSet(void* m, void* key, void* value) const override {
    // key and value must be storage of exactly the map's key and element types, as Key()->New()
    // and Elem()->New() give. They are left moved-from and still belong to the caller. In the std
    // maps a repeated key takes the later value.
    if constexpr (K == TypeKind::Map) {
      using KT = typename isMap<T>::key;
      using VT = typename isMap<T>::elem;
      (*static_cast<T*>(m)).insert_or_assign(std::move(*static_cast<KT*>(key)), std::move(*static_cast<VT*>(value)));
    } else {
      Type::MapSet(m, key, value);
    }
  }
  void MapEach(const void* m, const std::function<void(const void*, const void*)>& f) const override {
    if constexpr (K == TypeKind::Map) {
      // The order is the map's own: sorted for std::map, unspecified for std::unordered_map. f
      // must not change the map while it runs.
      for (const auto& [k, v] : *static_cast<const T*>(m)) f(&k, &v);
    } else {
      Type::MapEach(m, f);
    }
  }

  bool IsNil(const void* p) const override {
    // Asks whether there is a referent, not what it holds: a std::optional<bool> containing false
    // is not nil.
    if constexpr (K == TypeKind::Ref) return !*static_cast<const T*>(p);
    else return Type::IsNil(p);
  }
  void* Deref(const void* p) const override {
    if constexpr (K == TypeKind::Ref) {
      // The const is cast away because an optional holds its value inside itself, and a const one
      // would give only a const referent. Callers with const storage must not write through the
      // result.
      T& r = *const_cast<T*>(static_cast<const T*>(p));
      return r ? static_cast<void*>(&*r) : nullptr;
    } else {
      return Type::Deref(p);
    }
  }
  void* MakeRef(void* p) const override {
    if constexpr (K == TypeKind::Ref) {
      T& r = *static_cast<T*>(p);
      using E = typename isRef<T>::elem;
      // An existing referent is kept with its contents, so calling this again gives the same
      // object.
      if (!r) {
        // An optional builds the value in its own storage, so the returned address lasts only as
        // long as the optional stays in place; the two pointers allocate it on the heap.
        if constexpr (std::is_same_v<T, std::shared_ptr<E>>) r = std::make_shared<E>();
        else if constexpr (std::is_same_v<T, std::optional<E>>) r.emplace();
        else r.reset(new E());
      }
      return static_cast<void*>(&*r);
    } else {
      return Type::MakeRef(p);
    }
  }
  void SetNil(void* p) const override {
    // For a shared_ptr this gives up one share; the object lives on while others hold it.
    if constexpr (K == TypeKind::Ref) static_cast<T*>(p)->reset();
    else Type::SetNil(p);
  }

 protected:
  std::string makeName() const override {
    // Built from the outside in by asking the parts for their names: a vector of maps from
    // std::string to int gives "[]" + "map[string]int".
    if constexpr (K == TypeKind::List) return "[]" + Elem()->Name();
    else if constexpr (K == TypeKind::Array) return "[" + std::to_string(ArrayLen) + "]" + Elem()->Name();
    else if constexpr (K == TypeKind::Map) return "map[" + Key()->Name() + "]" + Elem()->Name();
    else if constexpr (K == TypeKind::Ref) return "*" + Elem()->Name();
    else return scalarName<T>();
  }
  void declareFields(std::vector<DeclaredField>& out) const override {
    // Other kinds leave out untouched, so RecordFields() is empty for them.
    if constexpr (K == TypeKind::Record) {
      Fields<T> f;
      T::YamlFields(f);
      out = std::move(f.list);
    }
  }
};

}  // namespace detail

template <typename T>
const Type* TypeOf() {
  // A function-local static is built once, on the first call, even with several threads. Its
  // address identifies the type, and getStructInfo uses it as a cache key. The cv qualifiers are
  // dropped because TypeImpl writes to its T.
  static const detail::TypeImpl<std::remove_cv_t<T>> t;
  return &t;
}

template <typename R>
template <typename F>
void Fields<R>::add(std::string name, F R::*m, std::string tag, bool embedded) {
  DeclaredField d;
  d.Name = std::move(name);
  d.Tag = std::move(tag);
  d.Embedded = embedded;
  d.type = &TypeOf<F>;
  // The member pointer is copied to the heap under its real type and then held as void; for
  // &Stage::Name that type is std::string Stage::*. Copies of the DeclaredField share it.
  d.member = std::make_shared<F R::*>(m);
  // Captures nothing, so it converts to the plain function pointer in DeclaredField; what it needs
  // arrives as `member`. record must point to an R itself, since the cast from void cannot adjust
  // for a base or derived class.
  d.access = [](void* record, const void* member) -> void* {
    using memberPtr = F R::*;
    return &(static_cast<R*>(record)->*(*static_cast<const memberPtr*>(member)));
  };
  list.push_back(std::move(d));
}

}  // namespace yamlcore
