/*
 * Turns TOML text into a map of Values. parseTOML first scans the raw text twice, for keys nested
 * too deeply and for characters the library must not meet, and lets toml++ parse it when both
 * scans pass. fromTOML then copies the finished tree node by node. Both scans have to come first,
 * because they refuse input that the library itself does not handle.
 */
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "platform/format.h"

#include "quenlo/readers.h"

namespace quenlo {

namespace {

Value fromTOML(const toml::node& n) {
  if (auto t = n.as_table()) {
    Value::Map m;
    for (const auto& [k, val] : *t) m[std::string(k.str())] = fromTOML(val);
    return Value(std::move(m));
  }
  if (auto a = n.as_array()) {
    Value::List l;
    for (const auto& e : *a) l.push_back(fromTOML(e));
    return Value(std::move(l));
  }
  if (auto s = n.as_string()) return Value(s->get());
  if (auto i = n.as_integer()) return Value::Int64(i->get());
  if (auto f = n.as_floating_point()) return Value(f->get());
  if (auto b = n.as_boolean()) return Value(b->get());
  // dates, times and date-times: their TOML text
  std::ostringstream out;
  if (auto d = n.as_date()) out << *d;
  else if (auto tm = n.as_time()) out << *tm;
  else if (auto dt = n.as_date_time()) out << *dt;
  return Value::Time(out.str());
}

}  // namespace

// The TOML reader bounds nested arrays and inline tables but not dotted keys
// ([a.b.c...] or a.b.c = 1), whose tables it builds and frees recursively:
// such keys are counted before it runs, outside strings and comments.
std::optional<std::string> TOMLNestingError(std::string_view text) {
  // Counts the dots since the last character that cannot stand in a key: [a.b.c] reaches 2 before
  // ] clears it.
  size_t dots = 0, line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      bool triple = text.substr(i, 3) == std::string_view(std::string(3, c));
      size_t j = i + (triple ? 3 : 1);
      while (j < text.size()) {
        // Literal strings in single quotes have no escapes.
        if (text[j] == '\\' && c == '"') {
          j += 2;
          continue;
        }
        if (text[j] == '\n') {
          if (!triple) break;
          ++line;
        }
        if (text[j] == c && (!triple || text.substr(j, 3) == std::string_view(std::string(3, c)))) break;
        ++j;
      }
      if (!triple && j < text.size() && text[j] == '\n') --j;  // unclosed: the reader reports it
      // Leaves i on the last closing quote, which the loop's ++i then steps over: for "ab" at 0, j
      // and i end at 3.
      i = std::min(text.size(), j + (triple ? 2 : 0));
      continue;  // a quoted key segment continues the key
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '.') {
      // A key of n parts has n - 1 dots, so kMaxNesting parts pass and one more is refused.
      if (++dots >= static_cast<size_t>(kMaxNesting)) return platform::Sprintf("toml: line %d: key nested too deeply", line);
      continue;
    }
    bool keyChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == ' ' || c == '\t';
    // Blanks may surround the dots of a key, as in a . b, so they do not reset the count.
    if (!keyChar) dots = 0;
    if (c == '\n') ++line;
  }
  return std::nullopt;
}

platform::Result<Value::Map> parseTOML(std::string_view text) {
  if (auto err = TOMLNestingError(text)) return platform::Result<Value::Map>::Fail(*err);
  if (auto err = TOMLCharacterError(text)) return platform::Result<Value::Map>::Fail(*err);
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& err) {
    std::ostringstream msg;
    msg << "toml: line " << err.source().begin.line << ": " << err.description();
    return platform::Result<Value::Map>::Fail(msg.str());
  }
  return fromTOML(table).AsMap();
}

}  // namespace quenlo
