/*
 * Turns parsed JSON into typed values and words the failures. parse produces the document, and the
 * decodeValue overloads each handle one target type. Fields::decode walks an object's members and
 * hands each to the matching field's decoder, which may lead back into Fields::decode for a nested
 * record. A Context travels along to carry the record and field names down and the error text back
 * up.
 */
#include "corbelixApi/codec.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/compact_json.h"

namespace corbelixApi {

namespace codec {

namespace {

std::string kindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    // Fractional numbers show their value, so 1.5 reads "number 1.5", while integers read just
    // "number".
    case Json::value_t::number_float: return "number " + j.dump();
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

// Folds ASCII letters only; other bytes must be equal.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Always returns false, so callers can return its result directly. A number given for the string
// field ID of apiKeyResponse reads "json: cannot unmarshal number into field apiKeyResponse.ID of
// type string".
bool fail(const Json& j, std::string_view type, Context& c) {
  if (c.field.empty()) {
    c.error = "json: cannot unmarshal " + kindOf(j) + " into value of type " + std::string(type);
  } else {
    c.error = "json: cannot unmarshal " + kindOf(j) + " into field " + c.record + "." + c.field + " of type " +
              std::string(type);
  }
  return false;
}

bool decodeValue(const Json& j, std::string& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_string()) return fail(j, "string", c);
  out = j.get_ref<const std::string&>();
  return true;
}

bool decodeValue(const Json& j, int64_t& out, Context& c) {
  if (j.is_null()) return true;
  // is_number_integer is also true for unsigned values, so those are excluded here and
  // range-checked below. The parser stores non-negative integers as unsigned: 9223372036854775807
  // fits, one more fails, and so does 1.0.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return true;
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return true;
    }
  }
  return fail(j, "int64", c);
}

bool decodeValue(const Json& j, bool& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_boolean()) return fail(j, "bool", c);
  out = j.get<bool>();
  return true;
}

bool decodeValue(const Json& j, double& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_number()) return fail(j, "float64", c);
  out = j.get<double>();
  return true;
}

bool decodeValue(const Json& j, Json& out, Context&) {
  out = j;
  return true;
}

bool Fields::decode(const Json& j, Context& c) const {
  if (j.is_null()) return true;
  if (!j.is_object()) return fail(j, record_[0] ? record_ : c.record, c);
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Field* match = nullptr;
    for (const Field& f : fields_) {
      if (key == f.name) {
        match = &f;
        break;
      }
    }
    // Runs only after no field matched exactly, so an exact name wins over an earlier field that
    // differs just in case.
    if (!match) {
      for (const Field& f : fields_) {
        if (equalFold(key, f.name)) {
          match = &f;
          break;
        }
      }
    }
    if (!match) continue;
    // A fresh context per member keeps the caller's names intact; only the error text is copied
    // back, and it names the innermost record.
    Context inner{record_[0] ? record_ : c.record, match->name, {}};
    if (!match->decode(it.value(), inner)) {
      c.error = std::move(inner.error);
      return false;
    }
  }
  return true;
}

platform::Result<Json> parse(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && std::strchr(" \t\r\n", body[i])) ++i;
  // An empty or blank body gets its own message instead of the parser's.
  if (i == body.size()) return platform::Result<Json>::Fail("unexpected end of JSON input");
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    std::string what = e.what();
    size_t close = what.find("] ");
    // Drops the library's prefix: "[json.exception.parse_error.101] parse error at ..." becomes
    // "parse error at ...".
    if (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
    return platform::Result<Json>::Fail(what);
  }
}

}  // namespace codec

platform::Result<std::string> Encode(const Json& j) { return platform::DumpJson(j); }

platform::Result<std::string> Encode(const nlohmann::json& j) { return platform::DumpJson(j); }

}  // namespace corbelixApi
