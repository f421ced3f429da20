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

}  // namespace
