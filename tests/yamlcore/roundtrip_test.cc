// Reading, writing and reading again over the yaml-test-suite cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "yamlcore/emitter.h"
#include "yamlcore/encode.h"
#include "suite_cases.h"
#include "yamlcore/resolve.h"
#include "yamlcore/yaml.h"
#include "yamlcore/yamlh.h"

namespace yamlcore {
namespace {

using suitecases::SuiteCase;

std::vector<SuiteCase> loadSuite() { return suitecases::LoadSuiteCases(); }

// The event stream of a text, or nothing when it does not parse.
std::optional<std::vector<yaml_event_t>> parseEvents(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, text);
  std::vector<yaml_event_t> events;
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(parser, ev)) return std::nullopt;
    if (ev.typ == yaml_NO_EVENT) break;
    events.push_back(ev);
    if (ev.typ == yaml_STREAM_END_EVENT) break;
  }
  return events;
}

struct Written {
  bool ok = false;
  std::string text;
  std::string problem;
};

Written emitEvents(const std::vector<yaml_event_t>& events, int indent) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  Written w;
  yaml_emitter_set_output_string(e, &w.text);
  yaml_emitter_set_unicode(e, true);
  e.best_indent = indent;
  for (const auto& ev : events) {
    if (ev.typ == yaml_STREAM_END_EVENT) e.open_ended = false;  // as the encoder does
    if (!yaml_emitter_emit(e, ev)) {
      w.problem = e.problem;
      return w;
    }
  }
  w.ok = true;
  return w;
}

// The events as the encoder builds them: implicit documents, no bare "!"
// tag (it changes nothing), and untagged nodes implicit. Comments are left
// out: the parser attaches them to other events than the encoder does, and
// the node trees below compare them.
std::vector<yaml_event_t> normalise(std::vector<yaml_event_t> events) {
  for (auto& ev : events) {
    ev.head_comment.clear();
    ev.line_comment.clear();
    ev.foot_comment.clear();
    ev.tail_comment.clear();
    if (ev.typ == yaml_DOCUMENT_START_EVENT || ev.typ == yaml_DOCUMENT_END_EVENT) ev.implicit = true;
    if (ev.tag == "!") ev.tag.clear();
    if (ev.typ == yaml_SCALAR_EVENT) ev.implicit = ev.quoted_implicit = ev.tag.empty();
    if (ev.typ == yaml_SEQUENCE_START_EVENT || ev.typ == yaml_MAPPING_START_EVENT) ev.implicit = ev.tag.empty();
  }
  return events;
}

// What must survive a write: kinds, anchors, values and the tag each scalar
// reads back with.
std::string describe(const yaml_event_t& ev) {
  std::string s = String(ev.typ);
  switch (ev.typ) {
    case yaml_ALIAS_EVENT:
      return s + " *" + ev.anchor;
    case yaml_SCALAR_EVENT: {
      std::string tag = ev.tag;
      if (tag.empty()) tag = ev.style == yaml_PLAIN_SCALAR_STYLE ? plainTag(ev.value) : "!!str";
      // The emitter writes an empty plain scalar in a flow collection or as
      // a simple key as '', which reads back as an empty text.
      if (ev.value.empty() && tag == "!!null") tag = "!!str";
      return s + " &" + ev.anchor + " <" + shortTag(tag) + "> " + nlohmann::json(ev.value).dump();
    }
    case yaml_SEQUENCE_START_EVENT:
    case yaml_MAPPING_START_EVENT:
      return s + " &" + ev.anchor + " <" + ev.tag + ">";
    default:
      return s;
  }
}

std::vector<std::string> describeAll(const std::vector<yaml_event_t>& events) {
  std::vector<std::string> out;
  for (const auto& ev : events) out.push_back(describe(ev));
  return out;
}

// Cases whose text reads back otherwise, each with the writing rule that
// makes the difference: none at present.
const std::map<std::string, std::string> kEventDifferences = {};

