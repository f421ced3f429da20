#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.h"
#include "quenlo/quenlo.h"

namespace {

using quenlo::Value;
using quenlotest::FakeFlagSet;

struct ReadCase {
  const char* name;
  Value value;
  std::string str;
  bool boolean;
  int64_t integer;
};

TEST(TypedReads, EachValueKind) {
  const std::vector<ReadCase> cases = {
      {"nil", Value(), "", false, 0},
      {"text", Value("hello"), "hello", false, 0},
      {"true", Value(true), "true", true, 1},
      {"false", Value(false), "false", false, 0},
      {"plain int", Value(7), "7", true, 7},
      {"plain zero", Value(0), "0", false, 0},
      {"negative int", Value(-12), "-12", true, -12},
      {"int64", Value::Int64(7), "7", false, 7},
      {"float", Value(1.5), "1.5", false, 1},
      {"negative float", Value(-2.9), "-2.9", false, -2},
      {"large float", Value(1e21), "1000000000000000000000", false, 0},
      {"small float", Value(0.000001), "0.000001", false, 0},
      {"float 0.1", Value(0.1), "0.1", false, 0},
      {"whole float", Value(3.0), "3", false, 3},
      {"time", Value::Time("1979-05-27T07:32:00Z"), "1979-05-27T07:32:00Z", false, 0},
      {"list", Value(Value::List{Value("a")}), "", false, 0},
      {"map", Value(Value::Map{{"a", Value("b")}}), "", false, 0},
      {"nan", Value(std::numeric_limits<double>::quiet_NaN()), "NaN", false, 0},
  };
  for (const auto& c : cases) {
    auto q = quenlo::New();
    q->Set("k", c.value);
    EXPECT_EQ(q->GetString("k"), c.str) << c.name;
    EXPECT_EQ(q->GetBool("k"), c.boolean) << c.name;
    EXPECT_EQ(q->GetInt("k"), c.integer) << c.name;
  }
}

TEST(TypedReads, TextAsInteger) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"42", 42}, {"-7", -7}, {"+5", 5}, {"0", 0}, {"0x1F", 31}, {"0X1f", 31}, {"0o17", 15}, {"0O17", 15},
      {"017", 15}, {"0b101", 5}, {"0B11", 3}, {"1_000", 1000}, {"0x_1F", 31}, {"-0x10", -16},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      // not integers
      {"9223372036854775808", 0}, {"_1", 0}, {"1__0", 0}, {"1_", 0}, {"08", 0}, {"0x", 0}, {"0b2", 0},
      {"1.5", 0}, {"1e3", 0}, {"abc", 0}, {" 1", 0}, {"1 ", 0}, {"", 0}, {"-", 0}, {"--1", 0},
  };
  auto q = quenlo::New();
  for (const auto& [text, want] : cases) {
    q->Set("k", text);
    EXPECT_EQ(q->GetInt("k"), want) << '"' << text << '"';
  }
}

TEST(TypedReads, TextAsBool) {
  auto q = quenlo::New();
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    q->Set("k", t);
    EXPECT_TRUE(q->GetBool("k")) << t;
  }
  for (const char* t : {"0", "f", "false", "yes", "on", "TrUe", "", " true", "2"}) {
    q->Set("k", t);
    EXPECT_FALSE(q->GetBool("k")) << t;
  }
}

struct FlagCase {
  const char* type;
  const char* text;
  Value want;
};

TEST(FlagValues, ConvertedByTypeName) {
  const std::vector<FlagCase> cases = {
      {"int", "0x10", Value(16)},
      {"int64", "12", Value(12)},
      {"int8", "abc", Value(0)},
      {"bool", "true", Value(true)},
      {"bool", "false", Value(false)},
      {"bool", "yes", Value(false)},
      {"string", "[a,b]", Value("[a,b]")},
      {"duration", "5s", Value("5s")},
      {"stringSlice", "[x,\"y,z\"]", Value(std::vector<std::string>{"x", "y,z"})},
      {"stringSlice", "a,b", Value(std::vector<std::string>{"a", "b"})},
      {"stringSlice", "[]", Value(Value::List{})},
      {"stringSlice", "", Value(Value::List{})},
      {"stringSlice", "[a,\"b]", Value(Value::List{})},
      {"stringSlice", "[a\"b]", Value(Value::List{})},
      {"stringSlice", "[\"a\"\"q\",c]", Value(std::vector<std::string>{"a\"q", "c"})},
      {"intSlice", "[1,0x2,-3]", Value(Value::List{Value(1), Value(2), Value(-3)})},
      {"intSlice", "[1,x]", Value(Value::List{})},
      {"stringToString", "[a=1,b=2]", Value(Value::Map{{"a", Value("1")}, {"b", Value("2")}})},
      {"stringToString", "[]", Value(Value::Map{})},
      {"stringToString", "[[K=v=w]]", Value(Value::Map{{"K", Value("v=w")}})},
      {"stringToString", "[a=1,a=2]", Value(Value::Map{{"a", Value("2")}})},
      {"stringToString", "[a]", Value()},
      {"stringToString", "[a=\"x]", Value()},
  };
  for (bool given : {true, false}) {
    for (const auto& c : cases) {
      auto q = quenlo::New();
      FakeFlagSet flags;
      flags.Add("f", c.type, c.text, given);
      q->BindPFlags(flags);
      EXPECT_EQ(q->Get("f"), c.want) << c.type << " " << c.text << (given ? " given" : " default");
    }
  }
}

TEST(FlagValues, GivenFlagThatConvertsToNothingStillAnswers) {
  auto q = quenlo::New();
  FakeFlagSet flags;
  flags.Add("tags", "stringToString", "[a]", true);
  q->BindPFlags(flags);
  q->SetDefault("tags", "fallback");
  EXPECT_TRUE(q->Get("tags").IsNil());
}

TEST(FlagValues, DefaultsOfBoolAndStringFlags) {
  auto q = quenlo::New();
  FakeFlagSet flags;
  flags.Add("non-interactive", "bool", "false");
  flags.Add("stack-name", "string", "mystack");
  flags.Add("count", "int", "3");
  q->BindPFlags(flags);
  EXPECT_FALSE(q->GetBool("non-interactive"));
  EXPECT_EQ(q->GetString("non-interactive"), "false");
  EXPECT_EQ(q->GetString("stack-name"), "mystack");
  EXPECT_EQ(q->GetInt("count"), 3);
  EXPECT_EQ(q->GetString("count"), "3");
}

TEST(Replacer, PairsAppliedLeftToRight) {
  auto r = quenlo::NewStringReplacer({{"-", "_"}, {"ab", "X"}});
  EXPECT_EQ(r->Replace("a-b-abc"), "a_b_Xc");
  EXPECT_EQ(r->Replace(""), "");
}

}  // namespace
