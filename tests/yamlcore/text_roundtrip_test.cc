// Every text the writer writes reads back as the same text: random texts in
// every style the writer may be asked for or choose, wherever a text stands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// What random texts are made of: blanks and line breaks (also at either
// end), quotes, comment and indicator characters, "key: " runs, texts that
// would resolve to other kinds, non-ASCII and control characters.
const std::vector<std::string> kPieces = {
    "a",  "Zq9", " ",  "  ",  "\t", "\n", "\n\n", "\r\n", "\r",  "'",  "\"",   "#",  " #", ": ", ":",
    "- ", "-",   "? ", "[",   "]",  "{",  "}",    ",",    "!",   "&",  "*",    "|",  ">",  "%",  "@",
    "`",  "\\",  "~",  "---", "...", "é", "€",    "日本", "😀",  "\x01", "\x1b", "\x7f", "\u0085", "\u2028", "\u00a0",
    "null", "true", "0x1F", "1.5", "2001-12-14", "<<",
};

// Takes the generator by reference, so each call moves it on and gives another text. Both bounds
// of the distributions are included: a text has 0 to 10 pieces, so the empty text comes up too,
// and the last index is size() - 1.
std::string randomText(std::mt19937& gen) {
  std::uniform_int_distribution<size_t> count(0, 10), piece(0, kPieces.size() - 1);
  std::string s;
  // Pieces are joined with nothing between them, so neighbours form new runs: ":" followed by " "
  // gives ": ".
  for (size_t n = count(gen); n > 0; --n) s += kPieces[piece(gen)];
  return s;
}

// Long texts too, so that the writer's line folding takes part.
std::string longText(std::mt19937& gen) {
  // Each pass adds at least the six bytes of " word ", even when the random part is empty, so 17
  // passes are enough to reach 100 bytes.
  std::string s;
  while (s.size() < 100) s += randomText(gen) + " word ";
  // One more random part, so that the text does not always end in the blank after "word".
  return s + randomText(gen);
}

// JSON escapes make line breaks and control characters visible in a failure message.
std::string shown(const std::string& s) { return nlohmann::json(s).dump(); }

// The tag says that the text is a string even when it looks like another kind, such as "null" or
// "1.5". readBack() reports a text that loses this on the way.
std::shared_ptr<Node> scalar(const std::string& text, Style style) {
  auto n = std::make_shared<Node>();
  n->Kind = ScalarNode;
  n->Tag = "!!str";
  n->Value = text;
  n->Style = style;
  return n;
}

// The content of a mapping lists keys and values in turn, so {k, text} is a single entry.
std::shared_ptr<Node> collection(Kind kind, std::vector<std::shared_ptr<Node>> content, Style style = Style(0)) {
  auto n = std::make_shared<Node>();
  n->Kind = kind;
  n->Tag = kind == MappingNode ? "!!map" : "!!seq";
  n->Content = std::move(content);
  n->Style = style;
  return n;
}

// The places a text can stand in a node tree, each with the path that finds
// it again in the document read back.
struct Place {
  const char* name;
  // build and find belong together: a change to the tree that one makes needs the same change in
  // the path of the other. Both are plain function pointers, so the lambdas in the table cannot
  // capture anything.
  std::shared_ptr<Node> (*build)(const std::string& text, Style style);
  Value (*find)(const Value& doc);
};

// The "key" place takes the first and only entry instead of looking the text up, so a key that was
// changed on the way is shown as what it became.
const Place kPlaces[] = {
    {"document", [](const std::string& t, Style s) { return scalar(t, s); }, [](const Value& d) { return d; }},
    {"value",
     [](const std::string& t, Style s) { return collection(MappingNode, {scalar("k", Style(0)), scalar(t, s)}); },
     [](const Value& d) { return d.AsMap().at("k"); }},
    {"nested value",
     [](const std::string& t, Style s) {
       // Gives {a: [x, {b: text}]}, hence index 1 in the path below.
       auto inner = collection(MappingNode, {scalar("b", Style(0)), scalar(t, s)});
       auto list = collection(SequenceNode, {scalar("x", Style(0)), inner});
       return collection(MappingNode, {scalar("a", Style(0)), list});
     },
     [](const Value& d) { return d.AsMap().at("a").AsList()[1].AsMap().at("b"); }},
    {"item",
     [](const std::string& t, Style s) { return collection(SequenceNode, {scalar(t, s), scalar("z", Style(0))}); },
     [](const Value& d) { return d.AsList()[0]; }},
    {"key",
     [](const std::string& t, Style s) { return collection(MappingNode, {scalar(t, s), scalar("v", Style(0))}); },
     [](const Value& d) { return Value(d.AsMap().begin()->first); }},
    {"flow item",
     [](const std::string& t, Style s) {
       auto flow = collection(SequenceNode, {scalar("x", Style(0)), scalar(t, s)}, FlowStyle);
       return collection(MappingNode, {scalar("f", Style(0)), flow});
     },
     [](const Value& d) { return d.AsMap().at("f").AsList()[1]; }},
    {"flow value",
     [](const std::string& t, Style s) {
       return collection(MappingNode, {scalar("k", Style(0)), scalar(t, s)}, FlowStyle);
     },
     [](const Value& d) { return d.AsMap().at("k"); }},
};

