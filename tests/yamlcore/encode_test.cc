// The encoder's value path: key order, the string rule, scalar texts and the
// writing entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "yamlcore/encode.h"
#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

std::string M(const Value& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : std::string();
}

std::vector<std::string> Sorted(std::vector<std::string> in) {
  std::vector<Value> keys(in.begin(), in.end());
  sortKeys(keys);
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.AsString());
  return out;
}

TEST(KeyOrder, TextKeys) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Sorted({"a10", "a2", "a1", "b", "B", "_z", "10", "9", "x1y", "x10y", "x01", "Z", "a"}),
            (V{"_z", "9", "10", "B", "Z", "a", "a1", "a2", "a10", "b", "x1y", "x01", "x10y"}));
  EXPECT_EQ(Sorted({"10", "1-", "2", "1b", "1", "1a"}), (V{"1", "1a", "1b", "1-", "2", "10"}));
  EXPECT_EQ(Sorted({"ver1.10", "ver1.9", "ver1.09", "ver1.1"}), (V{"ver1.1", "ver1.9", "ver1.09", "ver1.10"}));
  EXPECT_EQ(Sorted({"a0b", "a1b", "a-b"}), (V{"a-b", "a0b", "a1b"}));
  EXPECT_EQ(Sorted({"Resources", "Transform", "Outputs", "Parameters", "Mappings", "Globals", "Description",
                    "Conditions", "Metadata", "AWSTemplateFormatVersion"}),
            (V{"AWSTemplateFormatVersion", "Conditions", "Description", "Globals", "Mappings", "Metadata", "Outputs",
               "Parameters", "Resources", "Transform"}));
}

TEST(KeyOrder, MixedKinds) {
  std::vector<Value> keys{Value("a"), Value("10"), Value(), Value(1.5), Value(1), Value(true), Value(false)};
  sortKeys(keys);
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_TRUE(keys[0].IsBool() && !keys[0].AsBool());
  EXPECT_TRUE(keys[1].IsBool() && keys[1].AsBool());
  EXPECT_TRUE(keys[2].IsInt());
  EXPECT_TRUE(keys[3].IsFloat());
  EXPECT_TRUE(keys[4].IsNull());
  EXPECT_EQ(keys[5], Value("10"));
  EXPECT_EQ(keys[6], Value("a"));
  // Equal values: a boolean before an integer before an unsigned before a float.
  std::vector<Value> eq{Value(1.0), Value(uint64_t{1}), Value(1), Value(true)};
  sortKeys(eq);
  EXPECT_TRUE(eq[0].IsBool());
  EXPECT_TRUE(eq[1].IsInt());
  EXPECT_TRUE(eq[2].IsUint());
  EXPECT_TRUE(eq[3].IsFloat());
}

TEST(KeyOrder, InconsistentOrderStaysInBounds) {
  // NaN keys answer false both ways; the sort must still finish with every key.
  std::vector<Value> keys;
  for (int i = 0; i < 40; i++) keys.push_back(i % 3 ? Value(std::nan("")) : Value(40 - i));
  sortKeys(keys);
  EXPECT_EQ(keys.size(), 40u);
  int nans = 0;
  for (const auto& k : keys) nans += k.IsFloat() && std::isnan(k.AsFloat());
  EXPECT_EQ(nans, 26);
}

TEST(KeyOrder, MapsAreWrittenInKeyOrder) {
  Map m{{"b", 1}, {"a10", 2}, {"a2", 3}};
  EXPECT_EQ(M(Value(m)), "a2: 3\na10: 2\nb: 1\n");
  MapAny any{{Value("a"), 1}, {Value(2), 2}, {Value(), 3}};
  EXPECT_EQ(M(Value(any)), "2: 2\nnull: 3\na: 1\n");
}

TEST(StringRule, QuotedWhenTheyWouldReadBackAsSomethingElse) {
  for (const char* s : {"2010-09-09", "2020-13-45", "2010-09-09 build", "12:30", "1:20:30", "true", "ON", "OFF",
                        "null", "~", "", "0x1F", "1e3", ".inf", "-5", "+1", "0o17", "1_000", "2001-12-14t21:59:43.10-05:00",
                        "<<"}) {
    EXPECT_EQ(M(Value(s)), "\"" + std::string(s) + "\"\n") << s;
  }
  for (const char* s : {"on", "yes", "No", "build 2010-09-09", "10:60", "two words", "y", "abc", "1.2.3",
                        "0x", "a: b"}) {
    std::string want = std::string(s) == "a: b" ? "'a: b'\n" : std::string(s) + "\n";
    EXPECT_EQ(M(Value(s)), want) << s;
  }
  // A date-time at the end of the text.
  EXPECT_EQ(M(Value("at 2001-12-14 21:59:43")), "\"at 2001-12-14 21:59:43\"\n");
  EXPECT_EQ(M(Value("line1\nline2")), "|-\n    line1\n    line2\n");
}

