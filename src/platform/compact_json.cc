#include "platform/compact_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace platform {

namespace {

const char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, int32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// False, with out cut short, when s is not UTF-8.
bool appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) appendUnicodeEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    int32_t cp = 0;
    bool valid = false;
    size_t n = Utf8Char(s, i, cp, valid);
    if (!valid) {
      return false;
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return true;
}

void appendFloat(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  double a = std::fabs(x);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (exponent) {
    // e-07 becomes e-7; positive exponents keep their two digits (e+21).
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
      return;
    }
  }
  out.append(text);
}

template <typename J>
bool appendValue(std::string& out, const J& j, bool sortMembers) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += j.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(j.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(j.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: appendFloat(out, j.template get<double>()); break;
    case nlohmann::json::value_t::string:
      if (!appendString(out, j.template get_ref<const std::string&>())) return false;
      break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const J& e : j) {
        if (!first) out += ',';
        first = false;
        if (!appendValue(out, e, sortMembers)) return false;
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<const std::string*, const J*>> members;
      for (auto it = j.begin(); it != j.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (sortMembers)
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        if (!appendString(out, *key)) return false;
        out += ':';
        if (!appendValue(out, *value, sortMembers)) return false;
      }
      out += '}';
      break;
    }
  }
  return true;
}

Result<std::string> notUtf8() { return Result<std::string>::Fail("text for JSON is not valid UTF-8", kInvalidUtf8); }

}  // namespace

Result<std::string> CompactJson(const nlohmann::json& j) {
  std::string out;
  if (!appendValue(out, j, false)) return notUtf8();
  return out;
}

Result<std::string> CompactJson(const nlohmann::ordered_json& j, bool sortMembers) {
  std::string out;
  if (!appendValue(out, j, sortMembers)) return notUtf8();
  return out;
}

Result<std::string> CompactJsonString(std::string_view s) {
  std::string out;
  if (!appendString(out, s)) return notUtf8();
  return out;
}

std::string CompactJsonFloat(double x) {
  std::string out;
  appendFloat(out, x);
  return out;
}

namespace {

template <typename J>
Result<std::string> dump(const J& j) {
  try {
    return j.dump();
  } catch (const nlohmann::json::type_error&) {
    return notUtf8();
  }
}

}  // namespace

Result<std::string> DumpJson(const nlohmann::json& j) { return dump(j); }
Result<std::string> DumpJson(const nlohmann::ordered_json& j) { return dump(j); }

}  // namespace platform
