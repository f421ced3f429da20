#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "yamlcore/value.h"
#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// Lengths on both sides of what a text holds in place, and bytes a C
// string would stop at.
std::vector<std::string> texts() {
  return {"",
          "a",
          std::string(14, 'k'),
          std::string(15, 'l'),
          std::string(21, 'b'),
          std::string(22, 'c'),
          std::string(23, 'd'),
          std::string(300, 'e'),
          std::string("nul\0inside", 10),
          std::string("long text with a nul\0 in it, past the room", 43)};
}

TEST(TextCell, ValuesAndKeysHoldEveryLength) {
  for (const std::string& s : texts()) {
    SCOPED_TRACE(s.size());
    Value original(s);
    Key key(s, true);
    Value copy = original;
    Key keyCopy = key;
    {
      // The copies outlive what they were copied from.
      Value gone(s);
      copy = gone;
      Key goneKey(s);
      keyCopy = goneKey;
      keyCopy.MarkPlain();
    }
    EXPECT_EQ(copy.AsString(), s);
    EXPECT_EQ(keyCopy.view(), s);
    EXPECT_EQ(key.view(), s);
    EXPECT_EQ(key.size(), s.size());
    EXPECT_TRUE(key.Plain());
    EXPECT_EQ(copy, original);
    EXPECT_EQ(Value(key).AsString(), s);  // a key's text as a value

    // A value moved from is the empty text; one moved into holds the text,
    // whatever it held before.
    Value moved(std::move(copy));
    EXPECT_TRUE(copy.IsString());
    EXPECT_EQ(copy.AsString(), "");
    Value into(std::string(40, 'z'));
    into = std::move(moved);
    EXPECT_EQ(into.AsString(), s);
    into = Value("short");
    EXPECT_EQ(into.AsString(), "short");
    Value& self = into;
    into = self;
    EXPECT_EQ(into.AsString(), "short");

    Key movedKey(std::move(keyCopy));
    EXPECT_EQ(movedKey.view(), s);
    EXPECT_TRUE(movedKey.Plain());
    EXPECT_TRUE(keyCopy.empty());
    Key other("x");
    other = movedKey;
    EXPECT_EQ(other.view(), s);
    EXPECT_TRUE(other.Plain());
  }
}

TEST(TextCell, PlainMarksGoWithTheText) {
  Value v(std::string(30, 'p'));
  v.MarkPlain();
  Value copy = v;
  EXPECT_TRUE(copy.Plain());
  Value moved(std::move(v));
  EXPECT_TRUE(moved.Plain());
  EXPECT_FALSE(v.Plain());
  Value number(7);
  number.MarkPlain();
  EXPECT_FALSE(number.Plain());
  EXPECT_FALSE(Key("k").Plain());
}

TEST(TextCell, NumbersTimesAndTheirSpellings) {
  Value n(12);
  n.SetSpelling("012");
  Value copy = n;
  n = Value(1.5);
  ASSERT_NE(copy.Spelling(), nullptr);
  EXPECT_EQ(*copy.Spelling(), "012");
  EXPECT_EQ(copy.AsInt(), 12);
  EXPECT_EQ(n.Spelling(), nullptr);
  EXPECT_EQ(n.AsFloat(), 1.5);
  EXPECT_EQ(Value(uint64_t(1) << 63).AsUint(), uint64_t(1) << 63);

  const Time t = Time::FromCivil(2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600, false);
  Value tv(t);
  Value tc = tv;
  EXPECT_EQ(tc.AsTime(), t);
  EXPECT_FALSE(tc.AsTime().UTC);
  EXPECT_TRUE(Value(Time::FromCivil(2001, 1, 1, 0, 0, 0, 0, 0, true)).AsTime().UTC);
}

// Long texts come from the document's own memory, but for those longer
// than a page of it: each goes when its last holder does, on any thread.
TEST(TextCell, TextsOfADocumentOutliveIt) {
  const std::string longText(64, 'L'), pageLong(5000, 'P');
  Value key, value, shortOne, huge;
  {
    Value doc;
    ASSERT_TRUE(Unmarshal("a: " + longText + "\nb: short\n" + longText + ": x\nc: " + pageLong + "\n", &doc).ok());
    value = doc.AsMap().at("a");
    shortOne = doc.AsMap().at("b");
    key = Value(doc.AsMap().find(longText)->first);
    huge = doc.AsMap().at("c");
  }
  EXPECT_EQ(value.AsString(), longText);
  EXPECT_EQ(shortOne.AsString(), "short");
  EXPECT_EQ(key.AsString(), longText);
  EXPECT_EQ(huge.AsString(), pageLong);

  // Copies made and dropped on several threads at once, the document gone.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&value] {
      for (int i = 0; i < 2000; ++i) {
        Value copy = value;
        Key k(copy.AsString());
        Key keyCopy = k;
        ASSERT_EQ(keyCopy.size(), 64u);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(value.AsString(), longText);
}

}  // namespace
}  // namespace yamlcore
