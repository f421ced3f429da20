// The JSON form of a template: one tab per level, keys in byte order, HTML
// characters and U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD.
#include <cmath>

#include "platform/compact_json.h"
#include "platform/format.h"
#include "yaml/internal.h"

namespace yaml {

namespace {

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth), '\t');
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
bool jsonNumber(std::string_view s) {
  // Counts the digits from position i; zero at or past the end of the text.
  auto digits = [&s](size_t i) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    return j - i;
  };
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  size_t d = digits(i);
  // Refuses text without a leading digit, such as "-" or ".5", and leading zeros, such as "007".
  if (d == 0 || (d > 1 && s[i] == '0')) return false;
  i += d;
  if (i < s.size() && s[i] == '.') {
    // A point needs at least one digit after it, so "1." is refused.
    if ((d = digits(i + 1)) == 0) return false;
    i += 1 + d;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if ((d = digits(i)) == 0) return false;
    i += d;
  }
  // Anything left over disqualifies the text: "0x1F" stops after the "0", at position 1 of 4.
  return i == s.size();
}

// Appends v to out and recurses into lists and maps. The caller has already placed the line break
// and tabs before v; depth is the level of v itself, so children go at depth + 1 and the closing
// bracket at depth. On failure out is left half written.
platform::Status render(std::string& out, const Document& v, int depth) {
  // A number keeps the source's spelling where JSON can hold it.
  if (const std::string* spelling = v.Spelling(); spelling && jsonNumber(*spelling)) {
    // This keeps "1.50" from becoming 1.5. A spelling JSON lacks, such as "0x1F", is written from
    // the value instead.
    out += *spelling;
    return platform::Status::Ok();
  }
  switch (v.type()) {
    case Document::Type::Null: out += "null"; break;
    case Document::Type::Bool: out += v.AsBool() ? "true" : "false"; break;
    case Document::Type::Int: out += std::to_string(v.AsInt()); break;
    case Document::Type::Uint: out += std::to_string(v.AsUint()); break;
    case Document::Type::Float:
      // JSON has no form for NaN or the infinities, so the whole rendering fails.
      if (std::isnan(v.AsFloat()) || std::isinf(v.AsFloat()))
        return platform::Status::Fail("json: unsupported value: " + platform::FormatFloat(v.AsFloat()));
      out += platform::CompactJsonFloat(v.AsFloat());
      break;
    case Document::Type::String:
    case Document::Type::Time: {
      // A time has no JSON type of its own and becomes a string in RFC 3339 form.
      platform::Result<std::string> text =
          platform::CompactJsonString(v.type() == Document::Type::String ? v.AsString() : v.AsTime().RFC3339Nano());
      if (!text) return text.error();
      out += *text;
      break;
    }
    case Document::Type::List: {
      const List& l = v.AsList();
      // An empty list stays on one line; the general path would put a line break between the
      // brackets.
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
        platform::Result<std::string> key = platform::CompactJsonString(k);
        if (!key) return key.error();
        out += *key;
        out += ": ";
        if (auto st = render(out, e, depth + 1); !st.ok()) return st;
      }
      newline(out, depth);
      out += '}';
      break;
    }
    // Refused by type, even if each key happens to be a string, so such maps must be made
    // string-keyed beforehand.
    case Document::Type::MapAny:
      return platform::Status::Fail("json: unsupported type: map[interface {}]interface {}");
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<std::string> renderJSON(const Document& data) {
  std::string out;
  // The text is local, so what render wrote before a failure is discarded with it.
  if (auto st = render(out, data, 0); !st.ok()) return st.error();
  out += '\n';
  return out;
}

}  // namespace yaml
