// The encoder's value path: key order, the string rule, scalar texts and the
// writing entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "yamlcore/encode.h"
#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// Marshals a Value and returns the text. It uses EXPECT because ASSERT can't be used in a function
// that returns a value; on an error it reports the message and gives back an empty string.
std::string M(const Value& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : std::string();
}

// Wraps the texts as string Values, sorts them in place with sortKeys and unwraps them, so the
// tests can compare plain lists of text.
std::vector<std::string> Sorted(std::vector<std::string> in) {
  std::vector<Value> keys(in.begin(), in.end());
  sortKeys(keys);
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(std::string(k.AsString()));
  return out;
}

// Runs of digits compare as numbers, so "a2" comes before "a10". When the numbers are equal the
// shorter run wins, which puts "x1y" before "x01y"-like forms such as "x01" and "ver1.9" before
// "ver1.09". Capitals come before small letters.
TEST(KeyOrder, TextKeys) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Sorted({"a10", "a2", "a1", "b", "B", "_z", "10", "9", "x1y", "x10y", "x01", "Z", "a"}),
            (V{"_z", "9", "10", "B", "Z", "a", "a1", "a2", "a10", "b", "x1y", "x01", "x10y"}));
  // Straight after a digit, letters come before other characters, so "1a" and "1b" precede "1-".
  // The bare "1" is a prefix of those three and comes first.
  EXPECT_EQ(Sorted({"10", "1-", "2", "1b", "1", "1a"}), (V{"1", "1a", "1b", "1-", "2", "10"}));
  EXPECT_EQ(Sorted({"ver1.10", "ver1.9", "ver1.09", "ver1.1"}), (V{"ver1.1", "ver1.9", "ver1.09", "ver1.10"}));
  EXPECT_EQ(Sorted({"a0b", "a1b", "a-b"}), (V{"a-b", "a0b", "a1b"}));
  EXPECT_EQ(Sorted({"Resources", "Transform", "Outputs", "Parameters", "Mappings", "Globals", "Description",
                    "Conditions", "Metadata", "AWSTemplateFormatVersion"}),
            (V{"AWSTemplateFormatVersion", "Conditions", "Description", "Globals", "Mappings", "Metadata", "Outputs",
               "Parameters", "Resources", "Transform"}));
}

// Keys are compared by code point and Unicode class, not by byte. For the last case, U+0663 is
// 1635 and "0" is 48, so the digit counts as 1587 and lands between 2 and 9999.
TEST(KeyOrder, UnicodeLettersAndDigits) {
  using V = std::vector<std::string>;
  // Titlecase and modifier letters are letters: a non-letter comes first at
  // the start of a key, whatever the code points say.
  EXPECT_EQ(Sorted({"\u01C5", "\u02B0", "\u20AC"}), (V{"\u20AC", "\u01C5", "\u02B0"}));
  // After a digit a letter comes before a non-letter.
  EXPECT_EQ(Sorted({"1-", "1\u00E9"}), (V{"1\u00E9", "1-"}));
  // Two letters compare by code point.
  EXPECT_EQ(Sorted({"\u00E9", "z", "\u0416"}), (V{"z", "\u00E9", "\u0416"}));
  // An Arabic-Indic three is a decimal digit, worth its code point's distance from "0".
  EXPECT_EQ(Sorted({"a\u0663", "a2", "a9999"}), (V{"a2", "a\u0663", "a9999"}));
}

// Booleans sort among the numbers as 0 and 1, which gives false, true, 1, 1.5. Null follows the
// numbers, and strings come last. The text "10" is ordered as a string, not as the number ten.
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
  // The four keys are worth 1 and start in the reverse of the expected order, so only the
  // tie-break by kind can put them right.
  sortKeys(eq);
  EXPECT_TRUE(eq[0].IsBool());
  EXPECT_TRUE(eq[1].IsInt());
  EXPECT_TRUE(eq[2].IsUint());
  EXPECT_TRUE(eq[3].IsFloat());
}

