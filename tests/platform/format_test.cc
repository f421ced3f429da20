/*
 * Pins the text Sprintf makes from a format and typed arguments, which follows the conventions of
 * Go's fmt package. The first table covers well-formed calls; the later tests cover kind names,
 * the marks left where verbs and arguments disagree, and arguments that look like formats. No test
 * shares state with another.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using platform::Arg;
using platform::Kind;
using platform::Sprintf;

TEST(Format, VerbsAndFlags) {
  struct Case {
    std::string got, want;
  };
  // Under %v a float takes exponent form below 1e-4 and from 1e6 up: 123456.0 stays plain, 1e6
  // becomes 1e+06. %05d counts the sign in its width, so -42 gives -0042, and %.0f of 2.5 gives 2.
  const Case cases[] = {
      {Sprintf("%s and %v", "a", std::string("b")), "a and b"},
      {Sprintf("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, -42, 7), "42|   42|42   |-0042|+7"},
      {Sprintf("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%q", "a\"b\\c\n\x01\xff"), "\"a\\\"b\\\\c\\n\\x01\\xff\""},
      {Sprintf("%q", "héllo"), "\"héllo\""},
      {Sprintf("%10s|%-10s|", "right", "left"), "     right|left      |"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v %v %v %v", 1.0, 0.5, 1e6, 123456.0), "1 0.5 1e+06 123456"},
      {Sprintf("%v %v", 1e-5, 0.0001), "1e-05 0.0001"},
      {Sprintf("%f %.2f %.0f", 3.14159, 2.5, 2.5), "3.141590 2.50 2"},
      {Sprintf("%v", 1234567.0), "1.234567e+06"},
      {Sprintf("%v", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", static_cast<uint64_t>(18446744073709551615ull)), "18446744073709551615"},
      {Sprintf("%v", nullptr), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, KindNames) {
  EXPECT_EQ(Sprintf("%T %T %T %T %T", "s", 1, 1.5, true, nullptr), "string int float64 bool <nil>");
  // Rendered pairs ready-made text with a kind: %T looks at the kind alone, %v prints the text
  // unchanged.
  EXPECT_EQ(Sprintf("%T", Arg::Rendered(Kind::Map, "map[]")), "map[string]interface {}");
  EXPECT_EQ(Sprintf("%T", Arg::Rendered(Kind::List, "[]")), "[]interface {}");
  EXPECT_EQ(Sprintf("%v", Arg::Rendered(Kind::Map, "map[a:1]")), "map[a:1]");
}

TEST(Format, MismatchesAreMarked) {
  EXPECT_EQ(Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Sprintf("%s", 5), "%!s(int=5)");
  EXPECT_EQ(Sprintf("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", 3), "a%!(EXTRA int=3)");
  EXPECT_EQ(Sprintf("end %"), "end %!(NOVERB)");
}

// Were the argument scanned for verbs, its %d and %s would come out as MISSING marks.
TEST(Format, RuntimeTextIsNeverAFormat) {
  std::string userText = "100%d %s";
  EXPECT_EQ(Sprintf("%s", userText), "100%d %s");
}

}  // namespace
