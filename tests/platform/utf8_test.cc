#include "platform/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, ValidAndShortened) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"caf\xc3\xa9 \xf0\x9f\x98\x80", true},
                                         {"\xff\xfe key \x80\x81", false},
                                         {"\xc3", false},
                                         {"\xc0\xaf", false},          // overlong "/"
                                         {"\xed\xa0\x80", false},      // a surrogate
                                         {"\xf4\x90\x80\x80", false}}) // past U+10FFFF
    EXPECT_EQ(platform::ValidUtf8(c.text), c.valid) << c.text;
  std::string accents;
  for (int i = 0; i < 5; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(platform::ShortenUtf8(accents, 5), accents.substr(0, 4));
  EXPECT_EQ(platform::ShortenUtf8(accents, 100), accents);
  EXPECT_EQ(platform::ShortenUtf8("a\xff\xfe", 2), "a\xff");
}