// A comparison that answers false both ways for NaN is not a strict weak ordering, which std::sort
// requires; without one its behaviour is undefined. That rule has to hold in sortKeys whatever
// keys a caller passes.
TEST(KeyOrder, InconsistentOrderStaysInBounds) {
  // NaN keys answer false both ways; the sort must still finish with every key.
  std::vector<Value> keys;
  // Multiples of 3 from 0 to 39 give 14 falling integers, from 40 down to 1. The other 26 keys are
  // NaN.
  for (int i = 0; i < 40; i++) keys.push_back(i % 3 ? Value(std::nan("")) : Value(40 - i));
  sortKeys(keys);
  EXPECT_EQ(keys.size(), 40u);
  // The size alone would not show a key overwritten by a copy of another, so the NaN keys are
  // counted too. IsFloat is tested first so that AsFloat is asked only of floats.
  int nans = 0;
  for (const auto& k : keys) nans += k.IsFloat() && std::isnan(k.AsFloat());
  EXPECT_EQ(nans, 26);
}

// The same order applies to maps with string keys and to maps whose keys are any Value. The null
// key is written as a bare null.
TEST(KeyOrder, MapsAreWrittenInKeyOrder) {
  Map m{{"b", 1}, {"a10", 2}, {"a2", 3}};
  EXPECT_EQ(M(Value(m)), "a2: 3\na10: 2\nb: 1\n");
  MapAny any{{Value("a"), 1}, {Value(2), 2}, {Value(), 3}};
  EXPECT_EQ(M(Value(any)), "2: 2\nnull: 3\na: 1\n");
}

TEST(StringRule, QuotedWhenTheyWouldReadBackAsSomethingElse) {
  // The match is by shape, not by meaning: "2020-13-45" is no real date but is still quoted. Older
  // YAML forms count as well, such as on, yes, y and base-60 numbers like "12:30".
  for (const char* s : {"2010-09-09", "2020-13-45", "2010-09-09 build", "12:30", "1:20:30", "true", "ON", "OFF",
                        "null", "~", "", "0x1F", "1e3", ".inf", "-5", "+1", "0o17", "1_000", "2001-12-14t21:59:43.10-05:00",
                        "<<", "on", "yes", "No", "y", "n", "Off", "=", "1.2.3", "0b1_0", "0x_1f", "1__0", "09"}) {
    EXPECT_EQ(M(Value(s)), "\"" + std::string(s) + "\"\n") << s;
  }
  // Near misses that stay plain: 60 is too large for a base-60 digit in "10:60", and "0x" has no
  // digits. "a: b" is quoted only because it would read as a mapping, and it gets single quotes
  // instead of double.
  for (const char* s : {"build 2010-09-09", "10:60", "two words", "abc", "yesterday", "0x", "a: b"}) {
    std::string want = std::string(s) == "a: b" ? "'a: b'\n" : std::string(s) + "\n";
    EXPECT_EQ(M(Value(s)), want) << s;
  }
  // A date-time at the end of the text.
  EXPECT_EQ(M(Value("at 2001-12-14 21:59:43")), "\"at 2001-12-14 21:59:43\"\n");
  // Text with a line break becomes a literal block. The "-" records that the text has no final
  // newline; without it, reading back would add one.
  EXPECT_EQ(M(Value("line1\nline2")), "|-\n    line1\n    line2\n");
}

// The key "1" is quoted because a plain 1 would read back as an integer key.
TEST(StringRule, MapValuesAndKeysFollowTheRule) {
  Map m{{"v", "true"}, {"1", "x"}, {"plain", "text"}};
  EXPECT_EQ(M(Value(m)), "\"1\": x\nplain: text\nv: \"true\"\n");
}

