/*
 * Checks how the text of a scalar and its tag become a typed value. With an empty tag the type is
 * worked out from the text alone; with an explicit one the text must fit the tag, or yamlError is
 * thrown. Further tests cover the parts around this: timestamp parsing, short and long tag forms,
 * the number and date patterns, and base64. The calls build on no shared state, so the tests can
 * run in any order.
 */
#include "yamlcore/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "yamlcore/error.h"

namespace yamlcore {
namespace {

struct resolveCase {
  std::string in;
  std::string tag;
  // Holds the type as well as the content, so a row tells 1.0 from 1 and an unsigned result from a
  // signed one.
  Value want;
};

TEST(Resolve, PlainScalars) {
  const double inf = std::numeric_limits<double>::infinity();
  // A leading zero means octal, so 017 is 1*8+7 = 15, whereas 09 is no octal number and becomes
  // the float 9.0. Integers too large for int64_t are kept as uint64_t, and those that do not fit
  // there either become floats. Underscores between digits are dropped, but a leading one makes
  // the text a string. A float that overflows, 1e999, stays text, while 1e-999 goes to zero.
  const resolveCase cases[] = {
      // booleans: YAML 1.2 forms and upper-case ON/OFF; the rest of 1.1 stays text
      {"true", "!!bool", true}, {"True", "!!bool", true}, {"TRUE", "!!bool", true}, {"ON", "!!bool", true},
      {"false", "!!bool", false}, {"False", "!!bool", false}, {"FALSE", "!!bool", false}, {"OFF", "!!bool", false},
      {"on", "!!str", "on"}, {"On", "!!str", "On"}, {"off", "!!str", "off"}, {"Off", "!!str", "Off"},
      {"yes", "!!str", "yes"}, {"Yes", "!!str", "Yes"}, {"no", "!!str", "no"}, {"y", "!!str", "y"},
      {"n", "!!str", "n"}, {"tRUE", "!!str", "tRUE"},
      // null
      {"", "!!null", nullptr}, {"~", "!!null", nullptr}, {"null", "!!null", nullptr},
      {"Null", "!!null", nullptr}, {"NULL", "!!null", nullptr}, {"nULL", "!!str", "nULL"},
      // integers
      {"0", "!!int", 0}, {"12", "!!int", 12}, {"+12", "!!int", 12}, {"-12", "!!int", -12},
      {"0x1F", "!!int", 31}, {"0X1f", "!!int", 31}, {"0o17", "!!int", 15}, {"017", "!!int", 15},
      {"0b101", "!!int", 5}, {"-0b101", "!!int", -5}, {"0b-101", "!!int", -5}, {"1_000", "!!int", 1000},
      {"-0x10", "!!int", -16}, {"0o", "!!str", "0o"}, {"0x", "!!str", "0x"}, {"0b", "!!str", "0b"},
      {"0o8", "!!str", "0o8"}, {"7", "!!int", 7}, {"00", "!!int", 0},
      {"123456789012345678", "!!int", int64_t(123456789012345678)},
      {"1234567890123456789", "!!int", int64_t(1234567890123456789)},
      {"9223372036854775807", "!!int", int64_t(9223372036854775807)},
      {"-9223372036854775808", "!!int", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", "!!int", uint64_t(9223372036854775808ull)},
      {"18446744073709551615", "!!int", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", "!!float", 18446744073709551616.0},
      {"-9223372036854775809", "!!float", -9223372036854775809.0},
      // floats
      {"09", "!!float", 9.0}, {"1e3", "!!float", 1000.0}, {"1.", "!!float", 1.0}, {".5", "!!float", 0.5},
      {"-.5", "!!float", -0.5}, {"+1.5E-2", "!!float", 0.015}, {"1_0.5", "!!float", 10.5},
      {"1e999", "!!str", "1e999"}, {"1e-999", "!!float", 0.0}, {".", "!!str", "."}, {"-", "!!str", "-"},
      {"+", "!!str", "+"}, {".Infinity", "!!str", ".Infinity"}, {".e3", "!!str", ".e3"},
      {".inf", "!!float", inf}, {".Inf", "!!float", inf}, {".INF", "!!float", inf}, {"+.inf", "!!float", inf},
      {"-.inf", "!!float", -inf}, {"-.INF", "!!float", -inf}, {".nan", "!!float", std::nan("")},
      {".NaN", "!!float", std::nan("")}, {".NAN", "!!float", std::nan("")}, {".nAn", "!!str", ".nAn"},
      // YAML 1.1 base-60 numbers are text
      {"1:20", "!!str", "1:20"}, {"190:20:30.15", "!!str", "190:20:30.15"},
      // words, and texts whose first byte gives no hint
      {"abc", "!!str", "abc"}, {"<<", "!!str", "<<"}, {"_1", "!!str", "_1"}, {"12abc", "!!str", "12abc"},
      {"0x1G", "!!str", "0x1G"}, {"1__0", "!!int", 10},
      // words that start as the table's do but are longer than any of them
      {"nullable", "!!str", "nullable"}, {"Offline", "!!str", "Offline"}, {"~tilde", "!!str", "~tilde"},
  };
  for (const auto& c : cases) {
    resolved r = resolve("", c.in);
    EXPECT_EQ(r.tag, c.tag) << c.in;
    // These two give the tag without the value and must agree with resolve on every row.
    EXPECT_EQ(resolvedTag(c.in), c.tag) << c.in;
    EXPECT_EQ(resolvedTagView(c.in), c.tag) << c.in;
    // Plain double comparison never finds two NaNs equal, so the .nan rows rely on the comparison
    // defined for Value.
    EXPECT_EQ(r.value, c.want) << c.in << " gave " << r.value.GoString();
  }
}

TEST(Resolve, Timestamps) {
  struct tc {
    std::string in;
    bool ok;
    std::string rfc;
  };
  // Month, day and time parts may have one digit, but the year needs four. With a space before the
  // time the zone may be left out and UTC is assumed. The calendar is checked too: February 29
  // exists in 2000 but not in 2001. Trailing zeros of the fraction are not printed, so .10 comes
  // back as .1.
  const tc cases[] = {
      {"2001-12-14", true, "2001-12-14T00:00:00Z"},
      {"2001-1-2", true, "2001-01-02T00:00:00Z"},
      {"2001-12-14t21:59:43.10-05:00", true, "2001-12-14T21:59:43.1-05:00"},
      {"2001-12-14T21:59:43.10Z", true, "2001-12-14T21:59:43.1Z"},
      {"2001-12-15T02:59:43.1Z", true, "2001-12-15T02:59:43.1Z"},
      {"2001-12-14 21:59:43.10", true, "2001-12-14T21:59:43.1Z"},
      {"2001-12-14  1:2:3", true, "2001-12-14T01:02:03Z"},
      {"2000-02-29", true, "2000-02-29T00:00:00Z"},
      {"2001-12-14 21:59:43.10 -5", false, ""},
      {"2001-12-14T21:59:43", false, ""},  // the T layouts need a zone
      {"20011-01-01", false, ""},
      {"2001-13-01", false, ""},
      {"2001-02-29", false, ""},
      {"2001-12-14T24:00:00Z", false, ""},
      {"2001-12-14T21:59:43.1234567890Z", false, ""},
      {"2001-12-14x", false, ""},
  };
  for (const auto& c : cases) {
    auto t = parseTimestamp(c.in);
    // Has to stop the test on a mismatch, because t is dereferenced next.
    ASSERT_EQ(t.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(t->RFC3339Nano(), c.rfc) << c.in;
    }
    // Text that is no valid timestamp is not an error without a tag; it resolves to a string.
    resolved r = resolve("", c.in);
    EXPECT_EQ(r.tag, c.ok ? "!!timestamp" : "!!str") << c.in;
    EXPECT_EQ(resolvedTagView(c.in), r.tag) << c.in;
  }
  auto t = parseTimestamp("2001-12-14t21:59:43.10-05:00");
  EXPECT_EQ(t->Offset, -5 * 3600);
  EXPECT_FALSE(t->UTC);
  // Seconds are counted in UTC: 21:59:43 at five hours behind is 02:59:43 on the next day. The
  // offset is kept beside them in seconds, -18000, so the local time can be printed again.
  EXPECT_EQ(t->Unix, 1008385183);
  EXPECT_EQ(t->Nanos, 100000000);
}

TEST(Resolve, ExplicitTags) {
  // An integer text is accepted under !!float and its value is turned into a double.
  resolved r = resolve("!!float", "1");
  EXPECT_EQ(r.tag, "!!float");
  EXPECT_EQ(r.value, Value(1.0));
  r = resolve("!!str", "12");
  EXPECT_EQ(r.tag, "!!str");
  EXPECT_EQ(r.value, Value("12"));
  // The long form of a tag is accepted and comes back shortened.
  r = resolve(std::string(longTagPrefix) + "int", "12");
  EXPECT_EQ(r.tag, "!!int");
  // A tag outside the built-in set is kept as it is, and the text is not interpreted.
  r = resolve("!Ref", "x");
  EXPECT_EQ(r.tag, "!Ref");
  EXPECT_EQ(r.value, Value("x"));
  r = resolve("!!binary", "AAAA");
  EXPECT_EQ(r.tag, "!!binary");
  r = resolve("!!timestamp", "2001-12-14");
  EXPECT_EQ(r.tag, "!!timestamp");

  struct bad {
    std::string tag, in, msg;
  };
  // The message names the type the text has by itself first, then the one asked for. Widening to
  // float has a limit: 1 is accepted above, but the largest uint64_t is refused. Empty text counts
  // as null and so does not fit !!int.
  const bad cases[] = {
      {"!!int", "1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"!!bool", "yes", "yaml: cannot decode !!str `yes` as a !!bool"},
      {"!!int", "2001-12-14", "yaml: cannot decode !!str `2001-12-14` as a !!int"},
      {"!!float", "18446744073709551615", "yaml: cannot decode !!int `18446744073709551615` as a !!float"},
      {"!!null", "abc", "yaml: cannot decode !!str `abc` as a !!null"},
      {"!!int", "", "yaml: cannot decode !!null `` as a !!int"},
  };
  for (const auto& c : cases) {
    try {
      resolve(c.tag, c.in);
      // Reached only if resolve returned normally.
      ADD_FAILURE() << c.tag << " " << c.in << " did not fail";
    } catch (const yamlError& e) {
      EXPECT_EQ(e.err.message, c.msg);
    }
  }
}

TEST(Resolve, TagForms) {
  const std::string p(longTagPrefix);
  // Shortening and lengthening depend on the prefix alone, so unknown names such as other are
  // converted too, while !Ref has neither prefix and passes unchanged.
  EXPECT_EQ(shortTag(p + "int"), "!!int");
  EXPECT_EQ(shortTag(p + "other"), "!!other");
  EXPECT_EQ(shortTag("!Ref"), "!Ref");
  EXPECT_EQ(longTag("!!map"), p + "map");
  EXPECT_EQ(longTag("!!other"), p + "other");
  EXPECT_EQ(longTag("!Ref"), "!Ref");
  EXPECT_EQ(p.size(), 18u);
  // The empty tag belongs to this group: it leaves the type to be found from the text.
  for (std::string t : {"", "!!str", "!!bool", "!!int", "!!float", "!!null", "!!timestamp"})
    EXPECT_TRUE(resolvableTag(t)) << t;
  for (std::string t : {"!!binary", "!!merge", "!!seq", "!!map", "!Ref"}) EXPECT_FALSE(resolvableTag(t)) << t;
}

TEST(Resolve, Patterns) {
  // The whole text must match. Underscores are refused here, although resolve reads 1_0.5 as a
  // number.
  for (std::string s : {"1", "1.5", ".5", "-1.", "+1e5", "1E-5", "09"}) EXPECT_TRUE(yamlStyleFloat.MatchString(s)) << s;
  for (std::string s : {".", "1e", "e5", "1.5.5", "0x1", " 1", "1_0"}) EXPECT_FALSE(yamlStyleFloat.MatchString(s)) << s;
  // Every group after a colon must be below 60, so 1:20 matches and 1:60 does not.
  for (std::string s : {"1:20", "190:20:30.15", "-1:5", "1_0:59", "1:2:3."}) EXPECT_TRUE(base60float.MatchString(s)) << s;
  for (std::string s : {"1", "1:60", ":20", "1:", "a1:20", "1:2x"}) EXPECT_FALSE(base60float.MatchString(s)) << s;
  // This pattern differs from parseTimestamp in both directions: it also matches inside longer
  // text, as in x 2001-1-2 3:04:05, but a date with no time needs two digits for month and day, so
  // 2001-1-2 fails.
  for (std::string s : {"2001-12-14", "2001-12-14 trailing", "x 2001-1-2 3:04:05", "2001-12-14t21:59:43.10-05:00",
                        "2001-1-2T3:04:05 Z", "2001-1-2 3:04:05+5"})
    EXPECT_TRUE(date.MatchString(s)) << s;
  for (std::string s : {"2001-1-2", "2001-12-1", "200-12-14", "2001-1-2 3:04", "2001-1-2T3:04:05x"})
    EXPECT_FALSE(date.MatchString(s)) << s;
}

TEST(Resolve, Base64) {
  // These sizes lie on both sides of the 70-character line limit. 52 bytes encode to 72
  // characters, split 70 and 2 with a line break after each part, 74 in all. 51 bytes encode to 68
  // characters, which fit on one line and get no break.
  std::string b52(52, 'x'), b51(51, 'x');
  std::string e52 = encodeBase64(b52);
  ASSERT_EQ(e52.size(), 74u);
  EXPECT_EQ(e52[70], '\n');
  EXPECT_EQ(e52.back(), '\n');
  EXPECT_EQ(e52.find('\n'), 70u);
  std::string e51 = encodeBase64(b51);
  EXPECT_EQ(e51.size(), 68u);
  EXPECT_EQ(e51.find('\n'), std::string::npos);
  EXPECT_EQ(encodeBase64("ab"), "YWI=");
  EXPECT_EQ(decodeBase64(e52), b52);
  // Line breaks in the input are skipped, which is what lets the wrapped text above decode back to
  // its source.
  EXPECT_EQ(decodeBase64("YWI=\r\n"), "ab");
  // Missing padding and characters outside the alphabet give no value at all, not a partial
  // result.
  EXPECT_EQ(decodeBase64("YWI"), std::nullopt);
  EXPECT_EQ(decodeBase64("Y!I="), std::nullopt);
}

}  // namespace
}  // namespace yamlcore