TEST(EventRoundTrip, EverySuiteCaseReadsBackTheSame) {
  auto cases = loadSuite();
  ASSERT_GT(cases.size(), 300u);
  int checked = 0;
  for (const auto& c : cases) {
    if (c.fail) continue;
    auto events = parseEvents(c.yaml);
    if (!events) continue;  // not read by our library
    events = normalise(*events);
    if (kEventDifferences.count(c.id)) {
      auto again = parseEvents(emitEvents(*events, 2).text);
      EXPECT_TRUE(!again || describeAll(*events) != describeAll(normalise(*again))) << c.id << " reads back now";
      continue;
    }
    for (int indent : {2, 4}) {
      Written first = emitEvents(*events, indent);
      ASSERT_TRUE(first.ok) << c.id << ": " << first.problem;
      auto again = parseEvents(first.text);
      ASSERT_TRUE(again.has_value()) << c.id << " at " << indent << ": written text does not parse\n--- in\n"
                                     << c.yaml << "--- out\n" << first.text;
      EXPECT_EQ(describeAll(*events), describeAll(*again))
          << c.id << " at " << indent << "\n--- in\n" << c.yaml << "--- out\n" << first.text;
      Written second = emitEvents(normalise(*again), indent);
      ASSERT_TRUE(second.ok) << c.id;
      EXPECT_EQ(first.text, second.text) << c.id << " at " << indent;
    }
    checked++;
  }
  EXPECT_GT(checked, 200);
  std::cout << "event round trip: " << checked << " cases, " << kEventDifferences.size() << " listed differences\n";
}

}  // namespace
}  // namespace yamlcore

