// The JSON form of a template: one tab per level, keys in byte order, HTML
// characters and U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD.
#include <cmath>

#include "platform/format.h"
#include "yaml/internal.h"

namespace yaml {

namespace {

const char hexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = utf8Length(s, i, cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string floatText(double f) {
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  std::string s = platform::FormatFloat(f, exp ? 'e' : 'f', -1);
  if (exp) {
    // e-07 becomes e-7
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth), '\t');
}

platform::Status render(std::string& out, const Document& v, int depth) {
  switch (v.type()) {
    case Document::Type::Null: out += "null"; break;
    case Document::Type::Bool: out += v.AsBool() ? "true" : "false"; break;
    case Document::Type::Int: out += std::to_string(v.AsInt()); break;
    case Document::Type::Uint: out += std::to_string(v.AsUint()); break;
    case Document::Type::Float:
      if (std::isnan(v.AsFloat()) || std::isinf(v.AsFloat()))
        return platform::Status::Fail("json: unsupported value: " + platform::FormatFloat(v.AsFloat()));
      out += floatText(v.AsFloat());
      break;
    case Document::Type::String: appendString(out, v.AsString()); break;
    case Document::Type::Time: appendString(out, v.AsTime().RFC3339Nano()); break;
    case Document::Type::List: {
      const List& l = v.AsList();
      if (l.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ',';
        newline(out, depth + 1);
        if (auto st = render(out, l[i], depth + 1); !st.ok()) return st;
      }
      newline(out, depth);
      out += ']';
      break;
    }
    case Document::Type::Map: {
      const Map& m = v.AsMap();
      if (m.empty()) {
        out += "{}";
        break;
      }
      // std::map orders its keys bytewise already.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : m) {
        if (!first) out += ',';
        first = false;
        newline(out, depth + 1);
        appendString(out, k);
        out += ": ";
        if (auto st = render(out, e, depth + 1); !st.ok()) return st;
      }
      newline(out, depth);
      out += '}';
      break;
    }
    case Document::Type::MapAny:
      return platform::Status::Fail("json: unsupported type: map[interface {}]interface {}");
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<std::string> renderJSON(const Document& data) {
  std::string out;
  if (auto st = render(out, data, 0); !st.ok()) return st.error();
  out += '\n';
  return out;
}

}  // namespace yaml
