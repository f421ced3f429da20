// .properties files: logical lines, escapes, and ${name} references.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/format.h"
#include "platform/utf8.h"
#include "quenlo/readers.h"

namespace quenlo {

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// One escape after a backslash at s[i]; returns the index after it.
platform::Result<size_t> unescape(std::string_view s, size_t i, std::string& out, size_t line) {
  // The caller makes sure that a character follows the backslash.
  char c = s[i + 1];
  switch (c) {
    case 't': out += '\t'; return i + 2;
    case 'n': out += '\n'; return i + 2;
    case 'r': out += '\r'; return i + 2;
    case 'f': out += '\f'; return i + 2;
    case 'u': {
      if (i + 6 > s.size())
        return platform::Result<size_t>::Fail(platform::Sprintf("properties: line %d: invalid unicode escape", line));
      uint32_t cp = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
        char h = s[k];
        int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (d < 0)
          return platform::Result<size_t>::Fail(platform::Sprintf("properties: line %d: invalid unicode escape", line));
        cp = cp * 16 + static_cast<uint32_t>(d);
      }
      platform::AppendUtf8(out, cp);
      return i + 6;
    }
    // Other characters stand for themselves, so \=, \: and an escaped space put a separator into a
    // key.
    default: out += c; return i + 2;
  }
}

struct entry {
  std::string key, value;
  size_t line;
};

// Expands the ${name} references of one key's value. A name's expansion does
// not depend on where it is met, so each is made once (done); budget bounds
// the bytes that references add across the file.
struct expander {
  const std::map<std::string, std::string>& values;
  std::map<std::string, std::string> done;
  // Names being expanded right now; meeting one again means a cycle. of() removes a name once it
  // is expanded, so ${x}${x} is no cycle.
  std::set<std::string> visiting;
  size_t budget = kMaxExpansion;

  // Copies the text up to each ${, then the expansion of the name. What of() returns is already
  // expanded and is not scanned again: with x = 1, a${x}b gives a1b.
  platform::Result<std::string> expand(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
      size_t open = s.find("${", i);
      if (open == std::string::npos) {
        out += s.substr(i);
        break;
      }
      out += s.substr(i, open - i);
      size_t close = s.find('}', open + 2);
      if (close == std::string::npos)
        return platform::Result<std::string>::Fail(platform::Sprintf("properties: malformed expression in %q", s));
      std::string name = s.substr(open + 2, close - open - 2);
      auto sub = of(name);
      if (!sub.ok()) return sub;
      // Compared before subtracting, because the unsigned budget would wrap round. A name used
      // again is charged again, even when its expansion comes from done.
      if (sub->size() > budget)
        return platform::Result<std::string>::Fail(
            platform::Sprintf("properties: expanding references makes the values larger than %d bytes", kMaxExpansion));
      budget -= sub->size();
      out += *sub;
      i = close + 1;
    }
    return out;
  }

  // Looks a name up in the file first, then in the environment; a name found in neither expands to
  // nothing. Environment text goes through expand() as well.
  platform::Result<std::string> of(const std::string& name) {
    if (visiting.count(name))
      return platform::Result<std::string>::Fail(platform::Sprintf("properties: circular reference to %q", name));
    if (auto it = done.find(name); it != done.end()) return it->second;
    std::string raw;
    auto it = values.find(name);
    if (it != values.end()) {
      raw = it->second;
    } else if (const char* env = std::getenv(name.c_str())) {
      raw = env;
    }
    visiting.insert(name);
    auto sub = expand(raw);
    visiting.erase(name);
    if (sub.ok()) done[name] = *sub;
    return sub;
  }
};

}  // namespace

// Gathers the raw entries first and expands afterwards, so a reference can name a key defined
// further down.
platform::Result<PropertiesDoc> parseProperties(std::string_view text) {
  using R = platform::Result<PropertiesDoc>;
  std::vector<entry> entries;
  size_t pos = 0, lineNo = 0;
  while (pos < text.size()) {
    // Gather one logical line: a line ending in an odd number of backslashes goes on.
    std::string logical;
    size_t firstLine = lineNo + 1;
    bool more = true;
    bool first = true;
    while (more && pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view l = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      ++lineNo;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      // Continuation lines lose their leading white space too, so they can be indented.
      size_t lead = 0;
      while (lead < l.size() && isWhite(l[lead])) ++lead;
      l.remove_prefix(lead);
      // A comment or blank line is recognised at the start of a logical line; a continuation line
      // beginning with # is ordinary text.
      if (first && (l.empty() || l[0] == '#' || l[0] == '!')) break;
      first = false;
      size_t slashes = 0;
      while (slashes < l.size() && l[l.size() - 1 - slashes] == '\\') ++slashes;
      more = slashes % 2 == 1;
      if (more) l.remove_suffix(1);
      logical += l;
    }
    if (logical.empty()) continue;
    std::string key, value;
    size_t i = 0;
    while (i < logical.size()) {
      char c = logical[i];
      if (c == '\\' && i + 1 < logical.size()) {
        auto n = unescape(logical, i, key, firstLine);
        if (!n.ok()) return R(n.error());
        i = *n;
        continue;
      }
      // The first unescaped separator ends the key. One = or : is then dropped with the white
      // space around it: a = = b gives key a and value = b.
      if (c == '=' || c == ':' || isWhite(c)) break;
      key += c;
      ++i;
    }
    while (i < logical.size() && isWhite(logical[i])) ++i;
    if (i < logical.size() && (logical[i] == '=' || logical[i] == ':')) ++i;
    while (i < logical.size() && isWhite(logical[i])) ++i;
    while (i < logical.size()) {
      char c = logical[i];
      if (c == '\\' && i + 1 < logical.size()) {
        auto n = unescape(logical, i, value, firstLine);
        if (!n.ok()) return R(n.error());
        i = *n;
        continue;
      }
      value += c;
      ++i;
    }
    // Keys are walked into nested maps at each ".".
    if (std::count(key.begin(), key.end(), '.') >= kMaxNesting)
      return R::Fail(platform::Sprintf("properties: line %d: key nested too deeply", firstLine));
    entries.push_back({std::move(key), std::move(value), firstLine});
  }

  std::map<std::string, std::string> values;
  PropertiesDoc doc;
  std::map<std::string, size_t> index;
  for (auto& e : entries) {
    values[e.key] = e.value;
    // The last value wins but the key keeps its first place: a=1, b=2, a=3 gives a=3, then b=2.
    if (!index.count(e.key)) {
      index[e.key] = doc.size();
      doc.emplace_back(e.key, "");
    }
  }
  expander ex{values, {}, {}};
  for (auto& [key, value] : doc) {
    // Asking for the key, not expanding its value directly, puts the key itself in visiting, so
    // a=${a} is reported as circular.
    auto expanded = ex.of(key);
    if (!expanded.ok()) return R(expanded.error());
    value = std::move(expanded.value());
  }
  return doc;
}

}  // namespace quenlo