namespace yamlcore {
namespace {

// The first difference between two trees, or empty when they match. Scalar
// quoting may differ where the writer had to choose another style.
std::string diffNodes(const Node& a, const Node& b, const std::string& path) {
  auto d = [&](const char* what, const std::string& x, const std::string& y) {
    return path + ": " + what + " " + nlohmann::json(x).dump() + " vs " + nlohmann::json(y).dump();
  };
  if (a.Kind != b.Kind) return d("kind", std::to_string(a.Kind), std::to_string(b.Kind));
  if (a.Tag != b.Tag) return d("tag", a.Tag, b.Tag);
  if (a.ShortTag() != b.ShortTag()) return d("short tag", a.ShortTag(), b.ShortTag());
  if (a.Value != b.Value) return d("value", a.Value, b.Value);
  if (a.Anchor != b.Anchor) return d("anchor", a.Anchor, b.Anchor);
  const Style kept = a.Kind == ScalarNode ? TaggedStyle : Style(~0u);
  if ((a.Style & kept) != (b.Style & kept)) {
    return d("style", std::to_string(a.Style), std::to_string(b.Style));
  }
  if (a.HeadComment != b.HeadComment) return d("head comment", a.HeadComment, b.HeadComment);
  if (a.LineComment != b.LineComment) return d("line comment", a.LineComment, b.LineComment);
  if (a.FootComment != b.FootComment) return d("foot comment", a.FootComment, b.FootComment);
  if (a.Content.size() != b.Content.size()) {
    return d("children", std::to_string(a.Content.size()), std::to_string(b.Content.size()));
  }
  for (size_t i = 0; i < a.Content.size(); i++) {
    std::string r = diffNodes(*a.Content[i], *b.Content[i], path + "/" + std::to_string(i));
    if (!r.empty()) return r;
  }
  return "";
}

std::string marshalText(const Node& doc) {
  auto r = Marshal(doc);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? r.value() : std::string();
}

std::string encodeAt(const Node& doc, int indent) {
  std::ostringstream out;
  StreamWriter w(out);
  Encoder enc = NewEncoder(w);
  enc.SetIndent(indent);
  platform::Status st = enc.Encode(doc);
  EXPECT_TRUE(st.ok()) << st.error().message;
  st = enc.Close();
  EXPECT_TRUE(st.ok()) << st.error().message;
  return out.str();
}

// A line comment stays on the node it was read on, however often the tree
// is written and read again: a key's comment after a scalar value would
// read back as the value's.
TEST(NodeRoundTrip, LineCommentsStayOnTheirNodes) {
  const char* const cases[] = {
      "top: &a # c\n  key: five\n",
      "key: # c\n  five\n",
      "a: 1\nkey: # c\n  five # d\n",
      "key: # c\n  &x [a, b]\n",
      "k: # c\n  !!str |\n  lit\n  more\n",
      "k: # c\n  &s\n  - a\n",
      "k: # c\n  - a\n",
      "- x: &x 1\n  k: # c\n    *x\n",
      "k: five # c\n",
  };
  for (const char* text : cases) {
    Node doc;
    ASSERT_TRUE(Unmarshal(text, &doc).ok()) << text;
    for (int indent : {2, 4}) {
      std::string written = encodeAt(doc, indent);
      Node again;
      platform::Status st = Unmarshal(written, &again);
      ASSERT_TRUE(st.ok()) << text << "--- out\n" << written << st.error().message;
      EXPECT_EQ(diffNodes(doc, again, "doc"), "") << text << "--- out\n" << written;
      EXPECT_EQ(encodeAt(again, indent), written) << text;
    }
  }
}

// Cases whose tree reads back otherwise, each with the writing rule that
// makes the difference.
const char kEmptyInFlow[] =
    "an empty plain scalar in a flow collection or as a simple key is written !!null '': it reads back tagged "
    "and quoted";
const char kTwoLineComment[] =
    "a line comment of two lines is written as a line comment and a line below the node, which reads back as the "
    "node's foot comment";
const std::map<std::string, std::string> kNodeDifferences = {
    {"4ABK", kEmptyInFlow},
    {"8KB6", kEmptyInFlow},
    {"9BXH", kEmptyInFlow},
    {"C2DT", kEmptyInFlow},
    {"DFF7", kEmptyInFlow},
    {"HM87/1", kEmptyInFlow},
    {"P94K", "a scalar value's head comment is written after the value, where it reads back as the key's foot"},
    {"RZP5", kTwoLineComment},
    {"XW4D", kTwoLineComment},
    {"X8DW", "a comment between an explicit key and its value is written after the value, as the key's foot"},
    {"PW8X", kEmptyInFlow},
    {"F8F9", "a comment's last line break ends it: the empty line after a head comment is not written"},
};

TEST(NodeRoundTrip, EverySuiteCaseReadsWritesAndReadsBackTheSameTree) {
  auto cases = loadSuite();
  int checked = 0;
  for (const auto& c : cases) {
    if (c.fail) continue;
    Node doc;
    if (!Unmarshal(c.yaml, &doc).ok() || doc.Kind == 0) continue;  // not read by our library
    if (kNodeDifferences.count(c.id)) {
      Node again;
      auto text = Marshal(doc);
      ASSERT_TRUE(text.ok()) << c.id << ": " << text.error().message;
      bool read = Unmarshal(text.value(), &again).ok();
      EXPECT_TRUE(!read || !diffNodes(doc, again, c.id).empty()) << c.id << " reads back now";
      continue;
    }
    for (int indent : {2, 4}) {
      std::string first = indent == 4 ? marshalText(doc) : encodeAt(doc, indent);
      Node again;
      platform::Status st = Unmarshal(first, &again);
      ASSERT_TRUE(st.ok()) << c.id << " at " << indent << ": " << st.error().message << "\n--- in\n"
                           << c.yaml << "--- out\n" << first;
      std::string diff = diffNodes(doc, again, c.id);
      EXPECT_EQ(diff, "") << "at " << indent << "\n--- in\n" << c.yaml << "--- out\n" << first;
      std::string second = indent == 4 ? marshalText(again) : encodeAt(again, indent);
      EXPECT_EQ(first, second) << c.id << " at " << indent;
    }
    checked++;
  }
  EXPECT_GT(checked, 200);
  std::cout << "node round trip: " << checked << " cases, " << kNodeDifferences.size() << " listed differences\n";
}

}  // namespace
}  // namespace yamlcore
