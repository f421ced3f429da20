// Lenient JSON decoding of the contents records, with field tables.
//
// A record declares its members once:
//
//   struct Port {
//     std::string Name;
//     int64_t Number = 0;
//     static void JsonFields(jsonFields<Port>& f) {
//       f.Field("name", &Port::Name).Field("number", &Port::Number);
//     }
//   };
//
// A member fills the field whose key equals its name, else the field whose
// key equals it in another letter case; members no field names are ignored;
// a missing member, and a null one, leave the field as it was (lists, maps,
// optionals and generic values are emptied by null); a member of the wrong
// kind fails the decoding. A type with UnmarshalJSON(std::string_view) is
// handed the member's raw JSON text, null included.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace corbelixApi {

// Where a decoding is, for its messages: the record that holds the field
// and the member keys from the top.
struct jsonContext {
  std::string record;
  std::string path;
};

// Restricts a generic field to one JSON kind.
enum jsonGeneric { jsonAny, jsonObject };

template <typename R>
class jsonFields;

namespace jsondetail {

template <typename T> struct isVector : std::false_type {};
template <typename E, typename A> struct isVector<std::vector<E, A>> : std::true_type { using elem = E; };
template <typename T> struct isStringMap : std::false_type {};
template <typename E, typename C, typename A> struct isStringMap<std::map<std::string, E, C, A>> : std::true_type { using elem = E; };
template <typename T> struct isOptional : std::false_type {};
template <typename E> struct isOptional<std::optional<E>> : std::true_type { using elem = E; };

template <typename T>
concept hasFields = requires(jsonFields<T>& f) { T::JsonFields(f); };
template <typename T>
concept hasUnmarshaler = requires(T& t, std::string_view raw) { { t.UnmarshalJSON(raw) } -> std::convertible_to<platform::Status>; };

// "C++ type corbelixApi::PhysicalResource" in Go's dotted form.
std::string recordName(const std::type_info& ti);

template <typename T>
std::string typeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) return "interface {}";
  else if constexpr (isVector<T>::value) return "[]" + typeName<typename isVector<T>::elem>();
  else if constexpr (isStringMap<T>::value) return "map[string]" + typeName<typename isStringMap<T>::elem>();
  else if constexpr (isOptional<T>::value) return "*" + typeName<typename isOptional<T>::elem>();
  else return recordName(typeid(T));
}

// "json: cannot unmarshal <kind> into Go struct field <record>.<path> of
// type <type>", or "... into Go value of type <type>" outside a record.
platform::Status typeError(const nlohmann::ordered_json& j, const std::string& type, const jsonContext& ctx,
                           bool literal = false);

// ASCII letters compared without case.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace jsondetail

template <typename T>
platform::Status decodeJson(const nlohmann::ordered_json& j, T& out, jsonContext& ctx);

template <typename R>
class jsonFields {
 public:
  struct field {
    std::string key;
    std::function<platform::Status(const nlohmann::ordered_json&, R&, jsonContext&)> decode;
  };

  template <typename F>
  jsonFields& Field(std::string key, F R::*m, jsonGeneric kind = jsonAny) {
    list.push_back({std::move(key), [m, kind](const nlohmann::ordered_json& j, R& r, jsonContext& ctx) {
                      if constexpr (std::is_same_v<F, nlohmann::ordered_json>) {
                        if (kind == jsonObject && !j.is_object() && !j.is_null())
                          return jsondetail::typeError(j, "map[string]interface {}", ctx);
                      }
                      return decodeJson(j, r.*m, ctx);
                    }});
    return *this;
  }

  std::vector<field> list;
};

template <typename T>
platform::Status decodeJson(const nlohmann::ordered_json& j, T& out, jsonContext& ctx) {
  using namespace jsondetail;
  if constexpr (hasUnmarshaler<T>) {
    return out.UnmarshalJSON(j.dump());
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    out = j;
    return {};
  } else {
    if (j.is_null()) {
      if constexpr (isVector<T>::value || isStringMap<T>::value || isOptional<T>::value) out = T();
      return {};
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return typeError(j, typeName<T>(), ctx);
      out = j.template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return typeError(j, typeName<T>(), ctx);
      out = j.template get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (j.is_number_integer() && !j.is_number_unsigned()) out = j.template get<int64_t>();
      else if (j.is_number_unsigned() && j.template get<uint64_t>() <= uint64_t(INT64_MAX))
        out = int64_t(j.template get<uint64_t>());
      else return typeError(j, typeName<T>(), ctx, true);
    } else if constexpr (std::is_same_v<T, double>) {
      if (!j.is_number()) return typeError(j, typeName<T>(), ctx);
      out = j.template get<double>();
    } else if constexpr (isVector<T>::value) {
      if (!j.is_array()) return typeError(j, typeName<T>(), ctx);
      T list(j.size());
      for (size_t i = 0; i < j.size(); ++i)
        if (auto st = decodeJson(j[i], list[i], ctx); !st.ok()) return st;
      out = std::move(list);
    } else if constexpr (isStringMap<T>::value) {
      if (!j.is_object()) return typeError(j, typeName<T>(), ctx);
      for (const auto& [key, value] : j.items()) {
        typename isStringMap<T>::elem e{};
        if (auto st = decodeJson(value, e, ctx); !st.ok()) return st;
        out.insert_or_assign(key, std::move(e));
      }
    } else if constexpr (isOptional<T>::value) {
      if (!out) out.emplace();
      return decodeJson(j, *out, ctx);
    } else if constexpr (hasFields<T>) {
      if (!j.is_object()) return typeError(j, typeName<T>(), ctx);
      static const std::vector<typename jsonFields<T>::field> fields = [] {
        jsonFields<T> f;
        T::JsonFields(f);
        return std::move(f.list);
      }();
      for (const auto& [key, value] : j.items()) {
        const typename jsonFields<T>::field* match = nullptr;
        for (const auto& f : fields)
          if (f.key == key) {
            match = &f;
            break;
          }
        if (!match)
          for (const auto& f : fields)
            if (equalFold(f.key, key)) {
              match = &f;
              break;
            }
        if (!match) continue;
        jsonContext inner{recordName(typeid(T)), ctx.path.empty() ? match->key : ctx.path + "." + match->key};
        if (auto st = match->decode(value, out, inner); !st.ok()) return st;
      }
    } else {
      static_assert(sizeof(T) == 0, "no JSON decoding for this type");
    }
    return {};
  }
}

// Decodes a parsed document into a typed target.
template <typename T>
platform::Status unmarshalJsonValue(const nlohmann::ordered_json& j, T& out) {
  jsonContext ctx;
  return decodeJson(j, out, ctx);
}

}  // namespace corbelixApi