TEST(StringRule, MapValuesAndKeysFollowTheRule) {
  Map m{{"v", "true"}, {"1", "x"}, {"plain", "text"}};
  EXPECT_EQ(M(Value(m)), "\"1\": x\nplain: text\nv: \"true\"\n");
}

TEST(StringRule, InvalidUTF8IsBinary) {
  std::string shortBad = "\xff\xfe" + std::string(10, 'a');
  EXPECT_EQ(M(Value(shortBad)), "!!binary //5hYWFhYWFhYWFh\n");
  std::string longBad = "\xff" + std::string(60, 'b');
  std::string got = M(Value(Map{{"k", longBad}}));
  EXPECT_EQ(got.substr(0, 16), "k: !!binary |\n  ");
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3);
}

TEST(Scalars, NumbersBooleansTimes) {
  struct Case {
    Value v;
    const char* want;
  };
  std::vector<Case> cases = {
      {Value(1.0), "1\n"},
      {Value(1000000.0), "1e+06\n"},
      {Value(0.00001), "1e-05\n"},
      {Value(0.0001), "0.0001\n"},
      {Value(100000.0), "100000\n"},
      {Value(1234567.0), "1.234567e+06\n"},
      {Value(123456.7), "123456.7\n"},
      {Value(-2.5), "-2.5\n"},
      {Value(0.0), "0\n"},
      {Value(-0.0), "-0\n"},
      {Value(std::nan("")), ".nan\n"},
      {Value(std::numeric_limits<double>::infinity()), ".inf\n"},
      {Value(-std::numeric_limits<double>::infinity()), "-.inf\n"},
      {Value(-42), "-42\n"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615\n"},
      {Value(true), "true\n"},
      {Value(), "null\n"},
      {Value(Time::FromCivil(2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600, false)),
       "2001-12-14T21:59:43.1-05:00\n"},
      {Value(Time::FromCivil(2001, 12, 14, 0, 0, 0, 0, 0, false)), "2001-12-14T00:00:00Z\n"},
      {Value("text"), "text\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(M(c.v), c.want) << c.want;
  EXPECT_EQ(formatFloat(0.1f, 32), "0.1");
  EXPECT_EQ(formatFloat(static_cast<float>(16777216.0), 32), "1.6777216e+07");
}

TEST(Collections, EmptyAndNested) {
  EXPECT_EQ(M(Value::NewMap()), "{}\n");
  EXPECT_EQ(M(Value::NewList()), "[]\n");
  Value doc(Map{{"a", Map{{"b", List{1, 2}}}}, {"e", Value::NewList()}, {"n", Value()}});
  EXPECT_EQ(M(doc), "a:\n    b:\n      - 1\n      - 2\ne: []\nn: null\n");
}

class FailingWriter : public Writer {
 public:
  platform::Status Write(std::string_view) override { return platform::Status::Fail("no space left on device"); }
};

TEST(EncoderEntry, IndentStreamAndClose) {
  std::ostringstream out;
  StreamWriter w(out);
  Encoder enc = NewEncoder(w);
  enc.SetIndent(2);
  Value doc(Map{{"a", Map{{"b", Map{{"c", 1}}}}}});
  ASSERT_TRUE(enc.Encode(doc).ok());
  ASSERT_TRUE(enc.Encode(Value("x")).ok());
  enc.SetIndent(4);  // too late: the stream has started
  ASSERT_TRUE(enc.Encode(doc).ok());
  ASSERT_TRUE(enc.Close().ok());
  EXPECT_EQ(out.str(), "a:\n  b:\n    c: 1\n---\nx\n---\na:\n  b:\n    c: 1\n");

  std::ostringstream one;
  StreamWriter w1(one);
  Encoder e1 = NewEncoder(w1);
  ASSERT_TRUE(e1.Encode(Value("plain")).ok());
  ASSERT_TRUE(e1.Close().ok());
  EXPECT_EQ(one.str(), "plain\n");
}

TEST(EncoderEntry, SinkFailureIsReturned) {
  FailingWriter w;
  Encoder enc = NewEncoder(w);
  platform::Status st = enc.Encode(Value("x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "yaml: write error: no space left on device");
  EXPECT_FALSE(enc.Close().ok());
}

}  // namespace
}  // namespace yamlcore
