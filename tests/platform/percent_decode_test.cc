/*
 * Checks percent decoding, with and without plus signs read as spaces, and that query escaping can
 * be undone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/query_escape.h"

namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  struct Case {
    std::string in;
    // The flag touches only a literal plus in the input: "%2B" still decodes to "+" when it is
    // set.
    bool plusIsSpace;
    std::optional<std::string> out;  // nullopt: an error
  } cases[] = {
      {"", false, ""},
      {"plain/path", false, "plain/path"},
      {"%41%62%2f%2F", false, "Ab//"},
      {"a+b%20c", false, "a+b c"},
      {"a+b%20c", true, "a b c"},
      {"%2B", true, "+"},
      {std::string("x%00y"), false, std::string("x\0y", 3)},
      {"%e2%82%ac", false, "\xe2\x82\xac"},
      {"ends%41", false, "endsA"},
      {"ends%4", false, std::nullopt},
      {"ends%", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"%4g", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = platform::PercentDecode(c.in, c.plusIsSpace);
    if (c.out) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(*got, *c.out);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
  // The message quotes the bad three-character escape rather than the whole input.
  EXPECT_EQ(platform::PercentDecode("a%zzb", false).error().message, "invalid URL escape \"%zz\"");
  EXPECT_EQ(platform::QueryEscape("a b/+"), "a+b%2F%2B");
  // 0xff is not valid UTF-8 on its own, so the round trip must work byte by byte.
  EXPECT_EQ(*platform::QueryUnescape(platform::QueryEscape("a b/+\xff")), "a b/+\xff");
}

}  // namespace
