/*
 * Decides what a plain YAML scalar means: given a text and an optional tag, it yields a short tag
 * and a typed value. The first byte picks a hint from a constant table, which sends the text to an
 * exact word lookup, to the timestamp and number readers, or straight to string. `resolve`
 * normalizes the tag, runs that untagged reading and then checks the outcome against the tag asked
 * for; `resolvedTagView` gives the tag alone and takes shortcuts that must agree with `resolve`.
 * Separate matchers tell which texts a YAML 1.1 reader would take for something other than a
 * string. The tables are constant and the functions keep no state between calls.
 */
#include "yamlcore/resolve.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/base64.h"
#include "platform/hot.h"
#include "yamlcore/error.h"

namespace yamlcore {

namespace {

// The plain texts that resolve to a value of their own: constant tables,
// so that a process's first document builds none.
enum class word : unsigned char { yes, no, null, nan, inf, negInf, merge };

// Texts are compared exactly, so each accepted spelling needs its own entry; "nUll" is plain text.
struct wordEntry {
  std::string_view text;
  word value;
  std::string_view tag;
};

// Lookups are skipped for texts longer than 6 bytes, and for first bytes without a hint in kHints.
// A new entry has to fit both limits or they must change with it.
constexpr wordEntry kWords[] = {
    {"true", word::yes, boolTag},      {"True", word::yes, boolTag},      {"TRUE", word::yes, boolTag},
    {"ON", word::yes, boolTag},        {"false", word::no, boolTag},      {"False", word::no, boolTag},
    {"FALSE", word::no, boolTag},      {"OFF", word::no, boolTag},        {"", word::null, nullTag},
    {"~", word::null, nullTag},        {"null", word::null, nullTag},     {"Null", word::null, nullTag},
    {"NULL", word::null, nullTag},     {".nan", word::nan, floatTag},     {".NaN", word::nan, floatTag},
    {".NAN", word::nan, floatTag},     {".inf", word::inf, floatTag},     {".Inf", word::inf, floatTag},
    {".INF", word::inf, floatTag},     {"+.inf", word::inf, floatTag},    {"+.Inf", word::inf, floatTag},
    {"+.INF", word::inf, floatTag},    {"-.inf", word::negInf, floatTag}, {"-.Inf", word::negInf, floatTag},
    {"-.INF", word::negInf, floatTag}, {"<<", word::merge, mergeTag},
};

// The kind of text a first byte may start: 'S' a sign, 'D' a digit, 'M' a
// word of kWords, '.' a float; 0 plain text.
constexpr std::array<char, 256> kHints = [] {
  // Indexed through unsigned char, so bytes from 0x80 up land inside the table and keep hint 0. An
  // empty text has no first byte; callers give it a hint of their own.
  std::array<char, 256> t{};
  for (unsigned char c : std::string_view("+-")) t[c] = 'S';
  for (unsigned char c : std::string_view("0123456789")) t[c] = 'D';
  for (unsigned char c : std::string_view("yYnNtTfFoO~")) t[c] = 'M';
  t[static_cast<unsigned char>('.')] = '.';
  return t;
}();

// The second letters of kWords' texts.
constexpr std::array<bool, 256> kWordSeconds = [] {
  // Derived from kWords, so it follows any change there. Texts of one byte or none add nothing,
  // and callers must let such texts through without asking this table.
  std::array<bool, 256> t{};
  for (const wordEntry& w : kWords)
    if (w.text.size() > 1) t[static_cast<unsigned char>(w.text[1])] = true;
  return t;
}();

// The result points into the constant table, so it stays valid after the call.
PLATFORM_HOT const wordEntry* findWord(std::string_view in) {
  for (const wordEntry& w : kWords)
    if (w.text == in) return &w;
  return nullptr;
}

PLATFORM_HOT Value wordValue(word w) {
  switch (w) {
    case word::yes: return Value(true);
    case word::no: return Value(false);
    case word::null: return Value();
    case word::nan: return Value(std::numeric_limits<double>::quiet_NaN());
    case word::inf: return Value(std::numeric_limits<double>::infinity());
    case word::negInf: return Value(-std::numeric_limits<double>::infinity());
    case word::merge: return Value("<<");
  }
  return Value();
}

PLATFORM_HOT bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Anything but an ASCII letter or digit gives 99, which is above every base in use. Letters go on
// to 35, so the caller's test against the base is what refuses 'g', 16, in a hexadecimal text.
PLATFORM_HOT int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits of one base into a magnitude; false on an empty text, a bad digit
// or overflow of 64 bits.
PLATFORM_HOT bool magnitude(std::string_view s, int base, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return false;
    // Tested before multiplying, since the product could wrap. In base 10 with v =
    // 1844674407370955161, the digit 5 still fits and gives the largest 64-bit value, while for 6
    // the quotient drops to 1844674407370955160 and the text is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

// A magnitude of 2^63 exists only as a negative number. It gets a case of its own because
// converting it to int64_t first and negating that would overflow.
PLATFORM_HOT bool signedFrom(bool neg, uint64_t mag, int64_t& out) {
  if (neg) {
    if (mag > uint64_t(1) << 63) return false;
    out = mag == uint64_t(1) << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  } else {
    if (mag > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

// The prefixed or decimal magnitude of an unsigned integer text.
PLATFORM_HOT bool prefixedMagnitude(std::string_view s, uint64_t& out) {
  if (s.size() > 2 && s[0] == '0') {
    switch (s[1]) {
      case 'b': case 'B': return magnitude(s.substr(2), 2, out);
      case 'o': case 'O': return magnitude(s.substr(2), 8, out);
      case 'x': case 'X': return magnitude(s.substr(2), 16, out);
    }
  }
  if (s.size() > 1 && s[0] == '0') return magnitude(s.substr(1), 8, out);
  return magnitude(s, 10, out);
}

// Digits of one base with an optional sign, for the bare base-2 and base-8
// readings.
PLATFORM_HOT bool baseSigned(std::string_view s, int base, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag;
  // The order matters: mag has no value until magnitude succeeds, and a failure there keeps
  // signedFrom from reading it. A lone sign fails too, as no digits remain.
  return magnitude(s, base, mag) && signedFrom(neg, mag, out);
}

PLATFORM_HOT bool baseUnsigned(std::string_view s, int base, uint64_t& out) { return magnitude(s, base, out); }

PLATFORM_HOT std::string removeUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Matches an optional sign, digits with an optional fraction or a point followed by digits, and an
// optional exponent. "1.", ".5" and "1e3" match; "." and "1e" do not. Plain integers match as
// well, so the integer readings have to come first.
PLATFORM_HOT bool matchYamlStyleFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t d = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == d) return false;
  } else {
    size_t d = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == d) return false;
    if (i < n && s[i] == '.') {
      ++i;
      while (i < n && isDigit(s[i])) ++i;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t d = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == d) return false;
  }
  return i == n;
}

// Matches sexagesimal numbers such as "1:30" or "190:20:30.15". At least one ':' group is
// required, otherwise plain integers would match too.
PLATFORM_HOT bool matchBase60Float(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !isDigit(s[i])) return false;
  ++i;
  while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    // A group is one digit, or two when the first is at most 5. In "1:75" just the 7 is taken, and
    // the 5 left over fails the final test for the end.
    if (i + 1 < n && isDigit(s[i + 1]) && s[i] <= '5') i += 2;
    else ++i;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

// Length of the whole digit run from i, not capped, and 0 at the end of the text; callers compare
// it with the count they need.
PLATFORM_HOT size_t digitsAt(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && isDigit(s[j])) ++j;
  return j - i;
}

// [0-9]{4}-[0-9][0-9]?-[0-9][0-9]?([Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]
// (\.[0-9]*)?(([ \t]*)Z|[-+][0-9][0-9]?(:[0-9][0-9])?)?$ from position i.
PLATFORM_HOT bool matchDateTimeFrom(std::string_view s, size_t i) {
  size_t n = s.size();
  auto digits = [&](size_t min, size_t max) PLATFORM_HOT {
    size_t d = digitsAt(s, i);
    if (d < min) return false;
    // Takes at most max digits and leaves the others, on which the next literal then fails:
    // "2001-123-" stops after the 12.
    i += d < max ? d : max;
    return true;
  };
  auto lit = [&](char c) PLATFORM_HOT {
    if (i < n && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (digitsAt(s, i) < 4) return false;
  i += 4;
  if (!lit('-') || !digits(1, 2) || !lit('-') || !digits(1, 2)) return false;
  if (i < n && (s[i] == 'T' || s[i] == 't')) {
    ++i;
  } else {
    size_t b = i;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == b) return false;
  }
  if (!digits(1, 2) || !lit(':') || digitsAt(s, i) < 2) return false;
  i += 2;
  if (!lit(':') || digitsAt(s, i) < 2) return false;
  i += 2;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i == n) return true;
  // Blanks are looked over with a separate index because they may precede a Z but not a numeric
  // offset. If no Z follows, i still stands before them and the sign test fails.
  size_t z = i;
  while (z < n && (s[z] == ' ' || s[z] == '\t')) ++z;
  if (z < n && s[z] == 'Z' && z + 1 == n) return true;
  if (s[i] == '-' || s[i] == '+') {
    ++i;
    if (!digits(1, 2)) return false;
    if (i == n) return true;
    // Exactly two digits here, and they must be the last of the text.
    if (!lit(':') || digitsAt(s, i) != 2) return false;
    return i + 2 == n;
  }
  return false;
}

// True for a text that begins with a four-two-two digit date, whatever follows it, or that ends in
// a date and time, whatever precedes it.
PLATFORM_HOT bool matchDate(std::string_view s) {
  // The size test must come first, as the fixed positions up to s[9] are read without further
  // checks. Four or more digits with '-' at position 4 means exactly four.
  if (s.size() >= 10 && digitsAt(s, 0) >= 4 && s[4] == '-' && isDigit(s[5]) && isDigit(s[6]) &&
      s[7] == '-' && isDigit(s[8]) && isDigit(s[9]))
    return true;
  // A date and time holds a ":".
  if (s.find(':') == std::string_view::npos) return false;
  // The date and time may start anywhere, so each position with four bytes left is tried in turn.
  for (size_t i = 0; i + 4 <= s.size(); ++i)
    if (matchDateTimeFrom(s, i)) return true;
  return false;
}

// month must be 1 to 12, as it indexes the table. Years divisible by 100 are leap only if 400
// divides them: 2000 has a February 29, 1900 has none.
PLATFORM_HOT int daysIn(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// One layout of the timestamp reader.
PLATFORM_HOT std::optional<Time> timestampLayout(std::string_view s, int layout) {
  size_t i = 0, n = s.size();
  auto number = [&](size_t min, size_t max, int& out) PLATFORM_HOT {
    size_t d = digitsAt(s, i);
    if (d < min) return false;
    if (d > max) d = max;
    out = 0;
    for (size_t k = 0; k < d; ++k) out = out * 10 + (s[i + k] - '0');
    i += d;
    return true;
  };
  auto lit = [&](char c) PLATFORM_HOT {
    if (i < n && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int year, month, day, hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
  bool utc = true;
  if (!number(4, 4, year) || !lit('-') || !number(1, 2, month) || !lit('-') || !number(1, 2, day)) return std::nullopt;
  if (layout != 4) {
    if (layout == 1 && !lit('T')) return std::nullopt;
    if (layout == 2 && !lit('t')) return std::nullopt;
    if (layout == 3) {
      size_t b = i;
      while (i < n && s[i] == ' ') ++i;
      if (i == b) return std::nullopt;
    }
    if (!number(1, 2, hour) || !lit(':') || !number(1, 2, minute) || !lit(':') || !number(1, 2, second))
      return std::nullopt;
    if (i < n && s[i] == '.') {
      ++i;
      size_t d = digitsAt(s, i);
      if (d < 1 || d > 9) return std::nullopt;
      // Missing digits count as zeros up to nine places, which turns the fraction into
      // nanoseconds: ".5" becomes 500000000. More than nine digits were refused above, so the
      // value fits an int.
      for (size_t k = 0; k < 9; ++k) nanos = nanos * 10 + (k < d ? s[i + k] - '0' : 0);
      i += d;
    }
    if (layout != 3) {
      // Z needs no work beyond being consumed: the defaults already say offset 0 and UTC.
      if (lit('Z')) {
      } else if (i < n && (s[i] == '+' || s[i] == '-')) {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (digitsAt(s, i) < 2 || !number(2, 2, oh) || !lit(':') || digitsAt(s, i) < 2 || !number(2, 2, om))
          return std::nullopt;
        // The sign applies to hours and minutes together: "-05:30" is -(18000 + 1800) = -19800
        // seconds.
        offset = sign * (oh * 3600 + om * 60);
        utc = false;
      } else {
        return std::nullopt;
      }
    }
  }
  if (i != n) return std::nullopt;
  // The month range is tested before daysIn is called, which would otherwise index outside its
  // table.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return Time::FromCivil(year, month, day, hour, minute, second, nanos, offset, utc);
}

}  // namespace

const pattern yamlStyleFloat{matchYamlStyleFloat};
const pattern base60float{matchBase60Float};
const pattern date{matchDate};

// Takes one sign before the prefix, so "-0x10" is -16; a second sign is no digit and fails.
// Underscores must be gone already, and out is written on success alone.
PLATFORM_HOT bool parseYAMLInt(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag;
  return prefixedMagnitude(s, mag) && signedFrom(neg, mag, out);
}

// Takes no sign: it serves values above the int64_t range, which parseYAMLInt refuses.
PLATFORM_HOT bool parseYAMLUint(std::string_view s, uint64_t& out) { return prefixedMagnitude(s, out); }

// Checks the syntax itself and copies the number, without its sign and underscores, into t for
// std::from_chars, which accepts neither a leading '+' nor underscores. The digit counts gathered
// on the way are for telling overflow from underflow afterwards.
PLATFORM_HOT bool parseYAMLFloat(std::string_view s, double& out) {
  std::string t;
  t.reserve(s.size());
  size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // mantissa digits with single underscores between two digits
  int intDigits = 0, leadFracZeros = 0, mantDigits = 0;
  bool nonzero = false, dot = false;
  for (; i < n; ++i) {
    char c = s[i];
    if (isDigit(c)) {
      t += c;
      ++mantDigits;
      if (!dot) {
        // Leading zeros don't count: intDigits is the number of integer digits from the first
        // nonzero one, and leadFracZeros the zeros between the point and the first nonzero digit
        // of a number below 1.
        if (c != '0' || nonzero) ++intDigits, nonzero = nonzero || c != '0';
      } else if (!nonzero) {
        if (c == '0') ++leadFracZeros;
        else nonzero = true;
      }
    } else if (c == '_') {
      // An underscore must stand between two digits, so "1_000" passes while "_1", "1_" and "1__0"
      // fail.
      if (i == 0 || i + 1 >= n || !isDigit(s[i - 1]) || !isDigit(s[i + 1])) return false;
    } else if (c == '.' && !dot) {
      dot = true;
      t += c;
    } else {
      break;
    }
  }
  // Catches texts such as "." or a lone sign, which hold nothing to convert.
  if (mantDigits == 0) return false;
  long exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    t += 'e';
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      t += s[i];
      ++i;
    }
    size_t d = 0;
    for (; i < n; ++i) {
      if (isDigit(s[i])) {
        t += s[i];
        ++d;
        // Stops growing once it reaches 100000, so a long exponent can't overflow it. This copy
        // only feeds the magnitude estimate below; t carries the exponent's digits in full.
        if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      } else if (s[i] == '_') {
        if (i + 1 >= n || !isDigit(s[i - 1]) || !isDigit(s[i + 1])) return false;
      } else {
        return false;
      }
    }
    if (d == 0) return false;
    if (eneg) exp = -exp;
  }
  if (i != n) return false;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ptr != t.data() + t.size()) return false;
  // std::from_chars gives the same code for too large and too small and leaves v as it was, so the
  // decimal magnitude decides. "1e400" has 400 + 1 = 401 and is refused; "1e-400" has -400 + 1 =
  // -399 and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    long mag = exp + (intDigits > 0 ? intDigits : -leadFracZeros);
    if (mag > 0) return false;  // beyond the float range
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  // The sign is applied last, so "-0.0" and a negative number too small to represent both give
  // negative zero.
  out = neg ? -v : v;
  return true;
}

