/*
 * Checks that yaml::FromJSON keeps the kinds of JSON values and the exact digits of integers.
 * 9007199254740993 is 2^53 + 1, which a double can't hold, and 18446744073709551615 is too large
 * for a signed 64-bit integer.
 */
#include <gtest/gtest.h>

#include "yaml/json_value.h"

namespace {

TEST(FromJSON, KindsAndExactIntegers) {
  auto doc = yaml::FromJSON(nlohmann::ordered_json::parse(
      R"({"s": "x", "i": 9007199254740993, "u": 18446744073709551615, "f": 1.5, "b": true, "n": null,
          "l": [1, {"k": "v"}]})"));
  ASSERT_TRUE(doc.IsMap());
  const auto& m = doc.AsMap();
  EXPECT_EQ(m.at("s").AsString(), "x");
  EXPECT_EQ(m.at("i").AsInt(), 9007199254740993);
  EXPECT_EQ(m.at("u").AsUint(), 18446744073709551615ull);
  EXPECT_EQ(m.at("f").AsFloat(), 1.5);
  EXPECT_TRUE(m.at("b").AsBool());
  EXPECT_TRUE(m.at("n").IsNull());
  ASSERT_TRUE(m.at("l").IsList());
  EXPECT_EQ(m.at("l").AsList()[0].AsInt(), 1);
  EXPECT_EQ(m.at("l").AsList()[1].AsMap().at("k").AsString(), "v");
}

}  // namespace
