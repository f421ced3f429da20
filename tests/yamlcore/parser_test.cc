/*
 * Runs short YAML texts through the parser and compares what comes out: events, marks, tags,
 * comments and error reports. parseAll drives a parser from start to end and returns it together
 * with the events it gave, so a test can read the error fields or call the parser again
 * afterwards. kinds turns the event list into one string for whole-stream comparison, while
 * findScalar and findEvent pick out a single event to look at closely. Most tests are tables of
 * inputs and expected results run in a loop, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yamlcore/yamlh.h"

namespace {

using namespace yamlcore;

// Result of one full run. When ok is false, events still holds what came before the failure, and
// the error, problem, context and problem_mark fields of parser describe it.
struct Parse {
  bool ok = true;
  std::vector<yaml_event_t> events;
  yaml_parser_t parser;
};

// Pulls events until the parser either fails or gives yaml_NO_EVENT, which it does once the stream
// end has been handed out. These are the only two ways out of the loop.
Parse parseAll(const std::string& input) {
  Parse r;
  yaml_parser_initialize(r.parser);
  yaml_parser_set_input_string(r.parser, input);
  for (;;) {
    // Declared inside the loop so that each call starts from a fresh event; the previous one has
    // been moved from.
    yaml_event_t e;
    if (!yaml_parser_parse(r.parser, e)) {
      r.ok = false;
      return r;
    }
    // Tested before the push, so the empty event is never stored and a successful run ends with
    // the stream end event.
    if (e.typ == yaml_NO_EVENT) return r;
    r.events.push_back(std::move(e));
  }
}

// Returns the first scalar with this text, be it a key or a value, or null when there is none. The
// pointer leads into p.events, so p must outlive it; inputs need distinct scalar texts for the
// match to be the intended one.
const yaml_event_t* findScalar(const Parse& p, const std::string& value) {
  for (const auto& e : p.events)
    if (e.typ == yaml_SCALAR_EVENT && e.value == value) return &e;
  return nullptr;
}

// Gives the first event of the kind, under the same lifetime rule as findScalar, and null when the
// kind does not occur.
const yaml_event_t* findEvent(const Parse& p, yaml_event_type_t typ) {
  for (const auto& e : p.events)
    if (e.typ == typ) return &e;
  return nullptr;
}

// Joins the event names with commas and adds the text of scalars in parentheses, so an empty node
// shows up as scalar(). Tags, anchors, styles and marks are left out and need checks of their own.
std::string kinds(const Parse& p) {
  std::string out;
  for (const auto& e : p.events) {
    // The separator goes in front of every entry but the first, which leaves no trailing comma to
    // allow for in the expected strings.
    if (!out.empty()) out += ",";
    out += String(e.typ);
    if (e.typ == yaml_SCALAR_EVENT) out += "(" + e.value + ")";
  }
  return out;
}

TEST(Parser, BlockMapping) {
  Parse p = parseAll("a: 1");
  // Stops the test here on failure, because the indexed accesses below need all eight events.
  ASSERT_TRUE(p.ok) << p.parser.problem;
  EXPECT_EQ(kinds(p),
            "stream start,document start,mapping start,scalar(a),scalar(1),mapping end,document end,stream end");
  // The input has neither --- nor an end marker, yet only the document end is expected to be
  // implicit; the document start is expected to report false.
  EXPECT_FALSE(p.events[1].implicit);
  EXPECT_EQ(p.events[2].style, yaml_BLOCK_MAPPING_STYLE);
  EXPECT_TRUE(p.events[2].implicit);
  EXPECT_TRUE(p.events[3].implicit);
  EXPECT_EQ(p.events[4].style, yaml_PLAIN_SCALAR_STYLE);
  EXPECT_TRUE(p.events[6].implicit);
  // The encoding travels on the stream start event; input with no byte-order mark is taken as
  // UTF-8.
  EXPECT_EQ(p.events[0].encoding, yaml_UTF8_ENCODING);
  // After the stream end every call gives the empty event.
  yaml_event_t e;
  EXPECT_TRUE(yaml_parser_parse(p.parser, e));
  EXPECT_EQ(e.typ, yaml_NO_EVENT);
}

// Compares the whole event sequence of each input, so an extra, lost or misplaced event fails the
// row even if all the scalars are right.
TEST(Parser, EventShapes) {
  struct Case {
    std::string input, want;
  };
  // A node that is left out still gives an event: the bare dash in the second sequence item and
  // the missing value of a in {a, b: c} both become scalar(). A pair written directly in a flow
  // sequence, as in [a: 1], gets a mapping of its own around it. A trailing comma adds no entry,
  // and input with nothing but a line break gives no document at all.
  const Case cases[] = {
      {"\n", "stream start,stream end"},
      {"---\n...\n", "stream start,document start,scalar(),document end,stream end"},
      {"- a\n-\n- b", "stream start,document start,sequence start,scalar(a),scalar(),scalar(b),sequence end,"
                      "document end,stream end"},
      {"key:\n- a\n- b\n", "stream start,document start,mapping start,scalar(key),sequence start,scalar(a),"
                           "scalar(b),sequence end,mapping end,document end,stream end"},
      {"[a: 1]", "stream start,document start,sequence start,mapping start,scalar(a),scalar(1),mapping end,"
                 "sequence end,document end,stream end"},
      {"[? : b]", "stream start,document start,sequence start,mapping start,scalar(),scalar(b),mapping end,"
                  "sequence end,document end,stream end"},
      {"[?]", "stream start,document start,sequence start,mapping start,scalar(),scalar(),mapping end,"
              "sequence end,document end,stream end"},
      {"{a, b: c}", "stream start,document start,mapping start,scalar(a),scalar(),scalar(b),scalar(c),"
                    "mapping end,document end,stream end"},
      {"[a,]", "stream start,document start,sequence start,scalar(a),sequence end,document end,stream end"},
      {"{a: 1,}", "stream start,document start,mapping start,scalar(a),scalar(1),mapping end,document end,"
                  "stream end"},
      {"a: &x", "stream start,document start,mapping start,scalar(a),scalar(),mapping end,document end,"
                "stream end"},
      {"--- a\n--- b\n", "stream start,document start,scalar(a),document end,document start,scalar(b),"
                         "document end,stream end"},
  };
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    // A row that does not parse ends the whole test, whereas a wrong sequence below is reported
    // and the loop goes on.
    ASSERT_TRUE(p.ok) << c.input << ": " << p.parser.problem;
    EXPECT_EQ(kinds(p), c.want) << c.input;
  }
}

// Checks the positions of events that have little or no text of their own. Marks count lines and
// columns from zero, and the end mark lies just past the last character.
TEST(Parser, MarksOfImpliedEvents) {
  Parse doc = parseAll("---\n...\n");
  ASSERT_TRUE(doc.ok);
  // The document start covers the three characters of ---, so it runs from index 0 to 3.
  EXPECT_EQ(doc.events[1].start_mark.index, 0);
  EXPECT_EQ(doc.events[1].end_mark.index, 3);
  // Here the end of the document is written out as ... and so is not implicit, unlike in
  // BlockMapping.
  EXPECT_FALSE(doc.events[3].implicit);

  Parse seq = parseAll("- a\n-\n- b");
  ASSERT_TRUE(seq.ok);
  const yaml_event_t& empty = seq.events[4];
  EXPECT_EQ(empty.value, "");
  EXPECT_EQ(empty.start_mark.line, 1);
  EXPECT_EQ(empty.start_mark.column, 1);

  Parse indentless = parseAll("key:\n- a\nnext: 1\n");
  ASSERT_TRUE(indentless.ok);
  const yaml_event_t* end = findEvent(indentless, yaml_SEQUENCE_END_EVENT);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->start_mark.line, 2);
  EXPECT_EQ(end->start_mark.column, 0);
  EXPECT_EQ(end->start_mark.index, end->end_mark.index);

  Parse anchored = parseAll("a: &x");
  ASSERT_TRUE(anchored.ok);
  // An anchor with no node after it is kept on the empty scalar that stands in for the value.
  EXPECT_EQ(anchored.events[4].anchor, "x");
}

// Checks how tags are expanded through their handles and what the document start event carries
// from the directives.
TEST(Parser, TagsAndDirectives) {
  struct Case {
    std::string input;
    std::string tag;
    // No row sets both flags: a lone ! sets implicit, a quoted scalar without a tag sets
    // quoted_implicit, and a full tag sets neither.
    bool implicit, quoted_implicit;
  };
  // The handle is replaced by its prefix and the rest is appended: with !! redefined as !my-, the
  // tag !!x becomes !my-x. A tag in angle brackets is taken as written, and !Ref keeps its leading
  // ! because the primary handle stands for itself.
  const Case cases[] = {
      {"!!str a", "tag:yaml.org,2002:str", false, false},
      {"! a", "!", true, false},
      {"!<x> a", "x", false, false},
      {"!Ref a", "!Ref", false, false},
      {"'a'", "", false, true},
      {"%TAG !! !my-\n--- !!x a", "!my-x", false, false},
      {"%TAG !e! tag:example.com,2000:\n--- !e!x a", "tag:example.com,2000:x", false, false},
  };
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    ASSERT_TRUE(p.ok) << c.input << ": " << p.parser.problem;
    const yaml_event_t* s = findScalar(p, "a");
    // findScalar gives null if the scalar is not there, so this must stop the test before s is
    // used.
    ASSERT_NE(s, nullptr) << c.input;
    EXPECT_EQ(s->tag, c.tag) << c.input;
    EXPECT_EQ(s->implicit, c.implicit) << c.input;
    EXPECT_EQ(s->quoted_implicit, c.quoted_implicit) << c.input;
  }

  // The version has to be 1.1 here, since ErrorTexts expects a document that declares 1.2 to be
  // refused.
  Parse v = parseAll("%YAML 1.1\n%TAG !e! x:\n---\na");
  ASSERT_TRUE(v.ok) << v.parser.problem;
  // Both this check and the one on the size below guard the accesses that follow them.
  ASSERT_TRUE(v.events[1].version_directive.has_value());
  EXPECT_EQ(v.events[1].version_directive->major, 1);
  EXPECT_EQ(v.events[1].version_directive->minor, 1);
  ASSERT_EQ(v.events[1].tag_directives.size(), 1u);
  EXPECT_EQ(v.events[1].tag_directives[0].handle, "!e!");
  // The document starts at its first directive, not at the --- two lines further down.
  EXPECT_EQ(v.events[1].start_mark.index, 0);

  // Directives hold for their own document only.
  Parse two = parseAll("%TAG !e! x:\n--- !e!a 1\n--- !e!b 2\n");
  // The first document resolves !e!a, but the second --- opens a document with no %TAG line, so
  // !e!b has no handle to look up. One bad document fails the whole run.
  ASSERT_FALSE(two.ok);
  EXPECT_EQ(two.parser.problem, "found undefined tag handle");
}

TEST(Parser, EventNames) {
  EXPECT_EQ(String(yaml_SCALAR_EVENT), "scalar");
  EXPECT_EQ(String(yaml_TAIL_COMMENT_EVENT), "tail comment");
  EXPECT_EQ(String(yaml_NO_EVENT), "none");
  // A number with no name still gives a readable text that contains it, negative numbers included.
  EXPECT_EQ(String(static_cast<yaml_event_type_t>(12)), "unknown event 12");
  EXPECT_EQ(String(static_cast<yaml_event_type_t>(-1)), "unknown event -1");
}

// Errors: kind, problem, context, and the zero-based line and column of the
// problem mark.
TEST(Parser, ErrorTexts) {
  struct Case {
    std::string input;
    // Tells which stage refused the input: the reader for bytes that do not decode, the scanner
    // for characters that form no valid token, the parser for tokens in an order the grammar does
    // not allow.
    yaml_error_type_t error;
    std::string problem, context;
    int64_t line, column;
  };
  const Case cases[] = {
      {"a: b: c", yaml_SCANNER_ERROR, "mapping values are not allowed in this context", "", 0, 4},
      {"@x", yaml_SCANNER_ERROR, "found character that cannot start any token", "while scanning for the next token", 0,
       0},
      {"`x", yaml_SCANNER_ERROR, "found character that cannot start any token", "while scanning for the next token", 0,
       0},
      {"[|]", yaml_SCANNER_ERROR, "found character that cannot start any token", "while scanning for the next token",
       0, 1},
      {"\tkey: v", yaml_SCANNER_ERROR, "found character that cannot start any token",
       "while scanning for the next token", 0, 0},
      {"-\tb", yaml_SCANNER_ERROR, "found character that cannot start any token", "while scanning for the next token",
       0, 1},
      {"'a' - b", yaml_SCANNER_ERROR, "block sequence entries are not allowed in this context", "", 0, 4},
      {"a: 1\nb\nc: 2", yaml_SCANNER_ERROR, "could not find expected ':'", "while scanning a simple key", 2, 0},
      {"key\n: x", yaml_PARSER_ERROR, "did not find expected <document start>", "", 1, 0},
      {"%YAML 1.2.3", yaml_SCANNER_ERROR, "did not find expected comment or line break", "while scanning a directive",
       0, 9},
      {"%YAML 123.1", yaml_SCANNER_ERROR, "found extremely long version number", "while scanning a %YAML directive", 0,
       8},
      {"%YAML 1", yaml_SCANNER_ERROR, "did not find expected digit or '.' character",
       "while scanning a %YAML directive", 0, 7},
      {"%YAML x", yaml_SCANNER_ERROR, "did not find expected version number", "while scanning a %YAML directive", 0,
       6},
      {"%FOO bar", yaml_SCANNER_ERROR, "found unknown directive name", "while scanning a directive", 0, 4},
      {"%", yaml_SCANNER_ERROR, "could not find expected directive name", "while scanning a directive", 0, 1},
      {"%YAML!", yaml_SCANNER_ERROR, "found unexpected non-alphabetical character", "while scanning a directive", 0, 5},
      {"%TAG !e prefix:", yaml_SCANNER_ERROR, "did not find expected '!'", "while parsing a %TAG directive", 0, 7},
      {"%TAG !e!prefix:", yaml_SCANNER_ERROR, "did not find expected whitespace", "while scanning a %TAG directive", 0,
       8},
      {"%TAG !e! a{", yaml_SCANNER_ERROR, "did not find expected whitespace or line break",
       "while scanning a %TAG directive", 0, 10},
      {"%TAG !e! \n", yaml_SCANNER_ERROR, "did not find expected tag URI", "while parsing a %TAG directive", 0, 9},
      {"&a.b x", yaml_SCANNER_ERROR, "did not find expected alphabetic or numeric character", "while scanning an anchor",
       0, 2},
      {"& x", yaml_SCANNER_ERROR, "did not find expected alphabetic or numeric character", "while scanning an anchor", 0,
       1},
      {"*", yaml_SCANNER_ERROR, "did not find expected alphabetic or numeric character", "while scanning an alias", 0,
       1},
      {"!a%C3 x", yaml_SCANNER_ERROR, "did not find URI escaped octet", "while parsing a tag", 0, 5},
      {"!a%80 x", yaml_SCANNER_ERROR, "found an incorrect leading UTF-8 octet", "while parsing a tag", 0, 2},
      {"!a%C3%41 x", yaml_SCANNER_ERROR, "found an incorrect trailing UTF-8 octet", "while parsing a tag", 0, 5},
      {"!<x", yaml_SCANNER_ERROR, "did not find the expected '>'", "while scanning a tag", 0, 3},
      {"!<> x", yaml_SCANNER_ERROR, "did not find expected tag URI", "while parsing a tag", 0, 2},
      {"!a{ x", yaml_SCANNER_ERROR, "did not find expected whitespace or line break", "while scanning a tag", 0, 2},
      {"key: |0\n  a", yaml_SCANNER_ERROR, "found an indentation indicator equal to 0", "while scanning a block scalar",
       0, 6},
      {"key: |+0\n  a", yaml_SCANNER_ERROR, "found an indentation indicator equal to 0",
       "while scanning a block scalar", 0, 7},
      {"key: |-0\n  a", yaml_SCANNER_ERROR, "found an indentation indicator equal to 0",
       "while scanning a block scalar", 0, 7},
      {"key: |x\n  a", yaml_SCANNER_ERROR, "did not find expected comment or line break",
       "while scanning a block scalar", 0, 6},
      {"key: |12\n  a", yaml_SCANNER_ERROR, "did not find expected comment or line break",
       "while scanning a block scalar", 0, 7},
      {"key: |\n  a\n \tb", yaml_SCANNER_ERROR, "found a tab character where an indentation space is expected",
       "while scanning a block scalar", 2, 1},
      {"'a\n--- b'", yaml_SCANNER_ERROR, "found unexpected document indicator", "while scanning a quoted scalar", 1, 0},
      {"'abc", yaml_SCANNER_ERROR, "found unexpected end of stream", "while scanning a quoted scalar", 0, 4},
      {"\"a\\qb\"", yaml_SCANNER_ERROR, "found unknown escape character", "while parsing a quoted scalar", 0, 2},
      {"\"\\x4\"", yaml_SCANNER_ERROR, "did not find expected hexdecimal number", "while parsing a quoted scalar", 0, 3},
      {"\"\\uD800\"", yaml_SCANNER_ERROR, "found invalid Unicode character escape code",
       "while parsing a quoted scalar", 0, 3},
      {"\"\\uD83Dx\"", yaml_SCANNER_ERROR, "found invalid Unicode character escape code",
       "while parsing a quoted scalar", 0, 3},
      {"\"\\uD83D\\u0041\"", yaml_SCANNER_ERROR, "found invalid Unicode character escape code",
       "while parsing a quoted scalar", 0, 3},
      {"\"\\uDE00\"", yaml_SCANNER_ERROR, "found invalid Unicode character escape code",
       "while parsing a quoted scalar", 0, 3},
      {"\"\\U00110000\"", yaml_SCANNER_ERROR, "found invalid Unicode character escape code",
       "while parsing a quoted scalar", 0, 3},
      {"a: b\n\tc", yaml_SCANNER_ERROR, "found a tab character that violates indentation",
       "while scanning a plain scalar", 1, 0},
      {"a: \xFF", yaml_READER_ERROR, "invalid leading UTF-8 octet", "", 0, 0},
      {"%YAML 1.2\n---\na", yaml_PARSER_ERROR, "found incompatible YAML document", "", 0, 0},
      {"%YAML 1.1\n%YAML 1.1\n---\na", yaml_PARSER_ERROR, "found duplicate %YAML directive", "", 1, 0},
      {"%TAG !e! a:\n%TAG !e! b:\n---\na", yaml_PARSER_ERROR, "found duplicate %TAG directive", "", 1, 0},
      {"!e!x a", yaml_PARSER_ERROR, "found undefined tag handle", "while parsing a node", 0, 0},
      {"[a [b]]", yaml_PARSER_ERROR, "did not find expected ',' or ']'", "while parsing a flow sequence", 0, 3},
      {"{a: 1 [b]}", yaml_PARSER_ERROR, "did not find expected ',' or '}'", "while parsing a flow mapping", 0, 6},
      {"[, a]", yaml_PARSER_ERROR, "did not find expected node content", "while parsing a flow node", 0, 1},
      {"a: 1\n...\nb: 2", yaml_PARSER_ERROR, "did not find expected <document start>", "", 2, 0},
      {"- a\n  b: c\n- d", yaml_SCANNER_ERROR, "mapping values are not allowed in this context", "", 1, 3},
      {"a:\n  - b\n  c: d", yaml_PARSER_ERROR, "did not find expected '-' indicator",
       "while parsing a block collection", 2, 2},
      {"a:\n  b: 1\n  - c", yaml_PARSER_ERROR, "did not find expected key", "while parsing a block mapping", 2, 2},
      {"- !x\n- ]", yaml_PARSER_ERROR, "did not find expected node content", "while parsing a block node", 1, 2},
  };
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    if (p.ok) {
      ADD_FAILURE() << c.input << " parsed";
      // A row that parsed has no error to compare, so it is reported once and the remaining rows
      // still run.
      continue;
    }
    EXPECT_EQ(p.parser.error, c.error) << c.input;
    EXPECT_EQ(p.parser.problem, c.problem) << c.input;
    EXPECT_EQ(p.parser.context, c.context) << c.input;
    EXPECT_EQ(p.parser.problem_mark.line, c.line) << c.input;
    EXPECT_EQ(p.parser.problem_mark.column, c.column) << c.input;
    // The first failure stays; later calls give the empty event.
    yaml_event_t e;
    // The call returns true, just as it does after a normal stream end. A caller that misses the
    // first false can tell the two apart only by the problem that stays in the parser.
    EXPECT_TRUE(yaml_parser_parse(p.parser, e));
    EXPECT_EQ(e.typ, yaml_NO_EVENT);
    EXPECT_EQ(p.parser.problem, c.problem);
  }
}

// Widens each character to a two-byte unit by adding a zero byte before or after it: k, 0x6B,
// becomes 00 6B in big-endian order and 6B 00 in little-endian order. This is right only for
// ASCII, where the high byte is zero.
std::string utf16(const std::string& ascii, bool bigEndian, bool bom) {
  std::string out;
  // Neither byte-order mark contains a zero byte, so appending it as a C string loses nothing; the
  // zero bytes below have to be added with push_back.
  if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) {
      out.push_back('\0');
      out.push_back(c);
    } else {
      out.push_back(c);
      out.push_back('\0');
    }
  }
  return out;
}

// The byte-order mark decides the encoding reported on the stream start. Scalar texts come out as
// UTF-8 whatever the input was, which is why plain literals can be used to find them.
TEST(Parser, Utf16Input) {
  struct Case {
    std::string input;
    yaml_encoding_t encoding;
  };
  const Case cases[] = {
      {utf16("key: [a, b]\n", false, true), yaml_UTF16LE_ENCODING},
      {utf16("key: [a, b]\n", true, true), yaml_UTF16BE_ENCODING},
  };
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    ASSERT_TRUE(p.ok) << p.parser.problem;
    EXPECT_EQ(p.events[0].encoding, c.encoding);
    EXPECT_NE(findScalar(p, "key"), nullptr);
    EXPECT_NE(findScalar(p, "b"), nullptr);
  }
  // Without a byte-order mark the input is read as UTF-8, where the zero
  // bytes are refused.
  for (bool be : {false, true}) {
    Parse p = parseAll(utf16("key: v\n", be, false));
    ASSERT_FALSE(p.ok);
    EXPECT_EQ(p.parser.error, yaml_READER_ERROR);
    EXPECT_EQ(p.parser.problem, "control characters are not allowed");
    // The offset is that of the first zero byte: the very first byte in big-endian order, the one
    // after k in little-endian order.
    EXPECT_EQ(p.parser.problem_offset, be ? 0 : 1);
  }
  // A surrogate pair in UTF-16 becomes one four-byte character.
  Parse emoji = parseAll(std::string("\xFF\xFE" "a\0:\0 \0\x3D\xD8\x00\xDE", 12));
  // The pair D83D DE00 stands for U+1F600, which is F0 9F 98 80 in UTF-8.
  ASSERT_TRUE(emoji.ok) << emoji.parser.problem;
  EXPECT_NE(findScalar(emoji, "\xF0\x9F\x98\x80"), nullptr);
}

TEST(Parser, DeepNesting) {
  // 10,000 nested collections of each kind parse without deep recursion;
  // one more level is refused.
  std::string block;
  // All the dashes are on one line. Each opens a sequence inside the item of the one before it, so
  // 10,000 of them give 10,000 levels.
  for (int i = 0; i < 10000; i++) block += "- ";
  struct Case {
    std::string input;
    bool ok;
  };
  // The rows lie directly on both sides of the limit, for flow and for block collections: the
  // extra bracket or the extra dash is level 10,001.
  const Case cases[] = {
      {std::string(10000, '[') + std::string(10000, ']'), true},
      {std::string(10001, '[') + std::string(10001, ']'), false},
      {block + "x", true},
      {block + "- x", false},
  };
  // Kept out of the table because a mapping level gives three events, not two, and the count below
  // would not fit.
  std::string mappings;
  for (int i = 0; i < 10000; i++) mappings += "{a: ";
  mappings += std::string(10000, '}');
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    EXPECT_EQ(p.ok, c.ok) << p.parser.problem;
    if (c.ok) {
      // Four events open and close the stream and the document, and each sequence adds a start and
      // an end. The block row has the scalar x on top of that: 20,004 events for brackets, 20,005
      // for dashes.
      EXPECT_EQ(p.events.size(), 4u + 2u * 10000u + (c.input.back() == 'x' ? 1u : 0u));
    } else {
      EXPECT_EQ(p.parser.problem, "exceeded max depth of 10000");
    }
  }
  Parse nestedMaps = parseAll(mappings);
  ASSERT_TRUE(nestedMaps.ok) << nestedMaps.parser.problem;
  // Each level gives a mapping start, the key a and a mapping end. With the four outer events and
  // one scalar this makes 30,005.
  EXPECT_EQ(nestedMaps.events.size(), 5u + 3u * 10000u);  // the innermost value is empty
  EXPECT_EQ(nestedMaps.events.back().typ, yaml_STREAM_END_EVENT);
}

// The three comment texts an event can carry: above it, on its line, and below it.
struct Comments {
  std::string head, line, foot;
};

// A missing event yields texts that no row expects, so the comparison fails with the row's name
// where a null pointer would otherwise be read.
Comments commentsOf(const yaml_event_t* e) {
  if (e == nullptr) return {"<missing>", "<missing>", "<missing>"};
  return {e->head_comment, e->line_comment, e->foot_comment};
}

// Each row looks at one event only, but at all three of its texts, so a comment that lands in the
// wrong slot of that event is noticed. Where one input has comments for two events, it appears in
// two rows.
TEST(Parser, CommentPlacement) {
  struct Case {
    const char* name;
    std::string input;
    std::string scalar;  // the scalar whose comments are checked; empty: the event kind below
    // Read only when scalar is empty. The scalar rows put yaml_NO_EVENT here, a kind that parseAll
    // never stores.
    yaml_event_type_t typ;
    Comments want;
  };
  // A comment directly above a key is the head of that key. An empty line after it makes it the
  // foot of the value before: # foot goes to 1 when an empty line follows and to b when none does.
  // Indentation splits a block too, so # x stays with the nested value while # y, further left,
  // goes to c. A leading comment set off by an empty line belongs to the document, and a run of
  // empty lines inside a head shrinks to one.
  const Case cases[] = {
      {"line after value", "key: v # note\n", "v", yaml_NO_EVENT, {"", "# note", ""}},
      {"line after key", "key: # note\n  sub: 1\n", "key", yaml_NO_EVENT, {"", "# note", ""}},
      {"line in flow", "[a, # note\n b]", "a", yaml_NO_EVENT, {"", "# note", ""}},
      {"line after block indicator", "key: | # note\n  text\n", "text\n", yaml_NO_EVENT, {"", "# note", ""}},
      {"head block", "a: 1\n# one\n# two\nkey: v\n", "key", yaml_NO_EVENT, {"# one\n# two", "", ""}},
      {"foot before empty line", "a: 1\n# foot\n\nb: 2\n", "1", yaml_NO_EVENT, {"", "", "# foot"}},
      {"head without empty line", "a: 1\n# foot\nb: 2\n", "b", yaml_NO_EVENT, {"# foot", "", ""}},
      {"dedented foot", "a:\n  b: 1\n  # x\n# y\nc: 2\n", "1", yaml_NO_EVENT, {"", "", "# x"}},
      {"dedented head", "a:\n  b: 1\n  # x\n# y\nc: 2\n", "c", yaml_NO_EVENT, {"# y", "", ""}},
      {"key head", "# doc\n\n# key\nkey: v\n", "key", yaml_NO_EVENT, {"# key", "", ""}},
      {"document head", "# doc\n\n# key\nkey: v\n", "", yaml_DOCUMENT_START_EVENT, {"# doc", "", ""}},
      {"document foot", "a: 1\n\n# end\n", "", yaml_DOCUMENT_END_EVENT, {"", "", "# end"}},
      {"non-ascii", "a: 1 # \xC3\xA9\n", "1", yaml_NO_EVENT, {"", "# \xC3\xA9", ""}},
      {"empty lines kept once", "a: 1\n\n# x\n\n\n# y\nb: 2\n", "b", yaml_NO_EVENT, {"# x\n\n# y", "", ""}},
      {"crlf foot", "a: 1\r\n# one\r\n# two\r\nb: 2\r\n", "1", yaml_NO_EVENT, {"", "", "# one"}},
      {"crlf head", "a: 1\r\n# one\r\n# two\r\nb: 2\r\n", "b", yaml_NO_EVENT, {"# two\n", "", ""}},
  };
  for (const auto& c : cases) {
    Parse p = parseAll(c.input);
    ASSERT_TRUE(p.ok) << c.name << ": " << p.parser.problem;
    Comments got = commentsOf(c.scalar.empty() ? findEvent(p, c.typ) : findScalar(p, c.scalar));
    EXPECT_EQ(got.head, c.want.head) << c.name;
    EXPECT_EQ(got.line, c.want.line) << c.name;
    EXPECT_EQ(got.foot, c.want.foot) << c.name;
  }
}

// Comments are attached once: the same text never reaches two events.
TEST(Parser, CommentsAttachOnce) {
  // Has one comment of each sort, each with a different text, so that a second occurrence can only
  // be a copy.
  Parse p = parseAll("# head\na: 1 # line\n# foot\n\nb: [x, y] # flow\n");
  ASSERT_TRUE(p.ok) << p.parser.problem;
  std::string all;
  // The bars keep neighbouring texts apart, so no match can arise across two fields.
  for (const auto& e : p.events) all += e.head_comment + "|" + e.line_comment + "|" + e.foot_comment + "|";
  for (const char* text : {"# head", "# line", "# foot", "# flow"}) {
    size_t first = all.find(text);
    ASSERT_NE(first, std::string::npos) << text;
    // The search starts one past the first hit and so finds any second copy, whether on the same
    // event or on a later one.
    EXPECT_EQ(all.find(text, first + 1), std::string::npos) << text;
  }
}

}  // namespace
