#include "platform/compact_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using platform::CompactJson;
using platform::CompactJsonFloat;
using platform::CompactJsonString;

TEST(CompactJson, FloatsShortestWithFixedAndExponentRanges) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {1.0, "1"},
      {-2.0, "-2"},
      {0.0, "0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.2e-10, "1.2e-10"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactJsonFloat(c.x), c.want) << c.want;
}

TEST(CompactJson, StringsEscapeHtmlAndControl) {
  EXPECT_EQ(CompactJsonString("a<b>&c").value(), "\"a\\u003cb\\u003e\\u0026c\"");
  EXPECT_EQ(CompactJsonString("q\"\\/").value(), "\"q\\\"\\\\/\"");
  EXPECT_EQ(CompactJsonString("\n\r\t\b\f\x01\x1f").value(), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\"");
  EXPECT_EQ(CompactJsonString("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80").value(), "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
  EXPECT_EQ(CompactJsonString("\xe2\x80\xa8\xe2\x80\xa9").value(), "\"\\u2028\\u2029\"");
}

// Text that is no UTF-8 is never altered into other text: the encoding
// fails, in a document at any depth too.
TEST(CompactJson, InvalidUtf8FailsTheEncoding) {
  for (const char* bad : {"a\xff" "b", "b\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
    platform::Result<std::string> text = CompactJsonString(bad);
    ASSERT_FALSE(text.ok()) << bad;
    EXPECT_EQ(text.error().message, "text for JSON is not valid UTF-8");
    EXPECT_EQ(text.error().code, platform::kInvalidUtf8);
    nlohmann::ordered_json doc = {{"ok", "yes"}, {"list", {1, {{bad, 2}}}}};
    EXPECT_FALSE(platform::CompactJson(doc).ok()) << bad;
    EXPECT_FALSE(platform::DumpJson(nlohmann::json{{"k", bad}}).ok()) << bad;
  }
}

TEST(CompactJson, DocumentsKeepIntegersExactAndMemberOrder) {
  auto ordered = nlohmann::ordered_json::parse(
      R"({"z":1,"a":[true,false,null,1.0,-9223372036854775808,18446744073709551615],"m":{"y":"<x>","b":{}},"e":[]})");
  EXPECT_EQ(CompactJson(ordered).value(),
            R"({"z":1,"a":[true,false,null,1,-9223372036854775808,18446744073709551615],"m":{"y":"\u003cx\u003e","b":{}},"e":[]})");
  EXPECT_EQ(CompactJson(ordered, true).value(),
            R"({"a":[true,false,null,1,-9223372036854775808,18446744073709551615],"e":[],"m":{"b":{},"y":"\u003cx\u003e"},"z":1})");
  nlohmann::json sorted = nlohmann::json::parse(R"({"b":9007199254740993,"c":-9007199254740993,"a":0.5})");
  EXPECT_EQ(CompactJson(sorted).value(), R"({"a":0.5,"b":9007199254740993,"c":-9007199254740993})");
}

}  // namespace
