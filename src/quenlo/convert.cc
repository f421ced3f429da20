// Text conversions of the typed reads and of flag values.
#include <limits>

#include "quenlo/internal.h"

namespace quenlo {

namespace {

// Sets bit 0x20, which lowers ASCII letters and leaves digits alone but alters some other
// characters ('_' becomes 0x7f). No non-letter lands in 'a' to 'z', so comparing the result with
// letters is exact.
char lower(char c) { return static_cast<char>(c | 0x20); }

// "_" only between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // Holds the class of the last character: '^' for none yet, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit lets "0x_1f" pass, while "_1" fails because nothing precedes
    // its underscore.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses a doubled underscore too: in "1__0" the second one finds '_' in saw, not '0'.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Strips the sign, picks the base, then gathers the magnitude unsigned, so the signed range is
// checked once at the end. s0 keeps the whole text because underscoreOK has to see the sign and
// prefix that s loses.
std::optional<int64_t> parseIntText(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  int base = 10;
  if (s[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" therefore drops to the octal
    // branch, where 'x' counts as digit 33 and is refused.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A plain "0" leaves s empty here, so the digit loop does not run and the result is 0; "010"
      // gives 8 and "08" is refused.
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Tests before multiplying, since unsigned arithmetic would wrap silently. In base 10, n =
    // 1844674407370955161 accepts the digit 5, reaching the 64-bit maximum, but not 6.
    if (n > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return std::nullopt;
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (underscores && !underscoreOK(s0)) return std::nullopt;
  // The magnitude 2^63 fits only when negative, hence the different comparisons for the two signs.
  constexpr uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && n >= cutoff) return std::nullopt;
  if (neg && n > cutoff) return std::nullopt;
  // Negating while still unsigned avoids signed overflow: for n = 2^63, 0 - n is again 2^63, which
  // converts to the lowest int64_t.
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

// Walks the text with one index and returns at the end of the first record, so later lines are not
// looked at. Each pass of the outer loop reads one field, quoted or plain.
std::optional<std::vector<std::string>> readAsCSV(std::string_view s) {
  // Skip blank lines before the record.
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n') {
      ++i;
    } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  if (i >= s.size()) return std::nullopt;
  std::vector<std::string> fields;
  // A '\r' ends the line only before '\n' or as the last character; elsewhere it is ordinary field
  // text. The end of the input counts as a line end, so callers must test this before reading
  // s[p].
  auto atLineEnd = [&](size_t p) {
    return p >= s.size() || s[p] == '\n' || (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n') ||
           (s[p] == '\r' && p + 1 == s.size());
  };
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (true) {
        if (i >= s.size()) return std::nullopt;  // no closing quote
        char c = s[i];
        if (c == '"') {
          // A doubled quote stands for one quote, so "a""b" in quotes reads as a"b.
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          if (atLineEnd(i)) {
            fields.push_back(std::move(field));
            return fields;
          }
          if (s[i] == ',') {
            ++i;
            break;
          }
          return std::nullopt;  // text after a closing quote
        }
        // Line breaks are allowed inside quotes, and "\r\n" is stored as a single '\n'.
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
          field += '\n';
          i += 2;
          continue;
        }
        field += c;
        ++i;
      }
      fields.push_back(std::move(field));
      continue;
    }
    while (!atLineEnd(i) && s[i] != ',') {
      if (s[i] == '"') return std::nullopt;  // bare quote
      field += s[i++];
    }
    fields.push_back(std::move(field));
    if (atLineEnd(i)) return fields;
    // Going round again after a comma makes a trailing one yield an empty last field: "a," gives
    // "a" and "".
    ++i;  // the comma
  }
}

// Strips every bracket at both ends, then reads the rest as one CSV record of key=value fields:
// "[a=1,b=2]" gives a → "1" and b → "2". Empty or brackets-only text is an empty map, and a
// repeated key keeps its last value.
std::optional<Value::Map> stringToStringConv(std::string_view s) {
  size_t b = s.find_first_not_of("[]");
  if (b == std::string_view::npos) return Value::Map{};
  size_t e = s.find_last_not_of("[]");
  s = s.substr(b, e - b + 1);
  auto record = readAsCSV(s);
  if (!record) return std::nullopt;
  Value::Map out;
  for (const auto& pair : *record) {
    // Splits at the first '=', so "k=a=b" maps k to "a=b". One field without '=' fails the whole
    // text.
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return std::nullopt;
    out[pair.substr(0, eq)] = Value(pair.substr(eq + 1));
  }
  return out;
}

namespace {

// Drops at most one bracket from each end, unlike stringToStringConv: "[[a]]" becomes "[a]".
std::string_view trimBrackets(std::string_view s) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

// Malformed text becomes an empty list, so callers cannot tell it from a flag with no elements.
std::vector<std::string> sliceFields(std::string_view s) {
  if (s.empty()) return {};
  return readAsCSV(s).value_or(std::vector<std::string>{});
}

}  // namespace

Value flagValueByType(const FlagValue& flag) {
  std::string type = flag.ValueType();
  std::string text = flag.ValueString();
  // The width in the type name is not enforced: an "int8" flag with text "300" reads as 300.
  // Invalid text reads as 0.
  if (type == "int" || type == "int8" || type == "int16" || type == "int32" || type == "int64")
    return Value(parseIntText(text).value_or(0));
  if (type == "bool") return Value(ToBool(Value(text)));
  if (type == "stringSlice") return Value(sliceFields(trimBrackets(text)));
  if (type == "intSlice") {
    Value::List out;
    for (const auto& f : sliceFields(trimBrackets(text))) {
      auto n = parseIntText(f);
      // One bad element empties the whole list, so "[1,x]" gives no elements instead of just 1.
      if (!n) return Value(Value::List{});
      out.emplace_back(*n);
    }
    return Value(std::move(out));
  }
  if (type == "stringToString") {
    auto m = stringToStringConv(text);
    if (!m) return Value();
    return Value(std::move(*m));
  }
  // A type name not handled above keeps its text as a string.
  return Value(std::move(text));
}

namespace {

// Makes one pass from left to right; inserted text is not scanned again, so one pair's output
// cannot trigger another.
class pairReplacer : public StringReplacer {
 public:
  explicit pairReplacer(std::vector<std::pair<std::string, std::string>> oldNew) : oldNew_(std::move(oldNew)) {}
  std::string Replace(std::string_view s) const override {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
      bool matched = false;
      for (const auto& [o, n] : oldNew_) {
        // The first matching pair wins, not the longest: with "a" → "1" before "ab" → "2", "ab"
        // becomes "1b". An empty old text is skipped because it would match without moving i and
        // loop forever.
        if (!o.empty() && s.substr(i, o.size()) == o) {
          out += n;
          i += o.size();
          matched = true;
          break;
        }
      }
      if (!matched) out += s[i++];
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> oldNew_;
};

}  // namespace

std::shared_ptr<StringReplacer> NewStringReplacer(std::vector<std::pair<std::string, std::string>> oldNew) {
  return std::make_shared<pairReplacer>(std::move(oldNew));
}

}  // namespace quenlo
