/*
 * Feeds short YAML texts to the token scanner without running the parser on top, and compares the
 * tokens with expectations written by hand. scanAll plays the parser's part: it asks for tokens,
 * takes them off the head of the queue and returns them with the parser state, so that a test can
 * read the problem and context after a failure. Tests of structure flatten the tokens to one line
 * of text through kinds, while the others look at single tokens for marks, payloads, style or
 * version numbers. Several cases sit right at a limit, with one input that just passes and one
 * that just fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yamlcore/scanner_internal.h"

namespace {

using namespace yamlcore;

struct Scan {
  // Cleared when a fetch fails; the tokens taken before the failure stay in the list.
  bool ok = true;
  std::vector<yaml_token_t> tokens;
  // Kept after the scan because problem, context and the collected comments live here and not in
  // the tokens.
  yaml_parser_t parser;
};

// Takes tokens as the parser does, up to STREAM-END or the first failure.
Scan scanAll(const std::string& input) {
  Scan s;
  yaml_parser_initialize(s.parser);
  yaml_parser_set_input_string(s.parser, input);
  yaml_parser_t& p = s.parser;
  for (;;) {
    // A fetch may have to read well past the head token before it can be handed out: a scalar
    // might still turn out to be a key, and then KEY has to go in front of it.
    if (!p.token_available && !yaml_parser_fetch_more_tokens(p)) {
      s.ok = false;
      return s;
    }
    // Copied before the head moves on, so the result does not depend on what later fetches do to
    // the queue.
    yaml_token_t t = p.tokens[p.tokens_head];
    // Makes the next turn fetch again. Left set, the loop would walk the head past the tokens that
    // are ready.
    p.token_available = false;
    // Has to move in step with tokens_head. As in libyaml, a possible simple key is remembered by
    // its token number in the whole stream, and tokens_parsed turns that number back into a place
    // in the queue when KEY is inserted.
    p.tokens_parsed++;
    p.tokens_head++;
    s.tokens.push_back(t);
    if (t.typ == yaml_STREAM_END_TOKEN) return s;
  }
}

// Indexed by the enum's value, so the 22 names must stand in the order of yaml_token_type_t; a
// token type added in the middle of the enum needs its name at the same place here.
const char* kindName(yaml_token_type_t t) {
  static const char* const names[] = {"NONE", "STREAM-START", "STREAM-END", "VERSION", "TAG-DIRECTIVE", "DOC-START",
                                      "DOC-END", "BSS", "BMS", "BE", "[", "]", "{", "}", "-", ",", "KEY", "VALUE",
                                      "ALIAS", "ANCHOR", "TAG", "SCALAR"};
  return names[t];
}

// Scalars alone show their text; anchors, aliases and tags appear as bare kinds, which is why
// their payloads have a test of their own. "- 1" becomes "STREAM-START BSS - SCALAR(1) BE
// STREAM-END".
std::string kinds(const Scan& s) {
  std::string out;
  for (const auto& t : s.tokens) {
    if (!out.empty()) out += " ";
    out += kindName(t.typ);
    if (t.typ == yaml_SCALAR_TOKEN) out += "(" + t.value + ")";
  }
  return out;
}

TEST(Scanner, TokenStreams) {
  struct Case {
    std::string input, want;
  };
  // Most inputs come in pairs that differ in one character: "-1" is a scalar and "- 1" an entry,
  // "?x" is a scalar in block context but a key indicator plus "x" inside brackets. A byte order
  // mark is dropped at the start of the stream and after the "---" line, and kept as content
  // inside a line. The literals are split after \xBF because a following "a" or "b" would be read
  // as more digits of the hex escape.
  const Case cases[] = {
      {"a: 1", "STREAM-START BMS KEY SCALAR(a) VALUE SCALAR(1) BE STREAM-END"},
      {"- a\n- b\n", "STREAM-START BSS - SCALAR(a) - SCALAR(b) BE STREAM-END"},
      {"[a, b]", "STREAM-START [ SCALAR(a) , SCALAR(b) ] STREAM-END"},
      {"-1", "STREAM-START SCALAR(-1) STREAM-END"},
      {"- 1", "STREAM-START BSS - SCALAR(1) BE STREAM-END"},
      {"?x", "STREAM-START SCALAR(?x) STREAM-END"},
      {":x", "STREAM-START SCALAR(:x) STREAM-END"},
      {"[?x]", "STREAM-START [ KEY SCALAR(x) ] STREAM-END"},
      {"a:\tb", "STREAM-START BMS KEY SCALAR(a) VALUE SCALAR(b) BE STREAM-END"},
      {"a:b", "STREAM-START SCALAR(a:b) STREAM-END"},
      {"[a:b]", "STREAM-START [ SCALAR(a:b) ] STREAM-END"},
      {"a#b", "STREAM-START SCALAR(a#b) STREAM-END"},
      {"--- x\n...\n", "STREAM-START DOC-START SCALAR(x) DOC-END STREAM-END"},
      {"\xEF\xBB\xBF" "a\n---\n\xEF\xBB\xBF" "b", "STREAM-START SCALAR(a) DOC-START SCALAR(b) STREAM-END"},
      {"a \xEF\xBB\xBF" "b", "STREAM-START SCALAR(a \xEF\xBB\xBF" "b) STREAM-END"},
  };
  for (const auto& c : cases) {
    Scan s = scanAll(c.input);
    ASSERT_TRUE(s.ok) << c.input << ": " << s.parser.problem;
    EXPECT_EQ(kinds(s), c.want) << c.input;
  }
}

TEST(Scanner, SimpleKeyMarks) {
  Scan s = scanAll("x: {a: 1}\nkey: v");
  ASSERT_TRUE(s.ok);
  // BLOCK-MAPPING-START and KEY are placed at the key's own mark.
  EXPECT_EQ(s.tokens[1].typ, yaml_BLOCK_MAPPING_START_TOKEN);
  // The mapping starts where its first key does, at index 0, although the scanner learns of it at
  // the ':' one character later.
  EXPECT_EQ(s.tokens[1].start_mark.index, 0);
  // The second key is looked up by value, as its position depends on how many tokens the flow
  // mapping before it yields.
  auto key = std::find_if(s.tokens.begin(), s.tokens.end(),
                          [](const yaml_token_t& t) { return t.typ == yaml_SCALAR_TOKEN && t.value == "key"; });
  ASSERT_NE(key, s.tokens.end());
  // Stepping back one is valid here: STREAM-START precedes any scalar.
  EXPECT_EQ((key - 1)->typ, yaml_KEY_TOKEN);
  // Lines and columns count from zero, so the second line is 1.
  EXPECT_EQ((key - 1)->start_mark.line, 1);
  EXPECT_EQ((key - 1)->start_mark.column, 0);
}

TEST(Scanner, SimpleKeyLength) {
  std::string key1024(1023, 'k');  // with the blank, ':' stands 1024 characters after the start
  Scan ok = scanAll(key1024 + " : v");
  ASSERT_TRUE(ok.ok) << ok.parser.problem;
  EXPECT_EQ(ok.tokens[1].typ, yaml_BLOCK_MAPPING_START_TOKEN);
  // One more blank puts ':' 1025 characters after the key's start. The key has expired by then,
  // and the error is raised at the ':', which finds no key to belong to in block context.
  Scan stale = scanAll(key1024 + "  : v");
  ASSERT_FALSE(stale.ok);
  EXPECT_EQ(stale.parser.problem, "mapping values are not allowed in this context");
}

TEST(Scanner, SimpleKeyOfAFlowKeyAcrossNestedLevels) {
  // "{[[...ab...]]: v}": the key saved for the first "[" stays possible while
  // the levels inside it open and close, until 1024 characters have passed.
  struct Case {
    size_t depth;
    bool key;
  };
  // The key starts at the first "[", and ':' follows 2 * depth + 2 characters later: 1024 for
  // depth 511, which still counts, and 1026 for 512, which does not.
  const Case cases[] = {{1, true}, {400, true}, {511, true}, {512, false}, {3000, false}};
  for (const auto& c : cases) {
    Scan s = scanAll("{" + std::string(c.depth, '[') + "ab" + std::string(c.depth, ']') + ": v}");
    // The scan succeeds for the expired keys too: inside a flow collection a ':' without a key
    // still gives a VALUE token, unlike in block context.
    ASSERT_TRUE(s.ok) << c.depth << ": " << s.parser.problem;
    ASSERT_GT(s.tokens.size(), 3u);
    // Index 2 follows STREAM-START and "{": it holds KEY when the key was kept, otherwise the
    // first "[".
    EXPECT_EQ(s.tokens[2].typ == yaml_KEY_TOKEN, c.key) << c.depth;
    size_t keys = 0;
    for (const auto& t : s.tokens) keys += t.typ == yaml_KEY_TOKEN;
    // Counting over the whole stream also catches a KEY put before one of the inner brackets or
    // before "ab".
    EXPECT_EQ(keys, c.key ? 1u : 0u) << c.depth;
  }
}

TEST(Scanner, TokenPayloads) {
  struct Case {
    std::string input;
    yaml_token_type_t typ;
    std::string value, suffix, prefix;
  };
  // For a tag, value is the handle and suffix the rest with %XX decoded; a verbatim tag has an
  // empty handle, and the lone "!" arrives as a suffix. In "[!t, b]" the comma is part of the tag.
  // A %TAG directive puts its handle in value and its target in prefix, and anchors and aliases
  // give their name without the sign.
  const Case cases[] = {
      {"!!str x", yaml_TAG_TOKEN, "!!", "str", ""},
      {"!local x", yaml_TAG_TOKEN, "!", "local", ""},
      {"!e!tail x", yaml_TAG_TOKEN, "!e!", "tail", ""},
      {"! x", yaml_TAG_TOKEN, "", "!", ""},
      {"!<verbatim> x", yaml_TAG_TOKEN, "", "verbatim", ""},
      {"!a%C3%A9 x", yaml_TAG_TOKEN, "!", "a\xC3\xA9", ""},
      {"[!t, b]", yaml_TAG_TOKEN, "!", "t,", ""},
      {"&a1 x", yaml_ANCHOR_TOKEN, "a1", "", ""},
      {"[*a1]", yaml_ALIAS_TOKEN, "a1", "", ""},
      {"%TAG !e! prefix:\n--- x", yaml_TAG_DIRECTIVE_TOKEN, "!e!", "", "prefix:"},
      {"%TAG ! %C3%A9\n--- x", yaml_TAG_DIRECTIVE_TOKEN, "!", "", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    Scan s = scanAll(c.input);
    ASSERT_TRUE(s.ok) << c.input << ": " << s.parser.problem;
    auto it = std::find_if(s.tokens.begin(), s.tokens.end(), [&](const yaml_token_t& t) { return t.typ == c.typ; });
    ASSERT_NE(it, s.tokens.end()) << c.input;
    EXPECT_EQ(it->value, c.value) << c.input;
    EXPECT_EQ(it->suffix, c.suffix) << c.input;
    EXPECT_EQ(it->prefix, c.prefix) << c.input;
  }
}

TEST(Scanner, VersionDirective) {
  // The scanner reports the numbers without judging them: 1.2 passes here, though the decode tests
  // list it as an incompatible document.
  for (const std::string input : {"%YAML 1.2\n---", "%YAML 1.2 # note\n---"}) {
    Scan s = scanAll(input);
    ASSERT_TRUE(s.ok) << s.parser.problem;
    ASSERT_EQ(s.tokens[1].typ, yaml_VERSION_DIRECTIVE_TOKEN);
    EXPECT_EQ(s.tokens[1].major, 1);
    EXPECT_EQ(s.tokens[1].minor, 2);
    // The note behind the directive must not end up as a line comment. The empty check comes first
    // because back() needs an element.
    EXPECT_TRUE(s.parser.comments.empty() || s.parser.comments.back().line.empty());
  }
}

TEST(Scanner, ScalarValues) {
  struct Case {
    std::string input;
    std::string value;
    yaml_scalar_style_t style;
  };
  // Line folding turns one break into a blank and n breaks into n - 1, so "a\n\n\nb" gives
  // "a\n\nb"; a more indented line in a folded block keeps its breaks. After '|', '-' drops the
  // final breaks, '+' keeps them all and no sign keeps one. The case with all short escapes passes
  // its length, 14, because its text starts with a NUL that would otherwise end the string; its
  // two tabs come from \t and from a backslash before a real tab.
  const Case cases[] = {
      {"key: |\n  a\n  b\n\n\n", "a\nb\n", yaml_LITERAL_SCALAR_STYLE},
      {"key: |-\n  a\n  b\n\n\n", "a\nb", yaml_LITERAL_SCALAR_STYLE},
      {"key: |+\n  a\n  b\n\n\n", "a\nb\n\n\n", yaml_LITERAL_SCALAR_STYLE},
      {"key: >\n  a\n  b\n\n  c\n", "a b\nc\n", yaml_FOLDED_SCALAR_STYLE},
      {"key: >\n  a\n   b\n  c\n", "a\n b\nc\n", yaml_FOLDED_SCALAR_STYLE},
      {"key: |2\n    a\n", "  a\n", yaml_LITERAL_SCALAR_STYLE},
      {"key: |\n\n  a\n", "\na\n", yaml_LITERAL_SCALAR_STYLE},
      {"'it''s'", "it's", yaml_SINGLE_QUOTED_SCALAR_STYLE},
      {"'a\n  b'", "a b", yaml_SINGLE_QUOTED_SCALAR_STYLE},
      {"'a\n\n  b'", "a\nb", yaml_SINGLE_QUOTED_SCALAR_STYLE},
      {"'a\\\"b'", "a\\\"b", yaml_SINGLE_QUOTED_SCALAR_STYLE},
      {"\"\\x41\\u00e9\\U0001F600\"", "A\xC3\xA9\xF0\x9F\x98\x80", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"a\\\n   b\"", "ab", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"a  \"", "a  ", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ \\\"\\'\\\\\"", std::string("\0\a\b\t\t\n\v\f\r\x1B \"'\\", 14),
       yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"\\N\\_\\L\\P\"", "\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      // Mended: "\/" and escaped surrogate pairs.
      {"\"a\\/b\"", "a/b", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"\"\\ud83d\\ude00x\"", "\xF0\x9F\x98\x80x", yaml_DOUBLE_QUOTED_SCALAR_STYLE},
      {"a b  \n", "a b", yaml_PLAIN_SCALAR_STYLE},
      {"k: a\n  b", "a b", yaml_PLAIN_SCALAR_STYLE},
      {"a\n\n\nb", "a\n\nb", yaml_PLAIN_SCALAR_STYLE},
  };
  for (const auto& c : cases) {
    Scan s = scanAll(c.input);
    ASSERT_TRUE(s.ok) << c.input << ": " << s.parser.problem;
    // The last scalar is the one under test: in inputs such as "key: |" the key is a scalar token
    // as well.
    const yaml_token_t* last = nullptr;
    for (const auto& t : s.tokens)
      if (t.typ == yaml_SCALAR_TOKEN) last = &t;
    ASSERT_NE(last, nullptr) << c.input;
    EXPECT_EQ(last->value, c.value) << c.input;
    EXPECT_EQ(last->style, c.style) << c.input;
  }
}

TEST(Scanner, PlainScalarEndsAfterLastCharacter) {
  Scan s = scanAll("a b  \n");
  ASSERT_TRUE(s.ok);
  // The blanks after "b" are read before the scanner knows that the scalar is over, yet the end
  // mark stays just behind the last character: "a b" covers 0 to 2, so it ends at 3.
  EXPECT_EQ(s.tokens[1].end_mark.index, 3);
  EXPECT_EQ(s.tokens[1].end_mark.column, 3);
}

TEST(Scanner, DepthLimits) {
  // 10000 levels are accepted and 10001 refused. The context tells whether flow nesting or block
  // indentation hit the limit, since the problem text is the same.
  Scan flow = scanAll(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_TRUE(flow.ok) << flow.parser.problem;
  Scan tooDeep = scanAll(std::string(10001, '[') + std::string(10001, ']'));
  ASSERT_FALSE(tooDeep.ok);
  EXPECT_EQ(tooDeep.parser.problem, "exceeded max depth of 10000");
  EXPECT_EQ(tooDeep.parser.context, "while increasing flow level");

  std::string block;
  // Each "- " on the same line opens a further block sequence two columns to the right, so no line
  // breaks are needed to nest.
  for (int i = 0; i < 10000; i++) block += "- ";
  Scan nested = scanAll(block + "x");
  ASSERT_TRUE(nested.ok) << nested.parser.problem;
  Scan nestedTooDeep = scanAll(block + "- x");
  ASSERT_FALSE(nestedTooDeep.ok);
  EXPECT_EQ(nestedTooDeep.parser.problem, "exceeded max depth of 10000");
  EXPECT_EQ(nestedTooDeep.parser.context, "while increasing indent level");
}

}  // namespace
