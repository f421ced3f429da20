// The expression subset the program passes: "$"- or "@"-rooted dotted
// JSONPath, and bare dotted names resolved from the given value.
#include <string>

#include "platform/format.h"
#include "yaml/internal.h"
#include "yaml/paths.h"

namespace yaml {

namespace {

// ASCII only, and without "-": the expression "a-b" is refused at column 2.
bool identChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool identStart(char c) { return identChar(c) && !(c >= '0' && c <= '9'); }

// The column counts from 1 over the whole expression, leading blanks included, because callers
// pass positions in the untrimmed text.
platform::Result<expression> parseError(std::string_view expr, size_t at, std::string_view what) {
  return platform::Result<expression>::Fail(
      platform::Sprintf("parsing error: %s\t:1:%d - %s", expr, static_cast<int>(at + 1), what));
}

platform::Result<expression> unexpected(std::string_view expr, size_t at) {
  if (at >= expr.size()) return parseError(expr, at, "unexpected end of expression");
  return parseError(expr, at, platform::Sprintf("unexpected %q", std::string(1, expr[at])));
}

// The key as a list index; false when it is no number.
bool listIndex(const std::string& key, size_t& index) {
  // At most 18 digits keep n below 10^18, so neither the sum here nor the later cast to int64_t
  // can overflow.
  if (key.empty() || key.size() > 18) return false;
  size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  index = n;
  return true;
}

}  // namespace

// Splits an expression into keys without looking at data. "$.a.b" gives jsonPath with keys a and
// b; "$" alone gives no keys, for which evaluate returns the whole value.
platform::Result<expression> compileExpression(std::string_view expr) {
  size_t begin = 0, end = expr.size();
  while (begin < end && (expr[begin] == ' ' || expr[begin] == '\t' || expr[begin] == '\n')) ++begin;
  while (end > begin && (expr[end - 1] == ' ' || expr[end - 1] == '\t' || expr[end - 1] == '\n')) --end;
  expression e;
  size_t i = begin;
  if (i == end) return unexpected(expr, i);
  if (expr[i] == '$' || expr[i] == '@') {
    e.jsonPath = true;
    ++i;
    while (i < end) {
      if (expr[i] != '.') return unexpected(expr, i);
      size_t start = ++i;
      while (i < end && identChar(expr[i])) ++i;
      // An empty step, as in "$." or "$..a", is an error. A step may begin with a digit, so
      // "$.list.0" can address a list item.
      if (i == start) return unexpected(expr, i);
      e.keys.emplace_back(expr.substr(start, i - start));
    }
    return e;
  }
  // A bare name can't begin with a digit, though its later steps can: "list.0" is accepted.
  if (!identStart(expr[i])) return unexpected(expr, i);
  for (;;) {
    size_t start = i;
    while (i < end && identChar(expr[i])) ++i;
    if (i == start) return unexpected(expr, i);
    e.keys.emplace_back(expr.substr(start, i - start));
    if (i == end) return e;
    if (expr[i] != '.') return unexpected(expr, i);
    ++i;
  }
}

// Walks one key per step, each result being the input of the next. The two forms differ on a
// missing map key: a JSONPath fails at once, while a bare name yields null.
platform::Result<Document> evaluate(const expression& e, const Document& data) {
  using R = platform::Result<Document>;
  Document cur = data;
  for (size_t i = 0; i < e.keys.size(); ++i) {
    const std::string& key = e.keys[i];
    if (cur.IsMap()) {
      const Map& m = cur.AsMap();
      auto it = m.find(key);
      if (it == m.end()) {
        if (e.jsonPath) return R::Fail("unknown key " + key);
        // Null is the final result only if this was the last key. With "a" missing, "a.b" goes on
        // to "b", finds null is no container, and fails with "unknown parameter a.b".
        cur = Document();
      } else {
        cur = it->second;
      }
      continue;
    }
    if (cur.IsMapAny()) {
      const yamlcore::MapAny& m = cur.AsMapAny();
      auto it = m.find(Document(key));
      if (it == m.end()) {
        if (e.jsonPath) return R::Fail("unknown key " + key);
        cur = Document();
      } else {
        cur = it->second;
      }
      continue;
    }
    if (cur.IsList()) {
      size_t index = 0;
      bool number = listIndex(key, index);
      if (number && index < cur.AsList().size()) {
        cur = cur.AsList()[index];
        continue;
      }
      // For a bare name, a bad index falls through to the general error at the end of the loop.
      if (e.jsonPath && number) return R::Fail(platform::Sprintf("index %d out of bounds", static_cast<int64_t>(index)));
      if (e.jsonPath)
        return R::Fail(
            platform::Sprintf("could not select value, invalid key: expected number but got %s (string)", key));
    } else if (e.jsonPath) {
      return R::Fail(platform::Sprintf(
          "unsupported value type %T for select, expected map[string]interface{} or []interface{}", cur.Arg()));
    }
    // Names the path up to and including the failing step, not the keys after it.
    std::string sofar;
    for (size_t j = 0; j <= i; ++j) {
      if (j) sofar += '.';
      sofar += e.keys[j];
    }
    return R::Fail("unknown parameter " + sofar);
  }
  return cur;
}

platform::Result<Document> Get(const Document& data, std::string_view path) {
  auto e = compileExpression(path);
  if (!e) return e.error();
  return evaluate(*e, data);
}

platform::Result<Document> Eval(const Document& data, std::string_view expr) {
  using R = platform::Result<Document>;
  auto e = compileExpression(expr);
  // The kBadExpression code lets a caller tell a malformed expression from a failed lookup, which
  // evaluate reports without it. Get passes the compile error on unwrapped.
  if (!e) return R::Fail(platform::Sprintf("Failed to build evaluable: %s\n", e.error().message), kBadExpression);
  return evaluate(*e, data);
}

}  // namespace yaml
