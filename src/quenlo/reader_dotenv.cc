// dotenv files, strict: every line is blank, a comment or KEY=VALUE.
#include <cstdlib>

#include "platform/format.h"
#include "quenlo/readers.h"

namespace quenlo {

namespace {

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
// '\n' is left out because the text is already split into lines; '\r' is included, so trim also
// removes the end of a "\r\n" line.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// $NAME and ${NAME} from the file's earlier entries, then the environment.
// budget is what references may still add; false when they would add more.
bool expand(std::string_view s, const Value::Map& vars, size_t& budget, std::string& out) {
  // Copies s to out, replacing references as it goes. Substituted text is not scanned again, so a
  // '$' inside a value stays literal.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    size_t start, end, next;
    if (s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      // Without a closing brace the '$' is plain text, and the scan resumes at the '{'.
      if (close == std::string_view::npos) {
        out += s[i];
        continue;
      }
      start = i + 2;
      end = close;
      next = close + 1;
    } else {
      start = i + 1;
      // An unbraced name stops at a dot although keys may contain one: "$HOST.local" reads HOST
      // and keeps ".local". A dotted key needs the braces.
      end = start;
      while (end < s.size() && (isKeyChar(s[end]) && s[end] != '.')) ++end;
      if (end == start) {
        out += s[i];
        continue;
      }
      next = end;
    }
    std::string name(s.substr(start, end - start));
    std::string_view sub;
    auto it = vars.find(name);
    if (it != vars.end()) {
      // AsString requires a string value, which holds because parseDotenv stores nothing else. A
      // name found in neither place expands to nothing.
      sub = it->second.AsString();
    } else if (const char* env = std::getenv(name.c_str())) {
      sub = env;
    }
    // The budget is shared by the whole file and checked before appending. It bounds chains such
    // as B=$A$A, C=$B$B, where each line doubles the size.
    if (sub.size() > budget) return false;
    budget -= sub.size();
    out += sub;
    // The loop's ++i then lands on next, the first character after the reference.
    i = next - 1;
  }
  return true;
}

// Runs before expand on double-quoted values, so escapes in the file are resolved but those in
// substituted values are not. An unknown escape keeps its backslash.
std::string unescapeDouble(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[i + 1];
      if (c == 'n') {
        out += '\n';
      } else if (c == 'r') {
        out += '\r';
      } else if (c == 't') {
        out += '\t';
      } else if (c == '"' || c == '\\') {
        out += c;
      } else if (c == '$') {
        out += "\\$";  // kept for expand, which drops the backslash
      } else {
        out += '\\';
        out += c;
      }
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// Goes line by line, and the first bad line fails the whole text. Each value is expanded against
// the entries already in out and stored afterwards, so a reference to its own key sees the earlier
// entry or the environment.
platform::Result<Value::Map> parseDotenv(std::string_view text) {
  Value::Map out;
  size_t budget = kMaxExpansion;
  size_t pos = 0, lineNo = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // One past the end stops the loop. A final line without a newline is still read, and text
    // ending in a newline just adds an empty line, which is skipped.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    auto bad = [&] {
      return platform::Result<Value::Map>::Fail(platform::Sprintf("line `%s` doesn't match format", raw));
    };
    if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") line = trim(line.substr(7));
    size_t k = 0;
    while (k < line.size() && isKeyChar(line[k])) ++k;
    if (k == 0) return bad();
    std::string key(line.substr(0, k));
    std::string_view rest = line.substr(k);
    std::string_view afterSpace = trim(rest);
    // Spaces may surround '=', but a colon must touch the key and be followed by space: "K: v" is
    // accepted, "K:v" and "K : v" are not.
    if (!afterSpace.empty() && afterSpace[0] == '=') {
      rest = trim(afterSpace.substr(1));
    } else if (!rest.empty() && rest[0] == ':' && rest.size() > 1 && isSpace(rest[1])) {
      rest = trim(rest.substr(1));
    } else {
      return bad();
    }
    std::string value;
    bool fits = true;
    if (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) {
      char q = rest[0];
      size_t close = std::string_view::npos;
      for (size_t i = 1; i < rest.size(); ++i) {
        // Skips the escaped character so that an escaped quote does not close the value. This
        // holds in single quotes too, though their backslashes stay in the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          ++i;
          continue;
        }
        if (rest[i] == q) {
          close = i;
          break;
        }
      }
      if (close == std::string_view::npos) return bad();
      std::string_view tail = trim(rest.substr(close + 1));
      if (!tail.empty() && tail[0] != '#') return bad();
      std::string_view inner = rest.substr(1, close - 1);
      // Single-quoted text is taken literally, with neither escapes nor references resolved.
      if (q == '\'') {
        value = std::string(inner);
      } else {
        fits = expand(unescapeDouble(inner), out, budget, value);
      }
    } else {
      // The first '#' starts a comment even with no space before it, so A=b#c gives "b"; quotes
      // keep the '#'. With no '#', npos makes substr take the whole rest.
      size_t hash = rest.find('#');
      std::string_view plain = trim(rest.substr(0, hash));
      fits = expand(plain, out, budget, value);
    }
    if (!fits)
      return platform::Result<Value::Map>::Fail(
          platform::Sprintf("line %d: expanding variables makes the values larger than %d bytes", lineNo, kMaxExpansion));
    // A repeated key replaces the earlier value.
    out[key] = Value(std::move(value));
  }
  return out;
}

}  // namespace quenlo
