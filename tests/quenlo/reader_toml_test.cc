// Characters the TOML library cannot class as white space or not: refused
// where it would ask, read as they stand in strings and comments.
#include <gtest/gtest.h>

#include <string>

#include "quenlo/readers.h"

namespace {

using quenlo::Value;

TEST(TomlCharacters, RefusedWhereWhiteSpaceMayStand) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"k = \xC3\xA9\n", "toml: line 1: character U+00E9 not allowed here"},
      {"\xC3\xA9 = 1\n", "toml: line 1: character U+00E9 not allowed here"},
      {"k = 1\xC3\xA9\n", "toml: line 1: character U+00E9 not allowed here"},
      {"k = 1\n\"q\"\xCD\xA1 = 2\n", "toml: line 2: character U+0361 not allowed here"},
      {"k = \"a\" \xEF\xBB\xBB\n", "toml: line 1: character U+FEFB not allowed here"},
      // quotes inside a bare value do not open a string
      {"k = 1979\"\xC3\xA9\"\n", "toml: line 1: character U+00E9 not allowed here"},
      {"[t.\xE2\xB1\xA0]\n", "toml: line 1: character U+2C60 not allowed here"},
      {"k = [1,\n  \xC3\xA9]\n", "toml: line 2: character U+00E9 not allowed here"},
      {"k = {a = 1, \xC3\xA9 = 2}\n", "toml: line 1: character U+00E9 not allowed here"},
      // after a backslash in a multi-line basic string, and the white space
      // and line ends it skips
      {"k = \"\"\"a\\\xC3\xA9\"\"\"\n", "toml: line 1: character U+00E9 not allowed here"},
      {"k = \"\"\"a\\\n\n   \xEF\xBB\xBB\"\"\"\n", "toml: line 3: character U+FEFB not allowed here"},
      {"k = \"\"\"a\\ \n \xC2\xA0\xCD\xA1\"\"\"\n", "toml: line 2: character U+0361 not allowed here"},
      // a string closed by five quotes ends there
      {"k = \"\"\"a\"\"\"\"\"\xC3\xA9\n", "toml: line 1: character U+00E9 not allowed here"},
  };
  for (const auto& c : cases) {
    auto got = quenlo::parseTOML(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

TEST(TomlCharacters, ReadInStringsAndComments) {
  struct Case {
    const char* text;
    const char* key;
    Value value;
  } cases[] = {
      {"k = \"\xC3\xA9\"\n", "k", Value("\xC3\xA9")},
      {"\"\xC3\xA9\" = 1\n", "\xC3\xA9", Value::Int64(1)},
      {"k = '\xCD\xA1\xEF\xBB\xBB'\n", "k", Value("\xCD\xA1\xEF\xBB\xBB")},
      {"# \xC3\xA9\nk = 1 # \xEF\xBB\xBB\n", "k", Value::Int64(1)},
      {"k = \"a\\\"\xC3\xA9\"\n", "k", Value("a\"\xC3\xA9")},
      {"k = \"\"\"\xC3\xA9\n\xCD\xA1\"\"\"\n", "k", Value("\xC3\xA9\n\xCD\xA1")},
      {"k = \"\"\"a\\\n  \"\xC3\xA9\" \"\"\"\n", "k", Value("a\"\xC3\xA9\" ")},
      {"k = '''\\\xC3\xA9'''\n", "k", Value("\\\xC3\xA9")},
      {"k = \"\"\"x\"\"\"\"\n# \xC3\xA9\n", "k", Value("x\"")},
      {"\xEF\xBB\xBFk = \"\xC3\xA9\"\n", "k", Value("\xC3\xA9")},
      {"d = 1979-05-27 07:32:00Z\nk = \"\xC3\xA9\"\n", "k", Value("\xC3\xA9")},
      {"k = [\n  \"\xC3\xA9\", # \xC3\xA9\n  {x = '\xC3\xA9'},\n]\n", "k",
       Value(Value::List{Value("\xC3\xA9"), Value(Value::Map{{"x", Value("\xC3\xA9")}})})},
      {"[t.\"\xC3\xA9\"]\nk = \"\xC3\xA9\"\n", "t",
       Value(Value::Map{{"\xC3\xA9", Value(Value::Map{{"k", Value("\xC3\xA9")}})}})},
  };
  for (const auto& c : cases) {
    auto got = quenlo::parseTOML(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    auto it = got->find(c.key);
    ASSERT_NE(it, got->end()) << c.text;
    EXPECT_EQ(it->second, c.value) << c.text;
  }
}

}  // namespace
