#include "utils/compact_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <utf8proc.h>

namespace utils {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(cp >> shift) & 0xF];
}

void appendString(std::string& out, const std::string& s) {
  out += '"';
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    unsigned char b = *p;
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': appendEscape(out, b); break;
        default:
          if (b < 0x20)
            appendEscape(out, b);
          else
            out += static_cast<char>(b);
      }
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += "\\ufffd";
      ++p;
      --left;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029)
      appendEscape(out, static_cast<uint32_t>(cp));
    else
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    left -= n;
  }
  out += '"';
}

void append(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += CompactFloat(v.get<double>()); break;
    case nlohmann::json::value_t::string: appendString(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      // The members of nlohmann::json are kept in a std::map: byte order.
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        appendString(out, it.key());
        out += ':';
        append(out, it.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string CompactFloat(double value) {
  char buf[64];
  double a = std::fabs(value);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, value,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exponent) {
    // e-07 -> e-7, as the shortest form reads.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

std::string CompactJson(const nlohmann::json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace utils
