// JSON reading and writing of the service's records. Reply members match a
// field by name, exactly first and else without regard to letter case;
// unknown members are ignored, null leaves a field empty and a member of the
// wrong kind fails the whole decoding.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/compact_json.h"
#include "platform/json_indent.h"
#include "platform/result.h"

namespace corbelixApi {

// Members keep the order of the document (or of insertion, when encoding).
using Json = nlohmann::ordered_json;

namespace codec {

// Where a decoding stands, for the failure text.
struct Context {
  std::string record;  // innermost record being filled
  std::string field;   // its field being filled
  std::string error;
};

bool fail(const Json& j, std::string_view type, Context& c);

bool decodeValue(const Json& j, std::string& out, Context& c);
bool decodeValue(const Json& j, int64_t& out, Context& c);
bool decodeValue(const Json& j, bool& out, Context& c);
bool decodeValue(const Json& j, double& out, Context& c);
bool decodeValue(const Json& j, Json& out, Context& c);

// A type that reads its member itself: it is handed the member's JSON text,
// the text null included.
template <typename T>
concept ReadsJson = requires(T& t, std::string_view raw) {
  { t.UnmarshalJSON(raw) } -> std::convertible_to<platform::Status>;
};

template <ReadsJson T>
bool decodeValue(const Json& j, T& out, Context& c) {
  // A parsed reply holds only UTF-8, so it always encodes again.
  platform::Result<std::string> raw = platform::DumpJson(j);
  platform::Status st = raw ? out.UnmarshalJSON(*raw) : platform::Status(raw.error());
  if (st.ok()) return true;
  c.error = st.error().message;
  return false;
}

// The field list of one record; each record type has a
// `void describe(codec::Fields&, Record&)` next to it.
class Fields {
 public:
  // Names the record in failure texts.
  Fields& record(const char* name) {
    record_ = name;
    return *this;
  }
  template <typename T>
  Fields& add(const char* name, T& target) {
    fields_.push_back({name, [&target](const Json& j, Context& c) { return decodeValue(j, target, c); }});
    return *this;
  }
  bool decode(const Json& j, Context& c) const;

 private:
  struct Field {
    const char* name;
    std::function<bool(const Json&, Context&)> decode;
  };
  const char* record_ = "";
  std::vector<Field> fields_;
};

template <typename T>
concept Described = requires(Fields& f, T& t) { describe(f, t); };

template <Described T>
bool decodeValue(const Json& j, T& out, Context& c) {
  Fields f;
  describe(f, out);
  return f.decode(j, c);
}

template <typename T>
bool decodeValue(const Json& j, std::vector<T>& out, Context& c) {
  if (j.is_null()) {
    out.clear();
    return true;
  }
  if (!j.is_array()) return fail(j, "list", c);
  out.clear();
  out.reserve(j.size());
  for (const Json& e : j) {
    out.emplace_back();
    if (!e.is_null() && !decodeValue(e, out.back(), c)) return false;
  }
  return true;
}

template <typename T>
bool decodeValue(const Json& j, std::map<std::string, T>& out, Context& c) {
  if (j.is_null()) {
    out.clear();
    return true;
  }
  if (!j.is_object()) return fail(j, "map", c);
  for (auto it = j.begin(); it != j.end(); ++it) {
    T value{};
    if (!it.value().is_null() && !decodeValue(it.value(), value, c)) return false;
    out[it.key()] = std::move(value);
  }
  return true;
}

template <typename T>
bool decodeValue(const Json& j, std::optional<T>& out, Context& c) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return decodeValue(j, *out, c);
}

// Parses a reply body; the error text is the parser's.
platform::Result<Json> parse(std::string_view body);

}  // namespace codec

// Decodes a reply body into a value of the given type.
template <typename T>
platform::Status Decode(std::string_view body, T& out, std::string_view typeName = "value") {
  platform::Result<Json> j = codec::parse(body);
  if (!j) return j.error();
  codec::Context c;
  c.record = std::string(typeName);
  if (!codec::decodeValue(*j, out, c)) return platform::Status::Fail(c.error);
  return platform::Status::Ok();
}

// Decodes an already parsed document.
template <typename T>
platform::Status DecodeJson(const Json& j, T& out, std::string_view typeName = "value") {
  codec::Context c;
  c.record = std::string(typeName);
  if (!codec::decodeValue(j, out, c)) return platform::Status::Fail(c.error);
  return platform::Status::Ok();
}

// The compact JSON text of a request body; a text that is not UTF-8 fails
// it (platform::kInvalidUtf8).
platform::Result<std::string> Encode(const Json& j);
platform::Result<std::string> Encode(const nlohmann::json& j);  // a map body: members in key order

// Replies shown or returned "re-indented" keep their tokens as they stand.
using platform::IndentJson;

}  // namespace corbelixApi
