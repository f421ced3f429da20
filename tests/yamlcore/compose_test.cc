/*
 * Checks the node tree that parsing YAML text yields: its shape, aliases, tags, styles, positions,
 * comments and error texts. Most tests hand a short text to compose, which returns the document
 * node, and walk down through Content from there. A mapping's Content holds keys and values in
 * turn, so index 1 is the first value and index 2 the second key. Texts that must fail go through
 * composeError, and a few checks go on to decode the tree or build a Node by hand.
 */
#include "yamlcore/compose.h"

#include <gtest/gtest.h>

#include "yamlcore/error.h"
#include "yamlcore/resolve.h"
#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// The document node of the first document, or the failure text.
std::shared_ptr<Node> compose(std::string_view in, std::string* err = nullptr) {
  std::shared_ptr<Node> doc;
  // The lambda itself only returns Ok, so a failed status comes from handleErr catching what parse
  // reports. The result goes out through the captured doc, since the parser ends with the lambda.
  platform::Status st = handleErr([&]() -> platform::Status {
    parser p(in);
    doc = p.parse();
    return platform::Status::Ok();
  });
  if (!st.ok()) {
    // Without err, a failure to parse fails the running test; a null result with no failure
    // recorded means the text held no document.
    if (err) *err = st.error().message;
    else ADD_FAILURE() << in << ": " << st.error().message;
    return nullptr;
  }
  return doc;
}

// A text that parses but holds no document gives an empty string here, not "no error".
std::string composeError(std::string_view in) {
  std::string err;
  if (compose(in, &err)) return "no error";
  return err;
}

TEST(Compose, AnchorsAndAliases) {
  auto doc = compose("a: &x 1\nb: *x\n");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->Kind, DocumentNode);
  ASSERT_EQ(doc->Content.size(), 1u);
  const Node& m = *doc->Content[0];
  ASSERT_EQ(m.Kind, MappingNode);
  ASSERT_EQ(m.Content.size(), 4u);
  const Node& a = *m.Content[1];
  const Node& b = *m.Content[3];
  EXPECT_EQ(a.Anchor, "x");
  EXPECT_EQ(b.Kind, AliasNode);
  EXPECT_EQ(b.Value, "x");
  // Compares addresses: the alias refers to the anchored node itself, not to an equal copy, and
  // ShortTag answers with that node's tag.
  EXPECT_EQ(b.Alias.get(), &a);
  EXPECT_EQ(b.ShortTag(), "!!int");

  doc = compose("- &x first\n- &x second\n- *x\n");
  const Node& s = *doc->Content[0];
  EXPECT_EQ(s.Content[2]->Alias.get(), s.Content[1].get());

  // an alias inside the collection it names points back at it
  doc = compose("&a [*a]\n");
  const Node& self = *doc->Content[0];
  ASSERT_EQ(self.Content.size(), 1u);
  EXPECT_EQ(self.Content[0]->Alias.get(), &self);
  // Composing accepts the cycle; it is decoding that refuses it.
  Value v;
  platform::Status st = doc->Decode(&v);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "yaml: anchor 'a' value contains itself");

  EXPECT_EQ(composeError("a: *x\n"), "yaml: unknown anchor 'x' referenced");
  // An anchor defined after the alias does not count.
  EXPECT_EQ(composeError("- *x\n- &x 1\n"), "yaml: unknown anchor 'x' referenced");
}

TEST(Compose, TagsAndStyles) {
  struct tc {
    std::string in;
    std::string tag;
    uint32_t style;
  };
  const std::string p(longTagPrefix);
  const tc cases[] = {
      {"<<", "!!merge", 0},
      {"\"<<\"", "!!str", DoubleQuotedStyle},
      {"12", "!!int", 0},
      {"! 12", "!!int", 0},
      {"!!int \"12\"", "!!int", TaggedStyle | DoubleQuotedStyle},
      {"!Ref x", "!Ref", TaggedStyle},
      {"!<" + p + "str> x", "!!str", TaggedStyle},
      {"'a'", "!!str", SingleQuotedStyle},
      {"|\n x\n", "!!str", LiteralStyle},
      {">\n x\n", "!!str", FoldedStyle},
      {"~", "!!null", 0},
      {"[1]", "!!seq", FlowStyle},
      {"- 1", "!!seq", 0},
      {"{a: 1}", "!!map", FlowStyle},
      {"a: 1", "!!map", 0},
      {"!!set {a}", "!!set", TaggedStyle | FlowStyle},
  };
  for (const auto& c : cases) {
    auto doc = compose(c.in);
    ASSERT_TRUE(doc) << c.in;
    const Node& n = *doc->Content[0];
    EXPECT_EQ(n.Tag, c.tag) << c.in;
    // The whole style word is compared, so a stray bit fails too: a lone "!" before 12 must leave
    // it 0, while !!int "12" carries both the tagged and the quoted bit.
    EXPECT_EQ(uint32_t(n.Style), c.style) << c.in;
  }
}

