// Decoding from events must give what the node tree gives, or leave the text
// to the tree.
#include <gtest/gtest.h>

#include "suite_cases.h"
#include "yamlcore/decode_events.h"
#include "yamlcore/yaml.h"

namespace {

using yamlcore::Value;

// The tree's value: the text composed into nodes, then decoded.
std::optional<Value> treeValue(std::string_view text) {
  yamlcore::Node n;
  if (!yamlcore::Unmarshal(text, &n).ok() || n.Kind == 0) return std::nullopt;
  Value v;
  if (!n.Decode(&v).ok()) return std::nullopt;
  return v;
}

TEST(DecodeEvents, GivesTheTreesValueForEverySuiteCase) {
  int decoded = 0;
  for (const auto& c : suitecases::LoadSuiteCases()) {
    auto fast = yamlcore::decodeEvents(c.yaml);
    if (!fast) continue;
    decoded++;
    auto tree = treeValue(c.yaml);
    ASSERT_TRUE(tree.has_value()) << c.id << ": decoded from events where the tree fails";
    EXPECT_EQ(*fast, *tree) << c.id;
  }
  EXPECT_GT(decoded, 100) << "the event path is hardly taken";
}

TEST(DecodeEvents, LeavesToTheTreeWhatOnlyItDecides) {
  const char* cases[] = {
      "a: &x 1\nb: *x\n",                   // aliases
      "base: &b {x: 1}\nc:\n  <<: *b\n",    // merge keys
      "a: 1\na: 2\n",                       // duplicate keys
      "b: 1\na: 2\nb: 3\n",                 // duplicate keys out of order
      "a: !!int text\n",                    // a value that does not decode
      "a: [b\n",                            // syntax
      "",                                   // no document
      "# comment only\n",
      "? [a]\n: b\n",                       // a collection as key
  };
  for (const char* text : cases) EXPECT_FALSE(yamlcore::decodeEvents(text).has_value()) << text;
  // Deep nesting too, and Unmarshal still decodes it through the tree.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_FALSE(yamlcore::decodeEvents(deep).has_value());
  Value v;
  EXPECT_TRUE(yamlcore::Unmarshal(deep, &v).ok());
}

TEST(DecodeEvents, GivesTheTreesValueForScalarsAndKeyOrders) {
  std::string many;  // more keys than the short sort takes, out of order
  for (int i = 40; i > 0; --i) many += "k" + std::to_string(i * 7 % 41) + ": " + std::to_string(i) + "\n";
  std::string manyDup = many + "k7: again\n";
  const std::string cases[] = {
      "i: 12\nf: 1.5\nb: true\nn: ~\ne:\nt: 2001-12-14\nh: 0x1F\no: 0o17\nx: .inf\n",
      "q: '12'\nd: \"true\"\ns: !!str 12\nf: !!float 3\nl: |\n  12\nbin: !!binary aGk=\nc: !custom 5\n",
      "z: 1\ny: 2\nx: {c: 3, a: 1, b: 2}\nw: [3, 1, {q: 1, p: 2}]\n",
      "1: one\ntrue: yes\nnull: none\n3.5: x\n",  // keys of other kinds
      "a: 1\n2: b\nc: 3\n",
      many,
      manyDup,
  };
  for (const std::string& text : cases) {
    auto fast = yamlcore::decodeEvents(text);
    auto tree = treeValue(text);
    if (!fast) {
      EXPECT_EQ(text, manyDup) << "left to the tree";
      continue;
    }
    ASSERT_TRUE(tree.has_value()) << text;
    EXPECT_EQ(*fast, *tree) << text << fast->GoString() << "\n" << tree->GoString();
  }
}

}  // namespace