// Bytes that are not UTF-8 are written as base64 under !!binary. The short text has 12 bytes,
// which make 16 characters without padding, on one line.
TEST(StringRule, InvalidUTF8IsBinary) {
  std::string shortBad = "\xff\xfe" + std::string(10, 'a');
  EXPECT_EQ(M(Value(shortBad)), "!!binary //5hYWFhYWFhYWFh\n");
  // 61 bytes make 84 base64 characters, which are wrapped in a literal block. The three newlines
  // are the header line and two lines of data.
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
  // A float keeps a decimal point even when it is whole, so 1.0 does not read back as an integer.
  // Exponents are used at 1000000 and at 0.00001, but not yet at 100000 or 0.0001. The largest
  // unsigned value checks that numbers beyond the signed 64-bit range are not wrapped.
  std::vector<Case> cases = {
      {Value(1.0), "1.0\n"},
      {Value(1000000.0), "1.0e+06\n"},
      {Value(0.00001), "1.0e-05\n"},
      {Value(0.0001), "0.0001\n"},
      {Value(100000.0), "100000.0\n"},
      {Value(1234567.0), "1.234567e+06\n"},
      {Value(123456.7), "123456.7\n"},
      {Value(-2.5), "-2.5\n"},
      {Value(0.0), "0.0\n"},
      {Value(-0.0), "-0.0\n"},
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
  // The 32 asks for the shortest digits that identify a float. At double precision 0.1f would show
  // its rounding error, as 0.10000000149011612.
  EXPECT_EQ(formatFloat(0.1f, 32), "0.1");
  EXPECT_EQ(formatFloat(static_cast<float>(16777216.0), 32), "1.6777216e+07");
}

// Empty collections use the flow forms, since a block with no entries would read back as null. In
// the nested case maps indent by four columns but list items by two, and the key n is quoted
// because older YAML reads it as a boolean.
TEST(Collections, EmptyAndNested) {
  EXPECT_EQ(M(Value::NewMap()), "{}\n");
  EXPECT_EQ(M(Value::NewList()), "[]\n");
  Value doc(Map{{"a", Map{{"b", List{1, 2}}}}, {"e", Value::NewList()}, {"n", Value()}});
  EXPECT_EQ(M(doc), "a:\n    b:\n      - 1\n      - 2\ne: []\n\"n\": null\n");
}

// Refuses every write, so the tests can see how a sink's error travels through the encoder.
class FailingWriter : public Writer {
 public:
  platform::Status Write(std::string_view) override { return platform::Status::Fail("no space left on device"); }
};

// Covers the separators of a stream: "---" stands between documents, with none before the first or
// after the last. The third document repeats the first, so an indent change that took effect would
// show up as four spaces.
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

// The sink's message is kept behind a "yaml: write error: " prefix. The failure already shows in
// Encode, so the text must reach the writer before Encode returns, and Close must go on failing.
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

namespace yamlcore {
namespace {

// Used by Stage in two ways: behind an optional it becomes a nested map, and embedded inline its
// keys join those of the parent. A port of 0 is left out in both.
struct Inner {
  std::string Region;
  int Port = 0;
  static void YamlFields(Fields<Inner>& f) {
    f.Field("Region", &Inner::Region, "yaml:\"region\"");
    f.Field("Port", &Inner::Port, "yaml:\"port,omitempty\"");
  }
};

struct Stage {
  std::string Name;
  std::vector<std::string> Commands;
  std::vector<std::string> Tags;
  std::optional<Inner> Where;
  Inner Base;
  std::map<std::string, std::string> Extra;
  Duration Timeout{};
  float Ratio = 0;
  std::string secret;  // private: never written
  // Name has no tag and is written as "name", its lower-case form. The secret field has no tag
  // either but starts with a small letter, and it is skipped although it is listed here.
  static void YamlFields(Fields<Stage>& f) {
    f.Field("Name", &Stage::Name);
    f.Field("Commands", &Stage::Commands, "yaml:\"commands,flow\"");
    f.Field("Tags", &Stage::Tags, "yaml:\"tags,omitempty\"");
    f.Field("Where", &Stage::Where, "yaml:\"where,omitempty\"");
    f.Embedded("Inner", &Stage::Base, "yaml:\",inline\"");
    // The keys of an inlined map come after the record's own fields, in key order. That is why
    // alpha and zeta follow ratio in the expected text even though Extra is listed before Timeout.
    f.Field("Extra", &Stage::Extra, "yaml:\",inline\"");
    f.Field("Timeout", &Stage::Timeout, "yaml:\"timeout\"");
    f.Field("Ratio", &Stage::Ratio, "yaml:\"ratio\"");
    f.Field("secret", &Stage::secret);
  }
};

// Takes any type, so Marshal sees the static type and picks the matching path. M accepts only a
// Value and would not reach the field tables.
std::string MT(const auto& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : std::string();
}

// First the empty Tags, the unset Where and the zero port must leave no trace. The 90 seconds
// become 1m30s, and the float ratio is written as 0.1 at its own precision.
TEST(TypedValues, RecordsThroughTheirFieldTables) {
  Stage s;
  s.Name = "build";
  s.Commands = {"make", "make test"};
  s.Base.Region = "eu-west-1";
  s.Extra = {{"zeta", "1"}, {"alpha", "true"}};
  s.Timeout = std::chrono::seconds(90);
  s.Ratio = 0.1f;
  s.secret = "hidden";
  EXPECT_EQ(MT(s),
            "name: build\n"
            "commands: [make, make test]\n"
            "region: eu-west-1\n"
            "timeout: 1m30s\n"
            "ratio: 0.1\n"
            "alpha: \"true\"\n"
            "zeta: \"1\"\n");
  s.Tags = {"x"};
  // Once set, the optional is written as a map under its own key, and the port now appears because
  // it is not 0.
  s.Where = Inner{"us-east-1", 443};
  s.Extra.clear();
  std::string out = MT(s);
  EXPECT_NE(out.find("tags:\n  - x\nwhere:\n    region: us-east-1\n    port: 443\n"), std::string::npos) << out;
}

TEST(TypedValues, ListsMapsReferencesAndNumbers) {
  std::map<int, std::string> byNumber{{10, "ten"}, {2, "two"}, {-1, "minus"}};
  EXPECT_EQ(MT(byNumber), "-1: minus\n2: two\n10: ten\n");
  // A vector of bytes is written as a list of numbers, not as text or base64.
  std::vector<uint8_t> bytes{1, 2, 255};
  EXPECT_EQ(MT(bytes), "- 1\n- 2\n- 255\n");
  std::array<double, 2> arr{1.0, 1e-7};
  EXPECT_EQ(MT(arr), "- 1.0\n- 1.0e-07\n");
  // An empty pointer is written as null. A filled one is followed, and the string behind it still
  // obeys the string rule, so "yes" is quoted.
  std::unique_ptr<int> none;
  EXPECT_EQ(MT(none), "null\n");
  std::shared_ptr<std::string> some = std::make_shared<std::string>("yes");
  EXPECT_EQ(MT(some), "\"yes\"\n");
  std::map<std::string, std::vector<int>> empty{{"list", {}}};
  EXPECT_EQ(MT(empty), "list: []\n");
  EXPECT_EQ(MT(std::string("12:30")), "\"12:30\"\n");
  EXPECT_EQ(MT("plain text"), "plain text\n");
  // The count is in nanoseconds, so 1500 is 1.5 microseconds. The two escaped bytes are the micro
  // sign in UTF-8.
  EXPECT_EQ(MT(Duration(1500)), "1.5\xC2\xB5s\n");
  EXPECT_EQ(MT(Duration(0)), "0s\n");
}

struct Clash {
  std::string A;
  std::map<std::string, int> More;
  static void YamlFields(Fields<Clash>& f) {
    f.Field("A", &Clash::A, "yaml:\"a\"");
    f.Field("More", &Clash::More, "yaml:\",inline\"");
  }
};

// A clash between a field and an inlined key ends the process instead of returning an error.
// EXPECT_DEATH runs the statement in a child process and matches what it prints to stderr.
TEST(TypedValuesDeathTest, InlinedMapKeyThatClashesWithAFieldEndsTheProgram) {
  Clash c;
  c.More = {{"a", 1}};
  EXPECT_DEATH({ (void)Marshal(c); }, "cannot have key \"a\" in inlined map: conflicts with struct field");
}

// ---- Node path ------------------------------------------------------------------

std::shared_ptr<Node> Scalar(std::string value, std::string tag = "", Style style = Style(0)) {
  auto n = std::make_shared<Node>();
  n->Kind = ScalarNode;
  n->Value = std::move(value);
  n->Tag = std::move(tag);
  n->Style = style;
  return n;
}

// For a mapping, content is one flat list of alternating keys and values. For a document, it holds
// the root node.
std::shared_ptr<Node> Collection(Kind kind, std::vector<std::shared_ptr<Node>> content, std::string tag = "",
                                 Style style = Style(0)) {
  auto n = std::make_shared<Node>();
  n->Kind = kind;
  n->Content = std::move(content);
  n->Tag = std::move(tag);
  n->Style = style;
  return n;
}

// A tag is dropped when the written text resolves to it anyway: "5" needs no !!int, but "abc"
// does. For !!str, quotes do the work of the tag. TaggedStyle forces the tag to be written even
// where it adds nothing.
TEST(NodePath, TagsThatReadBackAnywayAreLeftOut) {
  struct Case {
    std::shared_ptr<Node> n;
    const char* want;
  };
  std::vector<Case> cases = {
      {Scalar("2010-09-09", "!!str"), "\"2010-09-09\"\n"},
      {Scalar("5", "!!int"), "5\n"},
      {Scalar("abc", "!!int"), "!!int abc\n"},
      {Scalar("5", "!!int", TaggedStyle), "!!int 5\n"},
      {Scalar("x", "!Ref", TaggedStyle), "!Ref x\n"},
      {Scalar("12", "!!str", DoubleQuotedStyle), "\"12\"\n"},
      {Scalar("12", "!!str"), "\"12\"\n"},
      {Scalar("<<", "!!str"), "\"<<\"\n"},
      {Scalar("a\nb"), "|-\n    a\n    b\n"},
      {Scalar("2010-09-09"), "2010-09-09\n"},  // a node keeps its style: no date rule
      {Collection(SequenceNode, {Scalar("a")}, "!!seq"), "- a\n"},
      {Collection(SequenceNode, {Scalar("a")}, "!!seq", TaggedStyle), "!!seq\n- a\n"},
      {Collection(MappingNode, {Scalar("k"), Scalar("v")}, "!!map"), "k: v\n"},
      {Collection(MappingNode, {Scalar("k"), Scalar("v")}, "!!set", TaggedStyle), "!!set\nk: v\n"},
      {Collection(MappingNode, {Scalar("k"), Scalar("v")}, "", FlowStyle), "{k: v}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MT(*c.n), c.want) << c.want;
}

TEST(NodePath, MergeKeysAndInvalidText) {
  // A plain "<<" reads back as a merge key, so a merge-tagged one is plain.
  auto merge = Collection(MappingNode, {Scalar("<<", "!!merge"), Collection(MappingNode, {Scalar("a"), Scalar("1")})});
  EXPECT_EQ(MT(*merge), "<<:\n    a: 1\n");
  // These two bytes are not valid UTF-8. Tagged !!str they can't be written at all, and tagged
  // !!binary they are refused because such text must already be base64. Only the untagged node is
  // encoded for the caller, as "//4=".
  auto bad = Scalar(std::string("\xff\xfe", 2), "!!str", TaggedStyle);
  auto r = Marshal(*bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "yaml: cannot marshal invalid UTF-8 data as !!str");
  auto bin = Scalar(std::string("\xff\xfe", 2), "!!binary", TaggedStyle);
  r = Marshal(*bin);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "yaml: explicitly tagged !!binary data must be base64-encoded");
  EXPECT_EQ(MT(*Scalar(std::string("\xff\xfe", 2))), "!!binary //4=\n");
}

// The comment belongs to the key but must wait until the nested value is written, or it would
// split A from its content. The blank line after it keeps it from reading as a comment on B.
TEST(NodePath, KeyFootCommentIsWrittenAfterTheValue) {
  auto key = Scalar("A");
  key->FootComment = "# foot";
  auto value = Collection(MappingNode, {Scalar("x"), Scalar("1")});
  auto doc = Collection(DocumentNode, {Collection(MappingNode, {key, value, Scalar("B"), Scalar("2")})});
  std::ostringstream out;
  StreamWriter w(out);
  Encoder enc = NewEncoder(w);
  enc.SetIndent(2);
  ASSERT_TRUE(enc.Encode(*doc).ok());
  ASSERT_TRUE(enc.Close().ok());
  EXPECT_EQ(out.str(), "A:\n  x: 1\n# foot\n\nB: 2\n");
}

// Documents read, written and read again: the values stay, and so do the
// scalars' styles.
TEST(NodePath, BlockScalarValuesSurviveWriting) {
  std::string words;
  // Thirty words of five letters and 29 spaces make a line of 179 characters. A more-indented line
  // in a folded scalar is not folded when read, so breaking it to fit the width would change the
  // value.
  for (int i = 0; i < 30; ++i) words += (i ? " " : "") + std::string("abcde");
  struct Case {
    std::string name, in, style;
  };
  std::vector<Case> cases = {
      {"folded, more-indented line past the width", "k: >\n  a\n   " + words + "\n  b\n", "k: >\n"},
      {"kept literal before the document's comment", "a: |+\n  x\n\n# c\n", "a: |+\n"},
      {"kept folded in a sequence before a comment", "- >+\n  x\n\n\n# c\n", "- >+\n"},
      {"kept literal in a nested map before a comment", "a:\n  b: |+\n    x\n\n  # c\n", "b: |+\n"},
      {"kept literal before the next key's comment", "a: |+\n  x\n\n# c\nb: 1\n", "a: |+\n"},
  };
  for (const auto& c : cases) {
    // Read once from the original text and compared in each round. A blank line gained or lost on
    // every pass is therefore caught, even where one round would look nearly right.
    Value want;
    ASSERT_TRUE(Unmarshal(c.in, &want).ok()) << c.name;
    std::string text = c.in;
    for (int round = 1; round <= 3; ++round) {
      Node doc;
      ASSERT_TRUE(Unmarshal(text, &doc).ok()) << c.name;
      text = MT(doc);
      Value back;
      ASSERT_TRUE(Unmarshal(text, &back).ok()) << c.name << "\n" << text;
      EXPECT_EQ(back, want) << c.name << " round " << round << "\n--- in\n" << c.in << "--- out\n" << text;
      // Checks that the block header survives. Equal values alone would also pass if the scalar
      // were rewritten in quotes.
      EXPECT_NE(text.find(c.style), std::string::npos) << c.name << "\n" << text;
    }
  }
}

TEST(NodePath, NodeOfKindZeroWritesNothing) {
  // What text without a document reads as: written, it is no document again.
  Node zero;
  auto r = Marshal(zero);
  // The result must be a success with empty text, unlike a null Value, which is written as "null".
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "");
}

// ---- Strings read back as what they were ------------------------------------------

TEST(StringRule, EveryStringReadsBackAsTheSameText) {
  struct Case {
    const char* s;
    bool plain;
  };
  // The flag says whether the text may go out without quotes. "C:\path" may, since its colon has
  // no space after it and a backslash is ordinary in plain text; " lead" may not, since the outer
  // space would be lost.
  std::vector<Case> cases = {
      {"true", false}, {"False", false}, {"ON", false}, {"off", false}, {"yes", false}, {"null", false},
      {"~", false},    {"", false},      {"12", false}, {"-3.5", false}, {"0x1F", false}, {"0o17", false},
      {"1e3", false},  {".nan", false},  {"-.inf", false}, {"12:30", false}, {"1:20:30.5", false},
      {"2010-09-09", false}, {"2001-12-14t21:59:43.10-05:00", false}, {"2010-09-09 build", false},
      {"build 2010-09-09", true}, {"10:60", true}, {"hello world", true}, {"a-b", true}, {"über", true},
      {"C:\\path", true}, {"1.2.3", false}, {"<<", false}, {"key: value", false}, {"#tag", false},
      {"- item", false}, {"a #b", false}, {" lead", false}, {"trail ", false}, {"tab\there", false},
  };
  for (const auto& c : cases) {
    std::string out = MT(Value(c.s));
    // Only the first character is looked at: a quote of either kind means the text was not written
    // plain.
    bool plain = !out.empty() && out[0] != '"' && out[0] != '\'';
    EXPECT_EQ(plain, c.plain) << c.s << " -> " << out;
    Value back;
    // The kind is checked before the text. A plain true, for instance, would parse without error
    // but come back as a boolean.
    ASSERT_TRUE(Unmarshal(out, &back).ok()) << out;
    ASSERT_TRUE(back.IsString()) << c.s << " -> " << out;
    EXPECT_EQ(back.AsString(), c.s) << out;
  }
}

}  // namespace
}  // namespace yamlcore

namespace yamlcore {
namespace {

TEST(EncoderEntry, WritesToAFile) {
  // The inner block ends the stream's life, which flushes and closes the file before it is read
  // back. Binary mode keeps newlines untranslated, so the comparison is exact on any platform.
  std::string path = ::testing::TempDir() + "/encoder_test.yaml";
  {
    std::ofstream file(path, std::ios::binary);
    StreamWriter w(file);
    Encoder enc = NewEncoder(w);
    enc.SetIndent(2);
    ASSERT_TRUE(enc.Encode(Value(Map{{"Resources", Map{{"Fn", Map{{"Type", "AWS::Serverless::Function"}}}}}})).ok());
    ASSERT_TRUE(enc.Close().ok());
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n");
  std::remove(path.c_str());
  // A string_view works both wrapped in a Value and passed straight to Marshal, and the string
  // rule applies either way.
  EXPECT_EQ(M(Value(std::string_view("x"))), "x\n");
  auto r = Marshal(std::string_view("y: z"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "'y: z'\n");
}

}  // namespace
}  // namespace yamlcore