TEST(Compose, PositionsAndDocuments) {
  auto doc = compose("a:\n  b: 1\n");
  // Line and column count from one, so b behind two spaces stands in column 3.
  const Node& b = *doc->Content[0]->Content[1]->Content[0];
  EXPECT_EQ(b.Value, "b");
  EXPECT_EQ(b.Line, 2);
  EXPECT_EQ(b.Column, 3);

  // Passing no err makes this check two things: no document, and no parse error either.
  for (std::string in : {"", "\n\n", "   \n", "# only a comment\n"}) EXPECT_EQ(compose(in), nullptr) << in;

  doc = compose("---\n");
  ASSERT_EQ(doc->Content.size(), 1u);
  EXPECT_EQ(doc->Content[0]->Kind, ScalarNode);
  EXPECT_EQ(doc->Content[0]->Tag, "!!null");

  // only the first document is composed
  Value v;
  ASSERT_TRUE(Unmarshal("--- 1\n--- 2\n", &v).ok());
  EXPECT_EQ(v, Value(1));
}

TEST(Compose, ErrorLinesCountFromOne) {
  struct tc {
    std::string in, want;
  };
  const tc cases[] = {
      // a parser problem on the third line
      {"a: 1\nb: 2\n- c\n", "yaml: line 3: did not find expected key"},
      // a scanner problem on the second line
      {"a: 1\nb: \"x\n", "yaml: line 3: found unexpected end of stream"},
      {"a:\n  - b\n c: d\n", "yaml: line 3: did not find expected key"},
  };
  for (const auto& c : cases) EXPECT_EQ(composeError(c.in), c.want) << c.in;
}

TEST(Compose, FootCommentsMoveToKeys) {
  auto doc = compose("a: 1\n# after a\n\nb: 2\n# after b\n");
  const Node& m = *doc->Content[0];
  ASSERT_EQ(m.Content.size(), 4u);
  EXPECT_EQ(m.Content[0]->FootComment, "# after a");
  EXPECT_EQ(m.Content[1]->FootComment, "");
  EXPECT_EQ(m.Content[2]->FootComment, "# after b");
  EXPECT_EQ(m.FootComment, "");
  doc = compose("# head\na: 1 # line\n");
  const Node& k = *doc->Content[0]->Content[0];
  // Joining the three accepts the head comment on any one of these nodes, but not lost or held
  // twice.
  EXPECT_EQ(doc->HeadComment + k.HeadComment + doc->Content[0]->HeadComment, "# head");
  EXPECT_EQ(doc->Content[0]->Content[1]->LineComment, "# line");
}

TEST(Node, TagOperations) {
  auto doc = compose("- 12\n- \"12\"\n- {}\n- !Ref x\n");
  const Node& s = *doc->Content[0];
  EXPECT_EQ(s.Content[0]->ShortTag(), "!!int");
  EXPECT_EQ(s.Content[1]->ShortTag(), "!!str");
  EXPECT_EQ(s.Content[2]->ShortTag(), "!!map");
  EXPECT_EQ(s.Content[2]->LongTag(), std::string(longTagPrefix) + "map");
  EXPECT_EQ(s.Content[3]->LongTag(), "!Ref");
  EXPECT_EQ(doc->ShortTag(), "");

  // With no Tag set, ShortTag resolves the Value, unless a quoted style makes it a string.
  Node untagged;
  untagged.Kind = ScalarNode;
  untagged.Value = "1.5";
  EXPECT_EQ(untagged.ShortTag(), "!!float");
  untagged.Style = SingleQuotedStyle;
  EXPECT_EQ(untagged.ShortTag(), "!!str");
  EXPECT_TRUE(untagged.indicatedString());

  Node n;
  n.SetString("a\nb");
  EXPECT_EQ(n.Kind, ScalarNode);
  EXPECT_EQ(n.Tag, "!!str");
  EXPECT_EQ(n.Style, LiteralStyle);
  Node bin;
  // These bytes are not valid UTF-8, so the value is kept as base64: the bits split into 63, 63
  // and 56, giving "//4" and one pad.
  bin.SetString(std::string("\xff\xfe", 2));
  EXPECT_EQ(bin.Tag, "!!binary");
  EXPECT_EQ(bin.Value, "//4=");
  EXPECT_EQ(uint32_t(bin.Style), 0u);
}

}  // namespace
}  // namespace yamlcore