// A style is only a request. Literal and folded are asked for in keys and flow lists as well, and
// only the text read back is compared, not the style that was written.
const Style kStyles[] = {Style(0), SingleQuotedStyle, DoubleQuotedStyle, LiteralStyle, FoldedStyle};

platform::Result<std::string> encodeAt(const Node& doc, int indent) {
  std::string out;
  struct Sink : Writer {
    // A local struct cannot use the variables of the function around it, so it gets the string
    // through a pointer, which must be set before the encoder writes.
    std::string* out;
    platform::Status Write(std::string_view b) override {
      out->append(b);
      return platform::Status::Ok();
    }
  } sink;
  sink.out = &out;
  Encoder e(sink);
  e.SetIndent(indent);
  if (auto st = e.Encode(doc); !st.ok()) return st.error();
  // Closing comes before the text is handed back, and an error from it counts like one from
  // Encode().
  if (auto st = e.Close(); !st.ok()) return st.error();
  return out;
}

// The text read back from what was written, or why it was not.
std::string readBack(const std::string& written, const Place& place, std::string& got) {
  // Returns an empty string on success and only then sets got, so the caller has to look at the
  // result first.
  Value doc;
  if (auto st = Unmarshal(written, &doc); !st.ok()) return "not read: " + st.error().message;
  try {
    Value v = place.find(doc);
    // Catches a text that resolved to another kind, as "true" would if written without quotes or a
    // tag.
    if (!v.IsString()) return "read back as " + v.String();
    got = v.AsString();
    return "";
  } catch (const std::exception& e) {
    // A wrong structure shows up here: at() throws for a missing key and the accessors throw for
    // another kind.
    return std::string("not found: ") + e.what();
  }
}

TEST(TextRoundTrip, NodeTreesInEveryStyleAndPlace) {
  // A fixed seed, so a failure comes back with the same texts on the next run.
  std::mt19937 gen(20261217);
  int failures = 0;
  // Each round tries 7 places, 5 styles and 3 indents, 105 documents for one text. Every fifth
  // round takes a long text.
  for (int round = 0; round < 600 && failures < 10; ++round) {
    std::string text = round % 5 == 4 ? longText(gen) : randomText(gen);
    for (const Place& place : kPlaces) {
      for (Style style : kStyles) {
        for (int indent : {2, 3, 4}) {
          auto tree = collection(DocumentNode, {place.build(text, style)});
          auto written = encodeAt(*tree, indent);
          ASSERT_TRUE(written.ok()) << written.error().message;
          std::string got;
          std::string problem = readBack(*written, place, got);
          if (problem.empty() && got == text) continue;
          ADD_FAILURE() << shown(text) << " as " << place.name << ", style " << uint32_t(style) << ", indent "
                        << indent << ": " << (problem.empty() ? "read back " + shown(got) : problem) << "\n--- written\n"
                        << *written;
          // One fault tends to hit many combinations, so the test stops at the tenth report.
          if (++failures >= 10) return;
        }
      }
    }
  }
}

TEST(TextRoundTrip, ValuesAsTheyMarshal) {
  std::mt19937 gen(1712);
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 5 == 4 ? longText(gen) : randomText(gen);
    // Puts the text in four spots at once: as a value, a list item, a value inside a list and a
    // key. An empty text is replaced by "e" in the key only.
    Value doc = Map{{"plain", text}, {"list", List{text, Map{{"deep", text}}}}, {text.empty() ? "e" : text, 1}};
    auto written = Marshal(doc);
    ASSERT_TRUE(written.ok()) << written.error().message;
    Value back;
    auto st = Unmarshal(*written, &back);
    ASSERT_TRUE(st.ok()) << shown(text) << ": " << st.error().message << "\n--- written\n" << *written;
    // Compares the whole document, so a changed key or kind fails as well as a changed text.
    ASSERT_EQ(back, doc) << shown(text) << "\n--- written\n" << *written;
    // The text is also written as a document of its own and read straight into a std::string
    // instead of a Value.
    auto alone = Marshal(text);
    ASSERT_TRUE(alone.ok());
    std::string single;
    ASSERT_TRUE(Unmarshal(*alone, &single).ok()) << shown(text) << "\n--- written\n" << *alone;
    ASSERT_EQ(single, text) << "\n--- written\n" << *alone;
  }
}

}  // namespace
}  // namespace yamlcore
