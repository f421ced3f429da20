// UTF-8 checks and decoding shared by the encoder, the key order and nodes.
#include "yamlcore/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace yamlcore {
namespace {

TEST(Utf8, ValidityAndCodePoints) {
  struct Case {
    std::string in;
    bool valid;
    std::u32string runes;
  };
  const Case cases[] = {
      {"", true, U""},
      {"a-1", true, U"a-1"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, U"\u00E9\u20AC\U0001F600"},
      {"\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
      {"\xEF\xBF\xBF", true, U"\uFFFF"},
      {"\xC0\x80", false, U"\uFFFD\uFFFD"},          // overlong NUL
      {"\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},  // overlong "/"
      {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xE2\x82", false, U"a\uFFFD\uFFFD"},          // cut short
      {"\x80x", false, U"\uFFFDx"},                    // a lone continuation byte
      {"\xE2\x82\x41", false, U"\uFFFD\uFFFDA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validUTF8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(runes(c.in), c.runes) << testing::PrintToString(c.in);
  }
  for (char32_t v : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFE', U'\uFFFF', U'\U00010000',
                     U'\U0010FFFF'}) {
    std::string s;
    appendUtf8(s, static_cast<uint32_t>(v));
    EXPECT_TRUE(validUTF8(s)) << static_cast<uint32_t>(v);
    EXPECT_EQ(runes(s), std::u32string(1, v)) << static_cast<uint32_t>(v);
  }
}

}  // namespace
}  // namespace yamlcore
