// Emitter layout driven by hand-built event streams, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yamlcore/emitter.h"

namespace yamlcore {
namespace {

// Base of the builders below, which set just the fields their event needs and leave the others at
// their defaults.
yaml_event_t Ev(yaml_event_type_t t) {
  yaml_event_t e;
  e.typ = t;
  return e;
}
yaml_event_t StreamStart() {
  yaml_event_t e = Ev(yaml_STREAM_START_EVENT);
  e.encoding = yaml_UTF8_ENCODING;
  return e;
}
yaml_event_t StreamEnd() { return Ev(yaml_STREAM_END_EVENT); }
// An implicit start asks for no `---`, but the marker still appears before a second document and
// after directives.
yaml_event_t DocStart(bool implicit = true) {
  yaml_event_t e = Ev(yaml_DOCUMENT_START_EVENT);
  e.implicit = implicit;
  return e;
}
yaml_event_t DocEnd(bool implicit = true) {
  yaml_event_t e = Ev(yaml_DOCUMENT_END_EVENT);
  e.implicit = implicit;
  return e;
}
// The style is a request: the emitter picks another when the text cannot be written that way, as
// StyleFallbacks shows.
yaml_event_t S(std::string value, yaml_scalar_style_t style = yaml_PLAIN_SCALAR_STYLE, std::string tag = "") {
  yaml_event_t e = Ev(yaml_SCALAR_EVENT);
  e.value = std::move(value);
  e.style = style;
  // A scalar without a tag may be written without one in plain and quoted form alike. This has to
  // come before the next line, which moves the tag away.
  e.implicit = e.quoted_implicit = tag.empty();
  e.tag = std::move(tag);
  return e;
}
yaml_event_t Lit(std::string value) { return S(std::move(value), yaml_LITERAL_SCALAR_STYLE); }
yaml_event_t Fold(std::string value) { return S(std::move(value), yaml_FOLDED_SCALAR_STYLE); }
yaml_event_t SeqStart(yaml_style_t style = yaml_BLOCK_SEQUENCE_STYLE, std::string tag = "", std::string anchor = "") {
  yaml_event_t e = Ev(yaml_SEQUENCE_START_EVENT);
  e.style = style;
  // Read before the tag is moved out below, as the flag depends on it.
  e.implicit = tag.empty();
  e.tag = std::move(tag);
  e.anchor = std::move(anchor);
  return e;
}
yaml_event_t SeqEnd() { return Ev(yaml_SEQUENCE_END_EVENT); }
yaml_event_t MapStart(yaml_style_t style = yaml_BLOCK_MAPPING_STYLE, std::string tag = "", std::string anchor = "") {
  yaml_event_t e = Ev(yaml_MAPPING_START_EVENT);
  e.style = style;
  e.implicit = tag.empty();
  e.tag = std::move(tag);
  e.anchor = std::move(anchor);
  return e;
}
yaml_event_t MapEnd() { return Ev(yaml_MAPPING_END_EVENT); }
// An alias event carries the name it refers to in the same field that holds the anchor of other
// events.
yaml_event_t Alias(std::string name) {
  yaml_event_t e = Ev(yaml_ALIAS_EVENT);
  e.anchor = std::move(name);
  return e;
}
// Takes the event by value and returns the changed copy, as do the comment helpers below, so calls
// can be nested around a builder inside an event list.
yaml_event_t WithAnchor(yaml_event_t e, std::string anchor) {
  e.anchor = std::move(anchor);
  return e;
}
yaml_event_t Head(yaml_event_t e, std::string c) {
  e.head_comment = std::move(c);
  return e;
}
yaml_event_t Line(yaml_event_t e, std::string c) {
  e.line_comment = std::move(c);
  return e;
}
yaml_event_t Foot(yaml_event_t e, std::string c) {
  e.foot_comment = std::move(c);
  return e;
}
// Put on a key, this comment belongs to the pair before it: `Tail(S("B"), "foot")` prints `# foot`
// below the pair of A and above B.
yaml_event_t Tail(yaml_event_t e, std::string c) {
  e.tail_comment = std::move(c);
  return e;
}

// The outcome of one run. The problem is copied here because the emitter is local to EmitRaw;
// after a failure the text may hold just part of the document.
struct Emitted {
  bool ok = false;
  std::string text;
  std::string problem;
};

// Emits the events as they are given; with closeLikeEncoder, clears
// open_ended before the stream end as the encoder does.
Emitted EmitRaw(const std::vector<yaml_event_t>& events, int indent = 2, bool closeLikeEncoder = false) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  Emitted out;
  // The emitter writes straight into out.text, and the target has to be set before the first
  // event.
  yaml_emitter_set_output_string(e, &out.text);
  yaml_emitter_set_unicode(e, true);
  e.best_indent = indent;
  out.ok = true;
  for (const auto& ev : events) {
    // A plain scalar at the root, or a text written with `|+`, sets this flag, and a set flag
    // makes the stream end with `...`. It has to be cleared before the event is passed on.
    if (closeLikeEncoder && ev.typ == yaml_STREAM_END_EVENT) e.open_ended = false;
    if (!yaml_emitter_emit(e, ev)) {
      out.ok = false;
      out.problem = e.problem;
      // The first failure ends the run, so the problem reported is that of the first event
      // refused.
      break;
    }
  }
  return out;
}

// Wraps the events of one root node in a stream with one implicit document.
std::string Doc(std::vector<yaml_event_t> node, int indent = 2) {
  std::vector<yaml_event_t> all{StreamStart(), DocStart()};
  all.insert(all.end(), node.begin(), node.end());
  all.push_back(DocEnd());
  all.push_back(StreamEnd());
  Emitted r = EmitRaw(all, indent, true);
  // A failure is recorded here and the partial text returned, so the caller's comparison shows how
  // far the output got.
  EXPECT_TRUE(r.ok) << r.problem;
  return r.text;
}

// Puts event lists end to end. The parts need not be balanced on their own, as long as the whole
// is.
std::vector<yaml_event_t> Join(std::initializer_list<std::vector<yaml_event_t>> parts) {
  std::vector<yaml_event_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The mapping of the layout example: scalars, a sequence, a nested mapping, a
// sequence of a mapping, an empty sequence and a two-line text.
std::vector<yaml_event_t> LayoutExample() {
  // Inside a mapping the events alternate between key and value, where a whole nested collection
  // counts as one value. Each start needs its own end, or the later events land at the wrong
  // level.
  return {MapStart(),  S("Name"),    S("demo"),   S("Items"), SeqStart(),           S("a"),   S("b"),
          SeqEnd(),    S("Nested"),  MapStart(),  S("Key"),   S("value"),           MapEnd(), S("List"),
          SeqStart(),  MapStart(),   S("Id"),     S("1"),     S("Tag"),             S("x"),   MapEnd(),
          SeqEnd(),    S("Empty"),   SeqStart(),  SeqEnd(),   S("Text"),            Lit("line1\nline2"),
          MapEnd()};
}

TEST(EmitterLayout, BlockCollectionsAtStepTwoAndFour) {
  // At step 2 a sequence below a key starts in the column of the key, while a nested mapping moves
  // in by 2.
  EXPECT_EQ(Doc(LayoutExample(), 2),
            "Name: demo\n"
            "Items:\n"
            "- a\n"
            "- b\n"
            "Nested:\n"
            "  Key: value\n"
            "List:\n"
            "- Id: 1\n"
            "  Tag: x\n"
            "Empty: []\n"
            "Text: |-\n"
            "  line1\n"
            "  line2\n");
  // At step 4 nested mappings and literal text move in by 4, but a sequence moves in by 2. The
  // keys inside an item stand 2 right of the dash at both steps.
  EXPECT_EQ(Doc(LayoutExample(), 4),
            "Name: demo\n"
            "Items:\n"
            "  - a\n"
            "  - b\n"
            "Nested:\n"
            "    Key: value\n"
            "List:\n"
            "  - Id: 1\n"
            "    Tag: x\n"
            "Empty: []\n"
            "Text: |-\n"
            "    line1\n"
            "    line2\n");
}

TEST(EmitterLayout, DocumentLevelSequenceIsTheSameAtBothSteps) {
  auto seq = std::vector<yaml_event_t>{SeqStart(), S("a"),      SeqStart(), S("b"), S("c"), SeqEnd(),
                                       MapStart(), S("k"),      S("v"),     S("l"), S("w"), MapEnd(),
                                       SeqEnd()};
  const char* want =
      "- a\n"
      "- - b\n"
      "  - c\n"
      "- k: v\n"
      "  l: w\n";
  // Items at the root start at column 0, and their content stands 2 right of the dash whatever the
  // step is, so one expected text serves both.
  EXPECT_EQ(Doc(seq, 2), want);
  EXPECT_EQ(Doc(seq, 4), want);
}

TEST(EmitterLayout, FlowCollectionsAsValues) {
  auto events = Join({{MapStart(), S("Seq"), SeqStart(yaml_FLOW_SEQUENCE_STYLE), S("a"), S("b"), S("c"), SeqEnd()},
                      {S("Map"), MapStart(yaml_FLOW_MAPPING_STYLE), S("a"), S("1"), S("b"), S("2"), MapEnd()},
                      {MapEnd()}});
  EXPECT_EQ(Doc(events), "Seq: [a, b, c]\nMap: {a: 1, b: 2}\n");
}

TEST(EmitterLayout, CommentsHeadLineFootAndTheEmptyLineAfterAFoot) {
  // The foot of the pair A is not on A or its value: it arrives as the tail comment of the
  // following key B.
  auto events = std::vector<yaml_event_t>{MapStart(), Head(S("A"), "head"), Line(S("1"), "line"),
                                          Tail(S("B"), "foot"), S("2"), MapEnd()};
  EXPECT_EQ(Doc(events), "# head\nA: 1 # line\n# foot\n\nB: 2\n");
}

TEST(EmitterLayout, FootCommentBeforeAShallowerKeyHasNoEmptyLine) {
  auto events = std::vector<yaml_event_t>{MapStart(), S("a"),  MapStart(), S("b"), Foot(S("1"), "foot"),
                                          MapEnd(),   S("c"),  S("2"),     MapEnd()};
  // The shallower indentation of `c` already shows that the comment belongs to `b`.
  EXPECT_EQ(Doc(events), "a:\n  b: 1\n  # foot\nc: 2\n");
  auto same = std::vector<yaml_event_t>{MapStart(), S("b"), Foot(S("1"), "foot"), S("c"), S("2"), MapEnd()};
  // Here the next key is in the same mapping and the same column, so an empty line keeps the
  // comment from standing directly above `c`.
  EXPECT_EQ(Doc(same), "b: 1\n# foot\n\nc: 2\n");
}

TEST(EmitterLayout, DocumentCommentsAndRootCollectionLineComment) {
  auto start = Head(DocStart(), "doc head");
  auto end = Foot(DocEnd(), "doc foot");
  std::vector<yaml_event_t> events{StreamStart(), start, Line(MapStart(), "on map"), S("a"), S("1"), MapEnd(),
                                   end, StreamEnd()};
  Emitted r = EmitRaw(events);
  ASSERT_TRUE(r.ok) << r.problem;
  // The empty lines set the document comments apart: without the first one, `# doc head` and `# on
  // map` would form one block.
  EXPECT_EQ(r.text, "# doc head\n\n# on map\na: 1\n\n# doc foot\n");
}

TEST(EmitterLayout, SequenceValueStepAndMappingInItem) {
  auto events = std::vector<yaml_event_t>{MapStart(), S("k"), SeqStart(), MapStart(), S("a"), S("1"), S("b"),
                                          S("2"),     MapEnd(), SeqEnd(), MapEnd()};
  EXPECT_EQ(Doc(events, 2), "k:\n- a: 1\n  b: 2\n");
  // The dash moves in by 2 and the keys of the item by 2 more, so `b` lines up with `a` at column
  // 4.
  EXPECT_EQ(Doc(events, 4), "k:\n  - a: 1\n    b: 2\n");
}

TEST(EmitterLayout, EmptyCollections) {
  // Block style is asked for here, but an empty collection has no block form and comes out in
  // brackets.
  EXPECT_EQ(Doc({MapStart(), MapEnd()}), "{}\n");
  EXPECT_EQ(Doc({SeqStart(), SeqEnd()}), "[]\n");
  EXPECT_EQ(Doc({MapStart(), S("a"), MapStart(), MapEnd(), S("b"), SeqStart(), SeqEnd(), MapEnd()}),
            "a: {}\nb: []\n");
  EXPECT_EQ(Doc({SeqStart(), MapStart(), MapEnd(), SeqStart(), SeqEnd(), SeqEnd()}), "- {}\n- []\n");
}

TEST(EmitterLayout, DocumentsMarkersAndDirectives) {
  // The first document ends implicitly, but the second still needs a `---` to be told apart from
  // it.
  Emitted two = EmitRaw({StreamStart(), DocStart(), S("a"), DocEnd(), DocStart(), S("b"), DocEnd(false),
                         StreamEnd()});
  ASSERT_TRUE(two.ok) << two.problem;
  // The root plain scalar leaves the stream open-ended, hence the final "...".
  EXPECT_EQ(two.text, "a\n---\nb\n...\n");

  yaml_event_t v11 = DocStart();
  // Version 1.1 is accepted, while EventsOutOfPlace expects 1.2 to be refused. The directive
  // forces the `---` although the start is implicit.
  v11.version_directive = yaml_version_directive_t{1, 1};
  Emitted ver = EmitRaw({StreamStart(), v11, MapStart(), S("a"), S("1"), MapEnd(), DocEnd(), StreamEnd()});
  ASSERT_TRUE(ver.ok) << ver.problem;
  EXPECT_EQ(ver.text, "%YAML 1.1\n---\na: 1\n");

  yaml_event_t tagged = DocStart();
  // A tag that begins with a declared prefix is shortened to its handle:
  // `tag:example.com,2000:num` becomes `!e!num`.
  tagged.tag_directives.push_back({"!e!", "tag:example.com,2000:"});
  Emitted tags = EmitRaw({StreamStart(), tagged, MapStart(), S("a"), S("1", yaml_PLAIN_SCALAR_STYLE,
                                                                          "tag:example.com,2000:num"),
                          MapEnd(), DocEnd(), StreamEnd()});
  ASSERT_TRUE(tags.ok) << tags.problem;
  EXPECT_EQ(tags.text, "%TAG !e! tag:example.com,2000:\n---\na: !e!num 1\n");
}

TEST(EmitterLayout, SimpleKeyLengthLimit) {
  // These lengths stand on the two sides of the limit: 128 characters still fit a simple key, and
  // 129 need the explicit form with `?`.
  std::string k128(128, 'k'), k129(129, 'k');
  EXPECT_EQ(Doc({MapStart(), S(k128), S("v"), MapEnd()}), k128 + ": v\n");
  EXPECT_EQ(Doc({MapStart(), S(k129), S("v"), MapEnd()}), "? " + k129 + "\n: v\n");
  // A text with a line break cannot be a simple key either, whatever its length.
  EXPECT_EQ(Doc({MapStart(), Lit("a\nb"), S("v"), MapEnd()}), "? |-\n  a\n  b\n: v\n");
  // A non-empty collection as a key takes the explicit form too.
  EXPECT_EQ(Doc({MapStart(), SeqStart(yaml_FLOW_SEQUENCE_STYLE), S("a"), SeqEnd(), S("v"), MapEnd()}),
            "? [a]\n: v\n");
}

TEST(EmitterLayout, AnchorsAliasesAndTags) {
  // Anchors stand before the value. For a block mapping the anchor stays on the line of the key
  // and the content starts below it.
  EXPECT_EQ(Doc({MapStart(), S("a"), WithAnchor(S("1"), "x"), S("b"), Alias("x"), S("c"),
                 MapStart(yaml_BLOCK_MAPPING_STYLE, "", "m"), S("k"), S("v"), MapEnd(), MapEnd()}),
            "a: &x 1\nb: *x\nc: &m\n  k: v\n");
  // Tags are written in three ways: a local tag as it is, one from the YAML namespace with `!!`,
  // and any other in full between `!<` and `>`.
  EXPECT_EQ(Doc({MapStart(), S("r"), S("x", yaml_PLAIN_SCALAR_STYLE, "!Ref"), S("i"),
                 S("5", yaml_PLAIN_SCALAR_STYLE, "tag:yaml.org,2002:int"), S("v"),
                 S("y", yaml_PLAIN_SCALAR_STYLE, "urn:x"), MapEnd()}),
            "r: !Ref x\ni: !!int 5\nv: !<urn:x> y\n");
}

TEST(EmitterFailures, EventsOutOfPlace) {
  // The check covers the problem for the list as a whole and not which event raised it. The name
  // identifies the case in the failure output.
  struct Case {
    const char* name;
    std::vector<yaml_event_t> events;
    const char* problem;
  };
  yaml_event_t v12 = DocStart();
  v12.version_directive = yaml_version_directive_t{1, 2};
  yaml_event_t dup = DocStart();
  // The same handle is given two prefixes, which would make a tag that uses it ambiguous.
  dup.tag_directives = {{"!a!", "x:"}, {"!a!", "y:"}};
  yaml_event_t badHandle = DocStart();
  badHandle.tag_directives = {{"!a b!", "x:"}};
  yaml_event_t noBang = DocStart();
  noBang.tag_directives = {{"a!", "x:"}};
  yaml_event_t noEnd = DocStart();
  noEnd.tag_directives = {{"!a", "x:"}};
  yaml_event_t noPrefix = DocStart();
  noPrefix.tag_directives = {{"!a!", ""}};
  yaml_event_t untagged = S("x");
  // S sets both flags when there is no tag, so they are switched off by hand: the scalar then has
  // no tag and no permission to leave it out.
  untagged.implicit = untagged.quoted_implicit = false;
  std::vector<Case> cases = {
      {"first not stream start", {DocStart(), S("a")}, "expected STREAM-START"},
      {"scalar at document boundary", {StreamStart(), S("a")}, "expected DOCUMENT-START or STREAM-END"},
      {"version 1.2", {StreamStart(), v12, S("a")}, "incompatible %YAML directive"},
      {"duplicate tag directive", {StreamStart(), dup, S("a")}, "duplicate %TAG directive"},
      {"tag handle chars", {StreamStart(), badHandle, S("a")}, "tag handle must contain alphanumerical characters only"},
      {"tag handle start", {StreamStart(), noBang, S("a")}, "tag handle must start with '!'"},
      {"tag handle end", {StreamStart(), noEnd, S("a")}, "tag handle must end with '!'"},
      {"tag prefix", {StreamStart(), noPrefix, S("a")}, "tag prefix must not be empty"},
      {"mapping end for a value",
       {StreamStart(), DocStart(), MapStart(), S("k"), MapEnd()},
       "expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got mapping end"},
      {"two roots", {StreamStart(), DocStart(), S("a"), S("b")}, "expected DOCUMENT-END"},
      {"after stream end", {StreamStart(), StreamEnd(), StreamStart()}, "expected nothing after STREAM-END"},
      {"alias with a space", {StreamStart(), DocStart(), Alias("a b")}, "alias value must contain alphanumerical characters only"},
      {"empty alias", {StreamStart(), DocStart(), Alias("")}, "alias value must not be empty"},
      {"anchor with a dot",
       {StreamStart(), DocStart(), WithAnchor(S("v"), "a.b")},
       "anchor value must contain alphanumerical characters only"},
      {"no tag no implicit", {StreamStart(), DocStart(), untagged, DocEnd()}, "neither tag nor implicit flags are specified"},
  };
  for (const auto& c : cases) {
    Emitted r = EmitRaw(c.events);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
  }
}

// ---- Scalars ------------------------------------------------------------------

std::string Value(yaml_event_t scalar, int indent = 2) {
  std::string out = Doc({MapStart(), S("k"), scalar, MapEnd()}, indent);
  return out;
}

TEST(EmitterScalars, StyleFallbacks) {
  struct Case {
    yaml_event_t scalar;
    const char* block;  // as a block mapping value
    const char* flow;   // as an item of a flow sequence
  };
  // Plain style is given up where the text would read back differently: `: `, ` #`, a leading `- `
  // or `#`, a leading `---`, or a space at the edge. A comma matters in flow collections alone, so
  // `a,b` is quoted just there. Literal style is not available in flow, and a tab or a literal
  // text ending in a space falls back to double quotes. An empty plain value leaves nothing after
  // the colon in block form, but needs `''` as a flow item.
  std::vector<Case> cases = {
      {S("a: b"), "k: 'a: b'\n", "k: ['a: b']\n"},
      {S("-x"), "k: -x\n", "k: [-x]\n"},
      {S("- x"), "k: '- x'\n", "k: ['- x']\n"},
      {S("#x"), "k: '#x'\n", "k: ['#x']\n"},
      {S("a#b"), "k: a#b\n", "k: [a#b]\n"},
      {S("a #b"), "k: 'a #b'\n", "k: ['a #b']\n"},
      {S("a,b"), "k: a,b\n", "k: ['a,b']\n"},
      {S("it's", yaml_SINGLE_QUOTED_SCALAR_STYLE), "k: 'it''s'\n", "k: ['it''s']\n"},
      {S(""), "k:\n", "k: ['']\n"},
      {Lit("trailing "), "k: \"trailing \"\n", "k: [\"trailing \"]\n"},
      {S("a\tb"), "k: \"a\\tb\"\n", "k: [\"a\\tb\"]\n"},
      {S(" lead"), "k: ' lead'\n", "k: [' lead']\n"},
      {S("---x"), "k: '---x'\n", "k: ['---x']\n"},
      {Lit("a\nb"), "k: |-\n  a\n  b\n", "k: [\"a\\nb\"]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value(c.scalar), c.block) << c.scalar.value;
    EXPECT_EQ(Doc({MapStart(), S("k"), SeqStart(yaml_FLOW_SEQUENCE_STYLE), c.scalar, SeqEnd(), MapEnd()}), c.flow)
        << c.scalar.value;
  }
  // An empty plain text as a simple key.
  EXPECT_EQ(Doc({MapStart(), S(""), S("v"), MapEnd()}), "'': v\n");
}

TEST(EmitterScalars, DoubleQuotedEscapes) {
  // The length of 11 is given because the text starts with a zero byte, where a constructor that
  // takes just a pointer would stop.
  std::string in = std::string("\x00\x07\b\t\n\v\f\r\x1b\"\\", 11) + "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\x7F" +
                   "\xEF\xBB\xBF\xF0\x9F\x98\x80\x01";
  EXPECT_EQ(Value(S(in, yaml_DOUBLE_QUOTED_SCALAR_STYLE)),
            "k: \"\\0\\a\\b\\t\\n\\v\\f\\r\\e\\\"\\\\\\N\\L\\P\\x7F\\uFEFF\\U0001F600\\x01\"\n");
  // Printable non-ASCII text stays as it is.
  EXPECT_EQ(Value(S("é ü", yaml_DOUBLE_QUOTED_SCALAR_STYLE)), "k: \"é ü\"\n");
}

TEST(EmitterScalars, BlockScalarHints) {
  struct Case {
    std::string value;
    const char* want;
  };
  // The sign after `|` tells what happens to the final line breaks: `-` for none, nothing for
  // exactly one, `+` for more. A digit is added when the text starts with a space or a line break,
  // since a reader could not work out the indentation from the first line.
  std::vector<Case> cases = {
      {"a\nb", "k: |-\n  a\n  b\n"},
      {"a\n", "k: |\n  a\n"},
      {"a\n\n", "k: |+\n  a\n\n"},
      {" a\n", "k: |2\n   a\n"},
      {"\n", "k: |2+\n\n"},
      {"a\n\nb", "k: |-\n  a\n\n  b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(Lit(c.value)), c.want) << c.value;
}

TEST(EmitterScalars, KeepChompingSetsOpenEnded) {
  // Driven by hand because Emitted does not carry open_ended. The events stop before the document
  // end, while the flag can still be observed.
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  std::string out;
  yaml_emitter_set_output_string(e, &out);
  for (const auto& ev : {StreamStart(), DocStart(), MapStart(), S("k"), Lit("a\n\n"), MapEnd()}) {
    ASSERT_TRUE(yaml_emitter_emit(e, ev));
  }
  EXPECT_TRUE(e.open_ended);
}

TEST(EmitterScalars, FoldedBreaks) {
  struct Case {
    std::string value;
    const char* want;
  };
  // A reader folds a single line break into a space, so a break in the value is written as two.
  // After ` one`, which starts with a space, breaks are not folded, so one is enough there.
  std::vector<Case> cases = {
      {"one\ntwo\nthree", "k: >-\n  one\n\n  two\n\n  three\n"},
      {" one\ntwo\nthree", "k: >2-\n   one\n  two\n\n  three\n"},
      {"one\ntwo\n", "k: >\n  one\n\n  two\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(Fold(c.value)), c.want) << c.value;
}

// Joins n copies with single spaces and none at the end, so n words of five letters take 6n - 1
// characters.
std::string Words(int n, const char* word) {
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += ' ';
    s += word;
  }
  return s;
}

// Every line but the last ends at the first space after column 80.
void ExpectFolded(const std::string& text, const std::string& prefix, int contIndent) {
  size_t start = 0;
  int lineNo = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // ASSERT leaves this helper and not the test that called it, and it can be used here because
    // the helper returns void.
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    if (lineNo == 0) {
      EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    } else {
      EXPECT_EQ(line.substr(0, contIndent), std::string(contIndent, ' ')) << line;
      // Together with the check above this makes the indentation exact: one more space would be
      // part of the content.
      EXPECT_NE(line[contIndent], ' ') << line;
    }
    // The last line holds whatever words remain, so no length is required of it.
    bool last = end + 1 == text.size();
    if (!last) {
      EXPECT_GT(line.size(), 80u) << line;
      // Words of five letters put a space at every sixth column, so the first one past column 80
      // comes within this limit.
      EXPECT_LE(line.size(), 87u) << line;
    }
    start = end + 1;
    lineNo++;
  }
  // A text that was not folded at all would be one single last line and would pass the length
  // checks, so the number of lines is checked too.
  EXPECT_GT(lineNo, 3);
}

TEST(EmitterScalars, LongLinesFoldAfterColumnEighty) {
  std::string text = Words(100, "abcde");
  std::string plain = Value(S(text));
  ExpectFolded(plain, "k: abcde abcde", 2);
  // First line: "k: " and words up to the first space past column 80.
  EXPECT_EQ(plain.substr(0, plain.find('\n')), "k: " + Words(14, "abcde"));

  ExpectFolded(Value(S(text, yaml_SINGLE_QUOTED_SCALAR_STYLE)), "k: 'abcde", 2);
  ExpectFolded(Value(S(text, yaml_DOUBLE_QUOTED_SCALAR_STYLE)), "k: \"abcde", 2);
  std::string folded = Value(Fold(text));
  EXPECT_EQ(folded.substr(0, 7), "k: >-\n ");
  // Dropping six characters removes the header `k: >-` with its line break, so the helper sees the
  // first content line with its two spaces as the prefix.
  ExpectFolded(folded.substr(6), "  abcde", 2);

  // Literal text is never folded; a simple key never is.
  std::string lit = Value(Lit(text + "\n"));
  EXPECT_EQ(lit, "k: |\n  " + text + "\n");
  // Twenty words take 119 characters: past column 80 but below the limit of 128 for a simple key,
  // which has to stay on one line.
  std::string key = Doc({MapStart(), S(Words(20, "abcde")), S("v"), MapEnd()});
  EXPECT_EQ(key, Words(20, "abcde") + ": v\n");
}

TEST(EmitterScalars, DoubleQuotedFoldKeepsASecondSpace) {
  // The fold point after column 80 is followed by a second space.
  std::string text = Words(13, "abcde") + "  tail";
  std::string got = Value(S(text, yaml_DOUBLE_QUOTED_SCALAR_STYLE));
  // The line is 4 + 77 = 81 wide after the 13th word, so the first space becomes the fold. The
  // second would be lost as indentation on the new line, and the backslash in front keeps it.
  EXPECT_EQ(got, "k: \"" + Words(13, "abcde") + "\n  \\ tail\"\n");
}

TEST(EmitterScalars, RunsOfSpacesAreNeverAFoldPoint) {
  std::string text = Words(13, "abcde") + "  tail";
  // Single quotes have no escape that could protect the second space, so the line stays whole
  // although it is longer than 80.
  EXPECT_EQ(Value(S(text, yaml_SINGLE_QUOTED_SCALAR_STYLE)), "k: '" + text + "'\n");
}

// ---- Primitives -----------------------------------------------------------------

class ChunkSink : public Writer {
 public:
  // Writes are counted from 1, so the default of -1 matches none of them.
  explicit ChunkSink(int failAt = -1) : failAt_(failAt) {}
  platform::Status Write(std::string_view bytes) override {
    // The size plus one is the number of the current write. A refused piece is not stored, so the
    // count stays and a further write would fail again.
    if (static_cast<int>(chunks.size()) + 1 == failAt_) return platform::Status::Fail("disk full");
    // Copies the bytes, because the view points into memory of the emitter that is reused for the
    // next piece.
    chunks.emplace_back(bytes);
    return platform::Status::Ok();
  }
  std::vector<std::string> chunks;

 private:
  int failAt_;
};

// Sixty items make the text longer than several pieces of the buffer: with `item` the lines come
// to 530 bytes.
std::vector<yaml_event_t> LongDocument(const std::string& word) {
  std::vector<yaml_event_t> ev{StreamStart(), DocStart(), SeqStart()};
  for (int i = 0; i < 60; i++) ev.push_back(S(word + std::to_string(i)));
  ev.push_back(SeqEnd());
  ev.push_back(DocEnd());
  ev.push_back(StreamEnd());
  return ev;
}

TEST(EmitterOutput, SinkGetsPiecesOfTheBufferAndTheSameText) {
  for (const std::string& word : {std::string("item"), std::string("ééé")}) {
    auto events = LongDocument(word);
    // The text written straight to a string is the reference that the joined pieces must match.
    Emitted mem = EmitRaw(events);
    ASSERT_TRUE(mem.ok);

    yaml_emitter_t e;
    yaml_emitter_initialize(e);
    ChunkSink sink;
    yaml_emitter_set_output_writer(e, &sink);
    yaml_emitter_set_unicode(e, true);
    for (const auto& ev : events) ASSERT_TRUE(yaml_emitter_emit(e, ev));
    std::string joined;
    // With fewer than three pieces the size checks below would have little to look at.
    ASSERT_GT(sink.chunks.size(), 2u);
    for (size_t i = 0; i < sink.chunks.size(); i++) {
      joined += sink.chunks[i];
      // The last piece is left out, since it holds whatever remained at the end.
      if (i + 1 < sink.chunks.size()) {
        if (word == "item") {
          EXPECT_EQ(sink.chunks[i].size(), 123u);
        } else {
          // A character of several bytes can carry a piece past 123 bytes, so a small range is
          // allowed for the word with accents.
          EXPECT_GE(sink.chunks[i].size(), 123u);
          EXPECT_LE(sink.chunks[i].size(), 126u);
        }
      }
    }
    EXPECT_EQ(joined, mem.text);
  }
}

TEST(EmitterOutput, SinkFailureIsAWriteError) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  // The first write succeeds and the second fails, so the error appears in the middle of the
  // document.
  ChunkSink sink(2);
  yaml_emitter_set_output_writer(e, &sink);
  bool ok = true;
  for (const auto& ev : LongDocument("item")) {
    // Output is buffered, so the failure shows at the event that makes the emitter write the
    // buffer and not at the one that produced the bytes.
    ok = yaml_emitter_emit(e, ev);
    if (!ok) break;
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(e.error, yaml_WRITER_ERROR);
  // The status message of the sink is passed on behind a fixed prefix.
  EXPECT_EQ(e.problem, "write error: disk full");
}

TEST(EmitterOutputDeathTest, SecondOutputTargetIsFatal) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  std::string a, b;
  yaml_emitter_set_output_string(e, &a);
  // The statement runs in a child process, so the abort does not end the test program.
  EXPECT_DEATH(yaml_emitter_set_output_string(e, &b), "must set the output target only once");
}

// An emitter at stream start, writing into `out`.
void Ready(yaml_emitter_t& e, std::string* out) {
  yaml_emitter_initialize(e);
  yaml_emitter_set_output_string(e, out);
  yaml_emitter_set_unicode(e, true);
  ASSERT_TRUE(yaml_emitter_emit(e, StreamStart()));
}

TEST(EmitterOutput, CommentLinesAtTheIndentation) {
  std::string out;
  yaml_emitter_t e;
  Ready(e, &out);
  // Set by hand, because the writing functions are called directly and no collection has set an
  // indentation.
  e.indent = 2;
  ASSERT_TRUE(yaml_emitter_write_indent(e));
  ASSERT_TRUE(yaml_emitter_write_comment(e, "first\nsecond"));
  ASSERT_TRUE(yaml_emitter_write_indent(e));
  // A line that already starts with `#` keeps its own spacing, the others get `# ` in front, and
  // an empty line stays empty without a sign.
  ASSERT_TRUE(yaml_emitter_write_comment(e, "#  own spacing\n\nnext\n"));
  // The text waits in the buffer of the emitter, so the string is complete only after this call.
  ASSERT_TRUE(yaml_emitter_flush(e));
  EXPECT_EQ(out, "  # first\n  # second\n  #  own spacing\n\n  # next\n");
}

TEST(EmitterOutput, TagContentIsPercentEncoded) {
  std::string out;
  yaml_emitter_t e;
  Ready(e, &out);
  // The space, the `!` and each byte of a non-ASCII character are encoded, so `é` with its two
  // bytes becomes `%C3%A9`. The `~` is allowed as it is.
  ASSERT_TRUE(yaml_emitter_write_tag_content(e, "a b!é~", false));
  ASSERT_TRUE(yaml_emitter_flush(e));
  EXPECT_EQ(out, "a%20b%21%C3%A9~");
}

TEST(EmitterOutput, ColumnCountsCharacters) {
  std::string out;
  yaml_emitter_t e;
  Ready(e, &out);
  int64_t before = e.column;
  // `é` takes two bytes but moves the column by one. Counting bytes would make lines with such
  // letters fold too early.
  ASSERT_TRUE(write_all(e, "é"));
  EXPECT_EQ(e.column, before + 1);
}

TEST(EmitterOutput, ConfiguredLineBreak) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  std::string out;
  yaml_emitter_set_output_string(e, &out);
  // Has to be set before the first event. It applies to the breaks inside the literal value as
  // well as to those the layout adds.
  e.line_break = yaml_CRLN_BREAK;
  for (const auto& ev : {StreamStart(), DocStart(), MapStart(), S("a"), Lit("x\ny\n"), MapEnd(), DocEnd(),
                         StreamEnd()}) {
    ASSERT_TRUE(yaml_emitter_emit(e, ev));
  }
  EXPECT_EQ(out, "a: |\r\n  x\r\n  y\r\n");
}

}  // namespace
}  // namespace yamlcore

namespace yamlcore {
namespace {

TEST(EmitterScalars, BlockScalarLineCommentStaysOnTheHeader) {
  // After the content the comment would read back as part of the text.
  EXPECT_EQ(Value(Line(Lit("a\nb"), "c")), "k: |- # c\n  a\n  b\n");
  EXPECT_EQ(Value(Line(Fold("a\n"), "c")), "k: > # c\n  a\n");
}

TEST(EmitterScalars, IndentationDigitMatchesTheContentInSequenceItems) {
  // Inside a block sequence item at step 4 the content stands 2 right of "-".
  EXPECT_EQ(Doc({SeqStart(), Lit(" a\n"), SeqEnd()}, 4), "- |2\n   a\n");
  // The dash stands at column 2 and the text at column 4, so the digit is still 2. The fifth space
  // belongs to the value.
  EXPECT_EQ(Doc({MapStart(), S("k"), SeqStart(), Lit(" a\n"), SeqEnd(), MapEnd()}, 4), "k:\n  - |2\n     a\n");
  // Directly under a key the full step of 4 applies, and the digit has to say so; the same holds
  // at the root below.
  EXPECT_EQ(Doc({MapStart(), S("k"), Lit(" a\n"), MapEnd()}, 4), "k: |4\n     a\n");
  EXPECT_EQ(Doc({Lit(" a\n")}, 4), "|4\n     a\n");
}

}  // namespace
}  // namespace yamlcore

namespace yamlcore {
namespace {

TEST(EmitterLayout, FlowCollectionAfterALineCommentStandsDeeper) {
  // At column 0 the bracket would stand outside the block that holds it.
  EXPECT_EQ(Doc({MapStart(), S("a"), MapStart(), S("k"), Line(SeqStart(yaml_FLOW_SEQUENCE_STYLE), "c"), S("x"),
                 SeqEnd(), MapEnd(), MapEnd()}),
            "a:\n  k: # c\n    [x]\n");
  // In a sequence item the comment follows the dash, and the braces go on the next line at the
  // column where the content of the item would start.
  EXPECT_EQ(Doc({SeqStart(), Line(MapStart(yaml_FLOW_MAPPING_STYLE), "c"), S("k"), S("v"), MapEnd(), SeqEnd()}),
            "- # c\n  {k: v}\n");
}

}  // namespace
}  // namespace yamlcore

namespace yamlcore {
namespace {

TEST(EmitterLayout, HeadCommentInASequenceItemStartsItsOwnLine) {
  // After "- " the comment would read back as the item line's comment.
  EXPECT_EQ(Doc({SeqStart(), MapStart(), Head(S("item"), "products"), S("hoop"), MapEnd(), SeqEnd()}),
            "-\n  # products\n  item: hoop\n");
  // A comment on a plain item stands above its dash, so there is no need for a dash on a line of
  // its own.
  EXPECT_EQ(Doc({SeqStart(), Head(S("a"), "first"), S("b"), SeqEnd()}), "# first\n- a\n- b\n");
}

}  // namespace
}  // namespace yamlcore
