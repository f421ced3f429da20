#include "platform/base64.h"

#include <gtest/gtest.h>

TEST(Base64, RoundTripAndStrictDecode) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(platform::Base64Encode(raw), text);
    EXPECT_EQ(platform::Base64Decode(text), raw);
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g="}) EXPECT_FALSE(platform::Base64Decode(bad)) << bad;
}