namespace {

// Folds ASCII letters of s only; `lower` must already be in lower case.
PLATFORM_HOT bool equalsFolded(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// True for an empty text, which yaml11Float relies on for a missing fraction, as in "5.".
PLATFORM_HOT bool allOf(std::string_view s, bool (*in)(char)) {
  for (char c : s)
    if (!in(c)) return false;
  return true;
}

PLATFORM_HOT bool digitOrUnderscore(char c) { return isDigit(c) || c == '_'; }
PLATFORM_HOT bool binaryDigit(char c) { return c == '0' || c == '1' || c == '_'; }
PLATFORM_HOT bool hexDigit(char c) { return digitValue(c) < 16 || c == '_'; }
PLATFORM_HOT bool digitOrDot(char c) { return digitOrUnderscore(c) || c == '.'; }

// ([0-9][0-9_]*)?\.[0-9._]*([eE][-+][0-9]+)? after the sign, with a digit
// somewhere: the float of YAML 1.1 with the fraction of both its published
// forms.
PLATFORM_HOT bool yaml11Float(std::string_view s) {
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || s.find_first_of("0123456789") == std::string_view::npos) return false;
  std::string_view whole = s.substr(0, dot), rest = s.substr(dot + 1);
  if (!whole.empty() && (!isDigit(whole[0]) || !allOf(whole, digitOrUnderscore))) return false;
  size_t e = rest.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = rest.substr(e + 1);
    if (exp.size() < 2 || (exp[0] != '+' && exp[0] != '-') || !allOf(exp.substr(1), [](char c) { return isDigit(c); }))
      return false;
    rest = rest.substr(0, e);
  }
  return allOf(rest, digitOrDot);
}

}  // namespace

