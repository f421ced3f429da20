/*
 * Checks the YAML decoder from the caller's side: texts go in through Unmarshal or Node::Decode,
 * and the filled target or the exact error message is compared. The structs in decodetest are the
 * targets; they register members with tags through YamlFields or take over their own decoding with
 * a hook. Generic decoding into Value goes through the helpers decodeValue, for texts that must
 * succeed, and decodeError, for texts that must fail. Several tests reuse or prefill one target on
 * purpose, because what a call keeps, clears or overwrites is part of what they check.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "yamlcore/decode.h"
#include "yamlcore/resolve.h"
#include "yamlcore/yaml.h"

namespace decodetest {

// Used in two positions: as a nested record under `home` in Person, and inlined in Extended, where
// `city` and `zip` stand among the parent's own keys.
struct Inner {
  std::string City;
  int64_t Zip = 0;
  static void YamlFields(yamlcore::Fields<Inner>& f) {
    f.Field("City", &Inner::City, "yaml:\"city\"");
    f.Field("Zip", &Inner::Zip, "yaml:\"zip\"");
  }
};

// One member for each kind of target the decoder handles, so that a single text can exercise them
// together. The messages expected in Records depend on these member types.
struct Person {
  std::string Name;
  int64_t Age = 0;
  int8_t Small = 0;
  uint32_t Count = 0;
  double Ratio = 0;
  float Single = 0;
  bool Active = false;
  std::vector<std::string> Tags;
  std::map<std::string, int> Scores;
  // A null clears this pointer and a mapping fills it even when it was null; Records checks both.
  std::unique_ptr<Inner> Home;
  std::optional<int> Maybe;
  yamlcore::Duration Timeout{0};
  yamlcore::Time When;
  yamlcore::Value Any;
  yamlcore::Node Raw;
  std::string hidden;
  static void YamlFields(yamlcore::Fields<Person>& f) {
    // Without a tag the key is the member name in lower case: `name: [a]` in Records reaches this
    // field.
    f.Field("Name", &Person::Name);
    f.Field("Age", &Person::Age, "yaml:\"age\"");
    f.Field("Small", &Person::Small, "yaml:\"small\"");
    f.Field("Count", &Person::Count, "yaml:\"count\"");
    f.Field("Ratio", &Person::Ratio, "yaml:\"ratio\"");
    f.Field("Single", &Person::Single, "yaml:\"single\"");
    f.Field("Active", &Person::Active, "yaml:\"active\"");
    f.Field("Tags", &Person::Tags, "yaml:\"tags,flow\"");
    f.Field("Scores", &Person::Scores, "yaml:\"scores\"");
    f.Field("Home", &Person::Home, "yaml:\"home\"");
    f.Field("Maybe", &Person::Maybe, "yaml:\"maybe\"");
    f.Field("Timeout", &Person::Timeout, "yaml:\"timeout\"");
    f.Field("When", &Person::When, "yaml:\"when\"");
    f.Field("Any", &Person::Any, "yaml:\"any\"");
    f.Field("Raw", &Person::Raw, "yaml:\"raw\"");
    // Registered under a lower-case name and with no tag; Records expects the key `hidden` to
    // leave this member empty.
    f.Field("hidden", &Person::hidden);
  }
};

// Inlined fields and a catch-all map.
struct Base {
  std::string Kind;
  static void YamlFields(yamlcore::Fields<Base>& f) { f.Field("Kind", &Base::Kind, "yaml:\"kind\""); }
};
struct Extended {
  Base B;
  std::unique_ptr<Inner> Where;
  std::string Name;
  std::map<std::string, yamlcore::Value> Rest;
  static void YamlFields(yamlcore::Fields<Extended>& f) {
    // The members of Base are read from the parent's own mapping, so the key is a plain `kind` and
    // not a nested one.
    f.Embedded("Base", &Extended::B, "yaml:\",inline\"");
    // Inlining works through a pointer as well: a key of Inner such as `city` makes the decoder
    // create the object.
    f.Field("Where", &Extended::Where, "yaml:\",inline\"");
    f.Field("Name", &Extended::Name, "yaml:\"name\"");
    // An inlined map collects the keys that no other field claims, here `other` and `more` in the
    // InlineFields test.
    f.Field("Rest", &Extended::Rest, "yaml:\",inline\"");
  }
};

// Decodes itself through the callback: a text first, then a map.
struct TextOrMap {
  std::string Text;
  std::map<std::string, std::string> Map;
  // Keeps the result of the first attempt, so the test can inspect an error that the hook itself
  // did not return.
  platform::Status first;
  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
    // For `{a: b}` this attempt fails with a type error. Since the hook then returns the status of
    // the second attempt, the first error must not turn up in the result of the whole call.
    first = decode(&Text);
    if (first.ok()) return first;
    return decode(&Map);
  }
};

// Decodes itself from the node.
struct Upper {
  std::string V;
  platform::Status UnmarshalYAML(const yamlcore::Node& n) {
    // A plain failure like this one is not a type error: it ends the whole Unmarshal call with
    // just this message instead of joining the collected list.
    if (n.Kind != yamlcore::ScalarNode) return platform::Status::Fail("Upper needs a scalar");
    V = n.Value;
    for (char& c : V) c = static_cast<char>(toupper(c));
    return platform::Status::Ok();
  }
};

// Passes the type errors of its own decode on.
struct Strict {
  int64_t N = 0;
  // The status goes back unchanged, so the outer call can add the type error, with its line, to
  // its own list and continue.
  platform::Status UnmarshalYAML(const yamlcore::Node& n) { return n.Decode(&N); }
};

// Takes the text of a scalar. `#ff` gives 255; `red` lacks the leading `#` and fails.
struct Hex {
  uint64_t V = 0;
  platform::Status UnmarshalText(std::string_view s) {
    // Taking substr(0, 1) also covers an empty text: the result is empty, differs from `#`, and
    // the hook fails without reading a first character.
    if (s.substr(0, 1) != "#") return platform::Status::Fail("not a colour: " + std::string(s));
    V = std::stoull(std::string(s.substr(1)), nullptr, 16);
    return platform::Status::Ok();
  }
};

struct Hooks {
  TextOrMap Either;
  Upper Up;
  Strict S;
  Hex Colour;
  static void YamlFields(yamlcore::Fields<Hooks>& f) {
    f.Field("Either", &Hooks::Either, "yaml:\"either\"");
    f.Field("Up", &Hooks::Up, "yaml:\"up\"");
    f.Field("S", &Hooks::S, "yaml:\"s\"");
    f.Field("Colour", &Hooks::Colour, "yaml:\"colour\"");
  }
};

// The tag holds a flag the decoder does not know. NodeDecode expects the decode call to report it,
// naming the flag, the tag and the type.
struct Bad {
  int X = 0;
  static void YamlFields(yamlcore::Fields<Bad>& f) { f.Field("X", &Bad::X, "yaml:\"x,bogus\""); }
};

}  // namespace decodetest

namespace yamlcore {
namespace {

using decodetest::Person;

// A failure is recorded without stopping the test, and the caller then compares whatever was
// decoded. The message is read only when the status is not ok.
Value decodeValue(std::string_view in) {
  Value v;
  platform::Status st = Unmarshal(in, &v);
  EXPECT_TRUE(st.ok()) << in << ": " << (st.ok() ? "" : st.error().message);
  return v;
}

// A text that decodes without error gives `no error`, so a comparison with an expected message
// fails and shows why.
std::string decodeError(std::string_view in) {
  Value v;
  platform::Status st = Unmarshal(in, &v);
  return st.ok() ? "no error" : st.error().message;
}

TEST(Decode, GenericMappings) {
  Value v = decodeValue("a: 1\n");
  ASSERT_TRUE(v.IsMap());
  EXPECT_EQ(v, Value(Map{{"a", 1}}));
  // One key that is not text, here an integer and below a null, makes the result a map keyed by
  // Value instead of by string.
  v = decodeValue("1: a\n");
  ASSERT_TRUE(v.IsMapAny());
  EXPECT_EQ(v, Value(MapAny{{Value(1), Value("a")}}));
  v = decodeValue("~: a\n");
  ASSERT_TRUE(v.IsMapAny());
  EXPECT_EQ(v, Value(MapAny{{Value(), Value("a")}}));
  // keys that all come out as text make a string-keyed map, whatever their
  // tags: a merge key, a local tag, !!binary
  v = decodeValue("base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n");
  // This reference points into v, so the checks on it have to come before v is assigned again.
  const Value& m = v.AsMap().at("m");
  ASSERT_TRUE(m.IsMap());
  EXPECT_EQ(m, Value(Map{{"x", 1}, {"y", 2}}));
  v = decodeValue("{!local a: 1, !!binary YWI=: 2}");
  ASSERT_TRUE(v.IsMap());
  EXPECT_EQ(v, Value(Map{{"a", 1}, {"ab", 2}}));
  // scalars by their resolved type; an unknown tag gives the text
  v = decodeValue("[1, 1.5, true, ~, x, yes, 2001-12-14, !Ref y, !!binary YWI=, \"1\"]");
  // `yes` stays text in a generic value, although Numbers decodes the same word into a bool as
  // true. The quoted `"1"` stays text too, while the plain 1 becomes an integer.
  EXPECT_EQ(v, Value(List{1, 1.5, true, nullptr, "x", "yes", *parseTimestamp("2001-12-14"), "y", "ab", "1"}));
  EXPECT_EQ(decodeValue(""), Value());
  EXPECT_EQ(decodeValue("# nothing\n"), Value());
}

TEST(Decode, DuplicateKeys) {
  EXPECT_EQ(decodeError("{a: 1, a: 2}"), "yaml: unmarshal errors:\n  line 1: mapping key \"a\" already defined at line 1");
  EXPECT_EQ(decodeError("a: 1\na: 2\na: 3\n"),
            "yaml: unmarshal errors:\n"
            "  line 2: mapping key \"a\" already defined at line 1\n"
            "  line 3: mapping key \"a\" already defined at line 1\n"
            "  line 3: mapping key \"a\" already defined at line 2");
  // Keys are compared by their text, so the integer 1 and the quoted `"1"` clash although their
  // types differ.
  EXPECT_EQ(decodeError("1: a\n\"1\": b\n"), "yaml: unmarshal errors:\n  line 2: mapping key \"1\" already defined at line 1");
  // the mapping with duplicates is left out, its neighbours are decoded
  Value v;
  platform::Status st = Unmarshal("x: {a: 1, a: 2}\ny: 3\n", &v);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(v.AsMap().count("x"));
  EXPECT_EQ(v.AsMap().at("y"), Value(3));
  // keys written differently are no duplicates
  EXPECT_EQ(decodeValue("a: 1\nb: 1\n\"a \": 2\n").AsMap().size(), 3u);
  // two keys that reach one record field through an alias
  Person p;
  st = Unmarshal("Name: &k age\nage: 1\n*k : 2\n", &p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "yaml: unmarshal errors:\n  line 3: field age already set in type decodetest.Person");
  // The first value stays; the later pair is reported and not written.
  EXPECT_EQ(p.Age, 1);
}

TEST(Decode, MergeKeys) {
  struct tc {
    std::string in;
    Value want;
  };
  // The key `b` is in both mappings with different values, so the merged result shows which source
  // won.
  const std::string anchors = "x: &x {a: 1, b: 1}\ny: &y {b: 2, c: 2}\n";
  auto textMap = [](std::initializer_list<std::pair<const char*, Value>> kv) {
    Map m;
    for (const auto& [k, v] : kv) m[k] = v;
    return Value(m);
  };
  const tc cases[] = {
      // single
      {anchors + "m:\n  <<: *x\n", textMap({{"a", 1}, {"b", 1}})},
      // a list: earlier items win
      {anchors + "m:\n  <<: [*x, *y]\n", textMap({{"a", 1}, {"b", 1}, {"c", 2}})},
      {anchors + "m:\n  <<: [*y, *x]\n", textMap({{"a", 1}, {"b", 2}, {"c", 2}})},
      // an explicit key after the merge overrides, before it is overwritten
      {anchors + "m:\n  <<: [*x, *y]\n  b: 9\n", textMap({{"a", 1}, {"b", 9}, {"c", 2}})},
      {anchors + "m:\n  b: 9\n  <<: *x\n", textMap({{"a", 1}, {"b", 1}})},
      // an inline mapping, and a merged mapping that merges in turn
      {"m:\n  <<: {a: 1}\n", textMap({{"a", 1}})},
      {"x: &x {a: 1}\nz: &z {<<: *x, b: 2}\nm:\n  <<: *z\n  c: 3\n", textMap({{"a", 1}, {"b", 2}, {"c", 3}})},
  };
  for (const auto& c : cases) {
    Value v = decodeValue(c.in);
    // The anchored mappings are ordinary keys of the result as well, so only the entry `m` is
    // compared.
    EXPECT_EQ(v.AsMap().at("m"), c.want) << c.in << "\ngot " << v.AsMap().at("m").GoString();
  }
  // Covers a scalar, a list holding a scalar, and aliases that lead to a list where a mapping is
  // needed. The message comes without a line number or the list heading of type errors.
  for (std::string in : {"m:\n  <<: 1\n", "m:\n  <<: [1]\n", "a: &a [1]\nm:\n  <<: *a\n", "a: &a [1]\nm:\n  <<: [*a]\n"})
    EXPECT_EQ(decodeError(in), "yaml: map merge requires map or sequence of maps as the value") << in;

  // into a record: merged fields, and an explicit key that overrides one
  Person p;
  // None of these keys belongs to a Person, so this and the next call check that unknown keys,
  // even with a merge below them, cause no error.
  ASSERT_TRUE(Unmarshal("base: &b {age: 3, count: 4}\nNames: ignored\n", &p).ok());
  ASSERT_TRUE(Unmarshal("x: &b {age: 3, count: 4}\np:\n  <<: *b\n  age: 5\n", &p).ok());
  std::map<std::string, Person> people;
  // Here `x` and `p` each become a Person. For `p` the merge brings age 3 and count 4, then the
  // explicit key sets the age to 5.
  ASSERT_TRUE(Unmarshal("x: &b {age: 3, count: 4}\np:\n  <<: *b\n  age: 5\n", &people).ok());
  EXPECT_EQ(people["p"].Age, 5);
  EXPECT_EQ(people["p"].Count, 4u);
}

TEST(Decode, AliasLimits) {
  // every alias is its own copy
  Value v = decodeValue("a: &x [1]\nb: *x\n");
  // SameRef compares identity and the next line content: the two lists are equal but separate
  // objects.
  EXPECT_FALSE(v.AsMap().at("a").SameRef(v.AsMap().at("b")));
  EXPECT_EQ(v.AsMap().at("a"), v.AsMap().at("b"));

  // ten levels, each listing the one before ten times
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Level i names level i - 1 ten times. As a0 holds ten texts, a9 would expand to 10^10 of them,
  // so decoding has to stop long before that.
  for (int i = 1; i < 10; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  EXPECT_EQ(decodeError(bomb), "yaml: document contains excessive aliasing");

  // a document of 1000 decodes or with 100 decodes under aliases passes
  std::string small = "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9]\nb: [";
  // Nine aliases of a list with nine numbers decode 81 numbers a second time, which is most of the
  // work, yet the document is too small to be refused.
  for (int k = 0; k < 9; ++k) small += k ? ", *a" : "*a";
  small += "]\n";
  EXPECT_TRUE(decodeValue(small).IsMap());
  EXPECT_DOUBLE_EQ(allowedAliasRatio(1000), 0.99);
  EXPECT_DOUBLE_EQ(allowedAliasRatio(400000), 0.99);
  // Between 400000 and 4000000 decodes the allowed share falls in a straight line from 0.99 to
  // 0.10. This is the midpoint: 0.99 - 0.5 * 0.89 = 0.545.
  EXPECT_DOUBLE_EQ(allowedAliasRatio(2200000), 0.545);
  EXPECT_DOUBLE_EQ(allowedAliasRatio(4000000), 0.10);
  EXPECT_DOUBLE_EQ(allowedAliasRatio(9000000), 0.10);
}

TEST(Decode, Records) {
  Person p;
  // The targets start with content so that the effect of a null shows: the text stays, while the
  // list, the map and the pointer are cleared.
  p.Name = "keep";
  p.Home = std::make_unique<decodetest::Inner>();
  p.Tags = {"old"};
  p.Scores = {{"old", 1}};
  platform::Status st = Unmarshal(
      "name: ~\nage: abc\nsmall: 300\ncount: -1\nratio: 1\nsingle: 1e300\nactive: yes\ntags: ~\n"
      "scores: ~\nhome: ~\nmaybe: 7\ntimeout: 1h30m\nwhen: 2001-12-14\nany: [1]\nraw: {k: v}\n"
      "hidden: x\nunknown: 1\n",
      &p);
  // Type errors are collected, not raised at once, so the fields after the three bad lines are
  // still filled and can be checked below.
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message,
            "yaml: unmarshal errors:\n"
            "  line 2: cannot unmarshal !!str `abc` into int64\n"
            "  line 3: cannot unmarshal !!int `300` into int8\n"
            "  line 4: cannot unmarshal !!int `-1` into uint");
  EXPECT_EQ(p.Name, "keep");  // a null leaves a text as it was
  EXPECT_EQ(p.Ratio, 1.0);
  // 1e300 is beyond the range of a float. It becomes infinity and gives no error, unlike an
  // integer out of range.
  EXPECT_TRUE(std::isinf(p.Single));
  EXPECT_TRUE(p.Active);
  EXPECT_TRUE(p.Tags.empty());
  EXPECT_TRUE(p.Scores.empty());
  EXPECT_EQ(p.Home, nullptr);
  EXPECT_EQ(p.Maybe, 7);
  EXPECT_EQ(p.Timeout, std::chrono::minutes(90));
  EXPECT_EQ(p.When, *parseTimestamp("2001-12-14"));
  EXPECT_EQ(p.Any, Value(List{1}));
  EXPECT_EQ(p.Raw.Kind, MappingNode);
  // Content holds keys and values as separate nodes, so the single pair `k: v` counts as two.
  EXPECT_EQ(p.Raw.Content.size(), 2u);
  EXPECT_EQ(p.hidden, "");

  Person q;
  st = Unmarshal("name: [a]\nage: hello world!\ntags: [a, [b], c]\nhome: {city: X, zip: 12}\ntimeout: 5\n", &q);
  // A long value is cut in the message: `hello world!` shows its first seven characters and then
  // dots. A bare 5 is refused as a duration because it has no unit.
  EXPECT_EQ(st.error().message,
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!seq into string\n"
            "  line 2: cannot unmarshal !!str `hello w...` into int64\n"
            "  line 3: cannot unmarshal !!seq into string\n"
            "  line 5: cannot unmarshal !!int `5` into time.Duration");
  // The item that failed is left out and leaves no gap or empty text behind.
  EXPECT_EQ(q.Tags, (std::vector<std::string>{"a", "c"}));
  ASSERT_NE(q.Home, nullptr);
  EXPECT_EQ(q.Home->City, "X");
  EXPECT_EQ(q.Home->Zip, 12);

  // an empty text leaves the record as it was
  Person r;
  r.Age = 4;
  EXPECT_TRUE(Unmarshal("", &r).ok());
  EXPECT_EQ(r.Age, 4);
  // a mapping is needed for a record
  EXPECT_EQ(Unmarshal("[1]", &r).error().message,
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into decodetest.Person");
}

TEST(Decode, Numbers) {
  struct tc {
    std::string in;
    bool ok;
  };
  auto into = [](const std::string& in, auto* out) { return Unmarshal(in, out).ok(); };
  int64_t i64 = 0;
  // A fraction is cut off when the target is an integer, so 1.9 gives 1.
  EXPECT_TRUE(into("1.9", &i64));
  EXPECT_EQ(i64, 1);
  // 1e19 is above the int64_t maximum of about 9.22e18 but below the uint64_t maximum of about
  // 1.84e19, so the same text succeeds for u64 below.
  EXPECT_FALSE(into("1e19", &i64));
  EXPECT_TRUE(into("9223372036854775807", &i64));
  EXPECT_FALSE(into("9223372036854775808", &i64));
  uint64_t u64 = 0;
  EXPECT_FALSE(into("-1.5", &u64));
  EXPECT_FALSE(into("-1", &u64));
  EXPECT_TRUE(into("18446744073709551615", &u64));
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_TRUE(into("1e19", &u64));
  EXPECT_EQ(u64, 10000000000000000000ull);
  int8_t i8 = 0;
  EXPECT_TRUE(into("-128", &i8));
  EXPECT_FALSE(into("128", &i8));
  uint16_t u16 = 0;
  EXPECT_TRUE(into("0xFFFF", &u16));
  EXPECT_FALSE(into("65536", &u16));
  double d = 0;
  EXPECT_TRUE(into("18446744073709551615", &d));
  EXPECT_TRUE(into("-7", &d));
  EXPECT_EQ(d, -7.0);
  EXPECT_FALSE(into("abc", &d));
  bool b = false;
  for (std::string in : {"yes", "\"ON\"", "ON", "on", "Y", "true"}) {
    // Starting from the opposite value proves that the call wrote the result. Quoted words count
    // as well as plain ones.
    b = false;
    EXPECT_TRUE(into(in, &b) && b) << in;
  }
  for (std::string in : {"no", "'off'", "OFF", "N", "false"}) {
    b = true;
    EXPECT_TRUE(into(in, &b) && !b) << in;
  }
  EXPECT_FALSE(into("1", &b));
  std::string s;
  // A text target gets the spelling of the source, not the resolved number 31.
  EXPECT_TRUE(into("0x1F", &s));
  EXPECT_EQ(s, "0x1F");
  EXPECT_TRUE(into("!!binary YWI=", &s));
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(Unmarshal("!!binary Y!I=", &s).error().message, "yaml: !!binary value contains invalid base64 data");
  Duration dur{0};
  EXPECT_TRUE(into("-1.5h", &dur));
  EXPECT_EQ(dur, -std::chrono::minutes(90));
  EXPECT_TRUE(into("1m0.5s2us3µs", &dur));
  // The parts add up in nanoseconds: 60 s + 0.5 s + 2 us + 3 us = 60500005000. Both spellings of
  // the microsecond are accepted.
  EXPECT_EQ(dur.count(), 60500005000);
  EXPECT_FALSE(into("1x", &dur));
  EXPECT_FALSE(into("1.5", &dur));
}

TEST(Decode, ListsArraysAndKeys) {
  std::array<int, 2> arr{7, 8};
  // A list of the wrong length for a fixed array is an error of its own, outside the list of type
  // errors.
  EXPECT_EQ(Unmarshal("[1, 2, 3]", &arr).error().message, "yaml: invalid array: want 2 elements but got 3");
  EXPECT_TRUE(Unmarshal("[1, 2]", &arr).ok());
  EXPECT_EQ(arr, (std::array<int, 2>{1, 2}));
  arr = {7, 8};
  EXPECT_FALSE(Unmarshal("[x, 2]", &arr).ok());
  EXPECT_EQ(arr, (std::array<int, 2>{2, 8}));  // the good item moves up, the rest stays
  std::vector<int> list{5};
  EXPECT_FALSE(Unmarshal("[1, x, 3]", &list).ok());
  // The earlier 5 is gone: a vector is replaced and not appended to, and the failed item leaves no
  // gap.
  EXPECT_EQ(list, (std::vector<int>{1, 3}));

  EXPECT_EQ(decodeError("? [1, a]\n: x\n"), "yaml: invalid map key: []interface {}{1, \"a\"}");
  EXPECT_EQ(decodeError("? {a: 1}\n: x\n"), "yaml: invalid map key: map[string]interface {}{\"a\":1}");
  std::map<int, std::string> byNumber;
  EXPECT_TRUE(Unmarshal("1: a\n2: b\n", &byNumber).ok());
  EXPECT_EQ(byNumber[2], "b");
  EXPECT_EQ(Unmarshal("x: a\n", &byNumber).error().message,
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int");
}

TEST(Decode, InlineFields) {
  decodetest::Extended e;
  // The size of 2 checked below shows that entries from before the call are dropped from the
  // catch-all map.
  e.Rest["stale"] = 1;
  ASSERT_TRUE(Unmarshal("kind: k\ncity: C\nname: n\nother: 1\nmore: [x]\n", &e).ok());
  EXPECT_EQ(e.B.Kind, "k");
  ASSERT_NE(e.Where, nullptr);
  EXPECT_EQ(e.Where->City, "C");
  EXPECT_EQ(e.Name, "n");
  EXPECT_EQ(e.Rest.size(), 2u);
  EXPECT_EQ(e.Rest["other"], Value(1));
  EXPECT_EQ(e.Rest["more"], Value(List{"x"}));
}

TEST(Decode, Hooks) {
  decodetest::Hooks h;
  platform::Status st = Unmarshal("either: {a: b}\nup: abc\ns: 3\ncolour: '#ff'\n", &h);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // the first try failed with one type error that the hook took back
  auto te = TypeError::From(h.Either.first);
  ASSERT_TRUE(te.has_value());
  EXPECT_EQ(te->Errors, std::vector<std::string>{"line 1: cannot unmarshal !!map into string"});
  EXPECT_EQ(h.Either.Map, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(h.Up.V, "ABC");
  EXPECT_EQ(h.S.N, 3);
  EXPECT_EQ(h.Colour.V, 255u);

  st = Unmarshal("either: plain\n", &h);
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(h.Either.Text, "plain");
  // a type error of a hook is collected, another error ends the call as it is
  st = Unmarshal("s: x\nup: abc\n", &h);
  EXPECT_EQ(st.error().message, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64");
  EXPECT_EQ(Unmarshal("up: [1]\n", &h).error().message, "Upper needs a scalar");
  EXPECT_EQ(Unmarshal("colour: red\n", &h).error().message, "not a colour: red");
  // a null reaches no hook
  h.Up.V = "same";
  EXPECT_TRUE(Unmarshal("up: ~\n", &h).ok());
  EXPECT_EQ(h.Up.V, "same");
}

TEST(Decode, NodeDecode) {
  Node n;
  // The node tree keeps the alias as it was written; Decode resolves it later.
  ASSERT_TRUE(Unmarshal("a: &x 1\nb: [*x, 2]\n", &n).ok());
  EXPECT_EQ(n.Kind, DocumentNode);
  Value v;
  ASSERT_TRUE(n.Decode(&v).ok());
  EXPECT_EQ(v, Value(Map{{"a", 1}, {"b", List{1, 2}}}));
  std::map<std::string, int> typed;
  // The same node can be decoded again into another type. The bad entry `b` is reported while `a`
  // is still filled.
  platform::Status st = n.Decode(&typed);
  EXPECT_EQ(st.error().message, "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into int");
  EXPECT_EQ(typed["a"], 1);

  decodetest::Bad bad;
  EXPECT_EQ(Unmarshal("x: 1\n", &bad).error().message,
            "unsupported flag \"bogus\" in tag \"x,bogus\" of type decodetest.Bad");
}

TEST(Decode, DeepNesting) {
  const int depth = 10000;
  // Walks down the first child in a loop, so measuring a value nested 10000 levels deep does not
  // itself need a deep call stack.
  auto depthOf = [](const Value& v) {
    int d = 0;
    const Value* cur = &v;
    for (;;) {
      if (cur->IsList() && !cur->AsList().empty()) cur = &cur->AsList()[0];
      else if (cur->IsMap() && !cur->AsMap().empty()) cur = &cur->AsMap().begin()->second;
      else return d;
      ++d;
    }
  };
  std::string blockSeq;
  // Every `- ` on the same line opens another sequence inside the one before.
  for (int i = 0; i < depth; ++i) blockSeq += "- ";
  blockSeq += "x\n";
  const std::string inputs[] = {
      std::string(depth, '[') + std::string(depth, ']'),
      [&] {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "{a: ";
        return s + "1" + std::string(depth, '}');
      }(),
      blockSeq,
  };
  // The innermost `[]` has no child to step into, so 10000 brackets give 9999 steps. The other two
  // inputs end in a scalar, which adds the last step.
  const int want[] = {depth - 1, depth, depth};
  for (size_t k = 0; k < 3; ++k) {
    Value v;
    platform::Status st = Unmarshal(inputs[k], &v);
    ASSERT_TRUE(st.ok()) << k << ": " << st.error().message;
    EXPECT_EQ(depthOf(v), want[k]) << k;
    Node n;
    ASSERT_TRUE(Unmarshal(inputs[k], &n).ok());
  }
}

}  // namespace
}  // namespace yamlcore
