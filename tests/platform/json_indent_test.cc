/*
 * Checks that IndentJson changes only the whitespace between tokens, and that it refuses input
 * which is not exactly one JSON value.
 */
#include "platform/json_indent.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IndentJsonTest, ReindentsKeepingTokensAsTheyStand) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"( {"b" : 1.50, "a":[ true,null ,"x\u00e9\"y"], "e":{}, "l":[ ] , "b":2e3} )",
       "{\n  \"b\": 1.50,\n  \"a\": [\n    true,\n    null,\n    \"x\\u00e9\\\"y\"\n  ],\n  \"e\": {},\n"
       "  \"l\": [],\n  \"b\": 2e3\n}"},
      {"[]", "[]"},
      {"\"text\"\n", "\"text\""},
      {"-0", "-0"},
      {R"([[{"k":[1]}]])", "[\n  [\n    {\n      \"k\": [\n        1\n      ]\n    }\n  ]\n]"},
  };
  for (const Case& c : cases) {
    platform::Result<std::string> r = IndentJson(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message;
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(IndentJsonTest, RefusesWhatIsNotOneJsonValue) {
  for (const char* in : {"", "   ", "{", "[1,]", "{\"a\" 1}", "{a:1}", "01", "1.", "tru", "\"a\nb\"", "\"\\x\"",
                         "{} {}", "[1] x", "NaN", "\"\\u12g4\""}) {
    EXPECT_FALSE(IndentJson(in).ok()) << in;
  }
  // Here a whole value was read before the fault, so the message names the first character after
  // it.
  EXPECT_EQ(IndentJson("[1] x").error().message, "invalid character 'x' after top-level value");
  EXPECT_EQ(IndentJson("").error().message, "unexpected end of JSON input");
}

}  // namespace
}  // namespace platform