// True when the YAML 1.1 rules would read the text as something other than a string: null, a
// boolean, a number, a merge key or '='. Texts such as "yes" and "off" count here although resolve
// takes them as strings. The first byte settles most cases before the number forms are tried.
PLATFORM_HOT bool readAsOtherTypeByYAML11(std::string_view s) {
  if (s.empty()) return true;
  switch (s[0]) {
    case 'y': case 'Y': case 'n': case 'N': case 't': case 'T': case 'f': case 'F': case 'o': case 'O':
      // The longest word in the list has five letters.
      if (s.size() > 5) return false;
      for (std::string_view word : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"})
        if (equalsFolded(s, word)) return true;
      return false;
    case '~': return s.size() == 1;
    case '=': return s.size() == 1;
    case '<': return s == "<<";
    case '+': case '-': case '.':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': break;
    default: return false;
  }
  std::string_view n = s;
  if (n[0] == '+' || n[0] == '-') n.remove_prefix(1);
  if (n.empty()) return false;
  if (equalsFolded(n, ".inf") || equalsFolded(n, ".nan")) return true;
  // The prefix decides the answer, with no later form tried: "0b12" is false. The length test asks
  // for at least one character after the prefix.
  if (n.size() > 2 && n[0] == '0' && (n[1] == 'b' || n[1] == 'x')) return allOf(n.substr(2), n[1] == 'b' ? binaryDigit : hexDigit);
  if (isDigit(n[0]) && allOf(n, digitOrUnderscore)) return true;
  // yaml11Float wants the sign removed, while the base-60 matcher reads its own, hence n for one
  // and s for the other.
  return yaml11Float(n) || base60float.MatchString(s);
}

// Texts without the long prefix come back unchanged, so applying it twice does no harm; longTag is
// the reverse.
PLATFORM_HOT std::string shortTag(std::string_view tag) {
  if (tag.substr(0, longTagPrefix.size()) == longTagPrefix) return "!!" + std::string(tag.substr(longTagPrefix.size()));
  return std::string(tag);
}

std::string longTag(std::string_view tag) {
  if (tag.substr(0, 2) == "!!") return std::string(longTagPrefix) + std::string(tag.substr(2));
  return std::string(tag);
}

// Expects the short form. For a tag outside this list, resolve keeps the text as it is, without
// reading it as a number, word or date.
PLATFORM_HOT bool resolvableTag(std::string_view tag) {
  return tag.empty() || tag == strTag || tag == boolTag || tag == intTag || tag == floatTag || tag == nullTag ||
         tag == timestampTag;
}

PLATFORM_HOT std::optional<Time> parseTimestamp(std::string_view s) {
  // A quick filter: every layout begins with exactly four digits and a '-', so most numbers leave
  // here without a layout being tried.
  if (digitsAt(s, 0) != 4 || s.size() < 5 || s[4] != '-') return std::nullopt;
  for (int layout = 1; layout <= 4; ++layout)
    if (auto t = timestampLayout(s, layout)) return t;
  return std::nullopt;
}

namespace {

// Decimal digits without a leading zero, few enough for an int64: an int
// however the rest would read it, and a template's commonest number. Its
// value in *value.
PLATFORM_HOT bool plainDecimal(std::string_view in, int64_t* value) {
  // Eighteen digits stay below 10^18, well inside int64_t, so the loop needs no overflow test. A
  // longer text with a leading zero is left to the octal rule, but "0" itself is accepted.
  if (in.empty() || in.size() > 18 || (in[0] == '0' && in.size() > 1)) return false;
  int64_t v = 0;
  for (char c : in) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Reads the text by its own look and returns the tag found, which may differ from the one asked
// for; resolve settles that. The requested tag matters in two places: a string tag stops all
// reading, and a date is tried only for no tag or the timestamp tag.
PLATFORM_HOT resolved resolveUntested(std::string_view tag, std::string_view in) {
  // An empty text gets a nonzero hint, so that it passes the next test and reaches its null entry
  // in the table.
  char hint = in.empty() ? 'N' : kHints[static_cast<unsigned char>(in[0])];
  if (hint == 0 || tag == strTag) return {std::string(strTag), Value(in)};
  // The table's texts are all short; longer text skips the lookup.
  if (in.size() <= 6) {
    // Comes before the number readings, because "+.inf" and ".nan" carry the hints of a sign and a
    // float.
    if (const wordEntry* w = findWord(in)) return {std::string(w->tag), wordValue(w->value)};
  }
  switch (hint) {
    case 'M': return {std::string(strTag), Value(in)};
    case '.': {
      double f;
      if (parseYAMLFloat(in, f)) return {std::string(floatTag), Value(f)};
      return {std::string(strTag), Value(in)};
    }
    case 'D':
    case 'S': {
      if (tag.empty() || tag == timestampTag) {
        if (auto t = parseTimestamp(in)) return {std::string(timestampTag), Value(*t)};
      }
      // The number readings get a copy with all underscores removed, "1_000" as "1000"; a text
      // that turns out to be a string is returned from `in`, with its underscores.
      std::string plain = removeUnderscores(in);
      int64_t iv;
      if (parseYAMLInt(plain, iv)) return {std::string(intTag), Value(iv)};
      uint64_t uv;
      // Reached for 9223372036854775808 up to the largest 64-bit value, which don't fit the signed
      // reading.
      if (parseYAMLUint(plain, uv)) return {std::string(intTag), Value(uv)};
      // What no integer reading took may still be a float: "08", which isn't octal, becomes 8.0,
      // and so does a decimal too long for 64 bits, rounded to the nearest double.
      if (yamlStyleFloat.MatchString(plain)) {
        double f;
        if (parseYAMLFloat(plain, f)) return {std::string(floatTag), Value(f)};
      }
      std::string_view p = plain;
      if (p.substr(0, 2) == "0b") {
        if (baseSigned(p.substr(2), 2, iv)) return {std::string(intTag), Value(iv)};
        if (baseUnsigned(p.substr(2), 2, uv)) return {std::string(intTag), Value(uv)};
      } else if (p.substr(0, 3) == "-0b") {
        if (baseSigned("-" + std::string(p.substr(3)), 2, iv)) return {std::string(intTag), Value(iv)};
      }
      if (p.substr(0, 2) == "0o") {
        if (baseSigned(p.substr(2), 8, iv)) return {std::string(intTag), Value(iv)};
        if (baseUnsigned(p.substr(2), 8, uv)) return {std::string(intTag), Value(uv)};
        return {std::string(strTag), Value(in)};
      } else if (p.substr(0, 3) == "-0o") {
        if (baseSigned("-" + std::string(p.substr(3)), 8, iv)) return {std::string(intTag), Value(iv)};
      }
      return {std::string(strTag), Value(in)};
    }
  }
  return {std::string(strTag), Value(in)};
}

}  // namespace

// Gives the tag resolve would choose for an untagged text, in most cases without building a value.
// The view names one of the tag constants, not the input, so it may outlive `in`. A change to the
// order of readings in resolveUntested must be repeated here.
PLATFORM_HOT std::string_view resolvedTagView(std::string_view in) {
  const char hint = in.empty() ? 'N' : kHints[static_cast<unsigned char>(in[0])];
  // As resolveUntested: no hint, or a word too long for the table.
  if (hint == 0 || (hint == 'M' && in.size() > 6)) return strTag;
  if (hint == 'M') {
    // A word: one of the table's, or text. Most words are none of them,
    // which their second letter tells.
    if (in.size() > 1 && !kWordSeconds[static_cast<unsigned char>(in[1])]) return strTag;
    // For "yes" the 'e' has already ruled the table out; "tree" passes, as "true" shares its 'r',
    // and needs this lookup to be told apart.
    const wordEntry* w = findWord(in);
    return w ? w->tag : strTag;
  }
  if (hint == 'D') {
    if (int64_t v; plainDecimal(in, &v)) return intTag;
    // A date or a time, which the resolution below would try first.
    if (parseTimestamp(in)) return timestampTag;
  }
  const std::string tag = resolve("", in).tag;
  // The tag above is a local string, so a view of it would dangle; the matching constant is
  // returned in its place.
  for (std::string_view known : {nullTag, boolTag, intTag, floatTag, timestampTag, mergeTag})
    if (tag == known) return known;
  return strTag;
}

std::string resolvedTag(std::string_view in) { return std::string(resolvedTagView(in)); }

PLATFORM_HOT void resolvedTagInto(std::string& out, std::string_view in) {
  // Leaving an equal text alone saves the write; out must hold a valid string on entry.
  const std::string_view tag = resolvedTagView(in);
  // The caller's text is most often the tag it held already.
  if (std::string_view(out) != tag) out.assign(tag);
}

PLATFORM_HOT resolved resolve(std::string_view tagIn, std::string_view in) {
  // Shortcut for the plainest integers. It compares with the short form of the tag; a long form
  // takes the way below and ends with the same result.
  if (int64_t v; (tagIn.empty() || tagIn == intTag) && plainDecimal(in, &v)) return {std::string(intTag), Value(v)};
  std::string tag = shortTag(tagIn);
  if (!resolvableTag(tag)) return {tag, Value(in)};
  resolved r = resolveUntested(tag, in);
  if (tag.empty() || tag == r.tag || tag == strTag || tag == binaryTag) return r;
  // The one conversion allowed between types: a float tag on "3" gives 3.0. The reverse, an int
  // tag on "3.5", ends in the error below.
  if (tag == floatTag && r.tag == intTag && r.value.IsInt()) {
    r.tag = std::string(floatTag);
    r.value = Value(static_cast<double>(r.value.AsInt()));
    return r;
  }
  failf("cannot decode %s `%s` as a %s", shortTag(r.tag), in, shortTag(tag));
}

std::string encodeBase64(std::string_view s) {
  std::string enc = platform::Base64Encode(s);
  const size_t lineLen = 70;
  // A result shorter than one line is returned without a line break. From 70 characters on, every
  // line ends in one, the last included.
  if (enc.size() < lineLen) return enc;
  std::string out;
  // Room for the text and its line breaks: 100 characters make lines of 70 and 30 with two breaks,
  // 102 bytes in all.
  out.reserve(enc.size() + enc.size() / lineLen + 1);
  for (size_t k = 0; k < enc.size(); k += lineLen) {
    out.append(enc, k, lineLen);
    out += '\n';
  }
  return out;
}

// Takes out the breaks encodeBase64 puts in, and carriage returns. Other blanks stay in the text
// and are left to the decoder to judge.
std::optional<std::string> decodeBase64(std::string_view s) {
  std::string clean;
  clean.reserve(s.size());
  for (char c : s)
    if (c != '\n' && c != '\r') clean += c;
  return platform::Base64Decode(clean);
}

}  // namespace yamlcore
