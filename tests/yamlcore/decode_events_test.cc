// Decoding from events must give what the node tree gives, or leave the text
// to the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "fast_events_compare.h"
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
    if (const char* wrong = fastcompare::wrongDecline(c.yaml, fast)) ADD_FAILURE() << c.id << ": " << wrong;
    if (!fast) continue;
    decoded++;
    auto tree = treeValue(c.yaml);
    ASSERT_TRUE(tree.has_value()) << c.id << ": decoded from events where the tree fails";
    EXPECT_EQ(*fast, *tree) << c.id;
  }
  EXPECT_GT(decoded, 100) << "the event path is hardly taken";
}

// What a plain scalar said, kept with its value for writing it again: the
// same by every road. "-" stands for a value with no mark.
TEST(DecodeEvents, PlainScalarsKeepWhatTheySaidByEveryRoad) {
  const char* text =
      "[012345678901, 08002, 1.0, 0x1F, 1_000, 42, -7, 1.5, 1e3, .Inf, 18446744073709551616, yes, \"yes\", 'on', "
      "!!int 012, !!str yes, !Ref on, 2001-12-14, {012: k}]\n";
  const std::vector<std::string> want = {"012345678901", "08002", "1.0", "0x1F", "1_000", "-", "-", "-", "1e3",
                                         ".Inf", "18446744073709551616", "plain", "-", "-", "-", "-", "-", "-", "-"};
  auto marks = [](const Value& v) {
    std::vector<std::string> out;
    for (const Value& e : v.AsList()) {
      if (const std::string* s = e.Spelling()) out.push_back(*s);
      else out.push_back(e.Plain() ? "plain" : "-");
    }
    return out;
  };
  auto tree = treeValue(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(marks(*tree), want);
  auto fast = yamlcore::decodeEvents(text);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(marks(*fast), want);
  auto full = yamlcore::decodeEventsFully(text);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(marks(*full), want);
  for (const Value* v : {&*tree, &*fast.value, &*full.value}) {
    const Value& key = v->AsList().back().AsMapAny().begin()->first;
    ASSERT_NE(key.Spelling(), nullptr);
    EXPECT_EQ(*key.Spelling(), "012");
  }
}

TEST(DecodeEvents, LeavesToTheTreeWhatOnlyItDecides) {
  using D = yamlcore::Declined;
  const struct {
    const char* text;
    D why;
  } cases[] = {
      {"base: &b {x: 1}\nc:\n  <<: *b\n", D::kNeedsTree},  // merge keys
      {"a: &x k\n*x : v\n", D::kNeedsTree},                // an alias as key
      {"&x k: v\n", D::kNeedsTree},                        // an anchor on a key
      {"a: *x\n", D::kNeedsTree},                          // an unknown anchor
      {"a: &x [1, *x]\n", D::kNeedsTree},                  // an anchor inside its own node
      {"a: 1\na: 2\n", D::kNeedsTree},                     // duplicate keys
      {"b: 1\na: 2\nb: 3\n", D::kNeedsTree},               // duplicate keys out of order
      {"a: !!int text\n", D::kInvalid},                    // a value that does not decode
      {"a: [b\n", D::kInvalid},                            // syntax
      {"", D::kNoDocument},
      {"# comment only\n", D::kNoDocument},
      {"? [a]\n: b\n", D::kNeedsTree},                     // a collection as key
  };
  for (const auto& c : cases) {
    auto events = yamlcore::decodeEvents(c.text);
    EXPECT_FALSE(events.has_value()) << c.text;
    EXPECT_EQ(int(events.declined), int(c.why)) << c.text;
  }
  // Deep nesting too, and Unmarshal still decodes it through the tree.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(int(yamlcore::decodeEvents(deep).declined), int(D::kNeedsTree));
  Value v;
  EXPECT_TRUE(yamlcore::Unmarshal(deep, &v).ok());
}

// Each alias gets the value the tree gives it, a copy of the anchored
// node's, on the fast event source's road and on the parser's alike.
TEST(DecodeEvents, GivesTheTreesValueForAliases) {
  const std::string cases[] = {
      "a: &x 1\nb: *x\n",
      "m: &m {k: [1, 2], j: {z: 3}}\nn: *m\nl: [*m, *m]\n",
      "s: &s\n  - a\n  - &t {b: 2}\nu: *s\nv: *t\n",
      "a: &x\nb: *x\n",                                // an empty node
      "a: &x !!str 12\nb: &y !!int \"7\"\nc: [*x, *y]\n",  // anchor and tag in either order
      "a: !!str &x 12\nb: *x\n",
      "a: &x [&x 1, 2]\nb: *x\n",                       // the inner node takes the name over
      "a: &x 1\nb: *x\na2: &x 2\nc: *x\n",              // and so does a later one
      "a: &x {k: v}\nb: &y [*x, *x]\nc: [*y, *y]\n",      // aliases inside anchored nodes
      "a: &x 1\n2: *x\nc: &y {3: *x}\nd: *y\n",           // maps with keys of other kinds
      "a: &x\n  - b\nc: *x\n",
      "a: &x\n- b\nc: *x\n",
  };
  for (const std::string& text : cases) {
    auto tree = treeValue(text);
    ASSERT_TRUE(tree.has_value()) << text;
    for (auto road : {&yamlcore::decodeEvents, &yamlcore::decodeEventsFully}) {
      auto events = road(text, nullptr);
      ASSERT_TRUE(events.has_value()) << text;
      EXPECT_EQ(*events, *tree) << text << events->GoString() << "\n" << tree->GoString();
    }
  }
  // A copy, not the anchored node's containers.
  auto doc = yamlcore::decodeEvents("a: &x {k: [1]}\nb: *x\n");
  ASSERT_TRUE(doc.has_value());
  Value a = doc->AsMap()["a"], b = doc->AsMap()["b"];
  EXPECT_FALSE(a.SameRef(b));
  EXPECT_FALSE(a.AsMap()["k"].SameRef(b.AsMap()["k"]));
}

// The tree fails a document of too many aliased nodes; the events leave
// every such document to it, and take the ones far from the bound.
TEST(DecodeEvents, LeavesExcessiveAliasingToTheTree) {
  // Levels of ten aliases each of the level before, behind some plain nodes.
  auto laughs = [](int levels, int plain) {
    std::string text = "p: [";
    for (int i = 0; i < plain; ++i) text += (i ? ", " : "") + std::to_string(i);
    text += "]\nl0: &l0 [x, y]\n";
    for (int l = 1; l <= levels; ++l) {
      text += "l" + std::to_string(l) + ": &l" + std::to_string(l) + " [";
      for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*l" + std::to_string(l - 1);
      text += "]\n";
    }
    return text;
  };
  int taken = 0, refused = 0;
  for (int levels : {1, 2, 3, 4}) {
    for (int plain : {0, 10, 100, 300, 1000, 3000, 10000, 30000}) {
      const std::string text = laughs(levels, plain);
      auto tree = treeValue(text);
      auto events = yamlcore::decodeEvents(text);
      if (!tree) {
        ++refused;
        EXPECT_FALSE(events.has_value()) << levels << " levels, " << plain << " plain nodes";
        Value v;
        auto st = yamlcore::Unmarshal(text, &v);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().message.find("excessive aliasing"), std::string::npos) << st.error().message;
        continue;
      }
      if (events) {
        ++taken;
        EXPECT_EQ(*events, *tree) << levels << " levels, " << plain << " plain nodes";
      }
    }
  }
  EXPECT_GT(taken, 10);
  EXPECT_GT(refused, 2);
}

TEST(DecodeEvents, GivesTheTreesValueForScalarsAndKeyOrders) {
  std::string many;  // more keys than the short sort takes, out of order
  for (int i = 40; i > 0; --i) many += "k" + std::to_string(i * 7 % 41) + ": " + std::to_string(i) + "\n";
  std::string manyDup = many + "k7: again\n";
  // Keys in a few interleaved runs, each in order, as a template's
  // resources and their companions come; a key again in another run is a
  // duplicate all the same.
  auto runs = [](std::initializer_list<const char*> prefixes, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      for (const char* p : prefixes) text += std::string(p) + std::to_string(100 + i) + ": " + std::to_string(i) + "\n";
    return text;
  };
  std::string twoRuns = runs({"Function", "Table"}, 20);
  std::string twoRunsDup = twoRuns + "Function105: again\n";
  std::string midDup = runs({"b", "d"}, 10) + "b104: again\n" + runs({"a", "c"}, 10);
  std::string manyRuns = runs({"e", "d", "c", "b", "a", "f"}, 5);
  const std::string cases[] = {
      "i: 12\nf: 1.5\nb: true\nn: ~\ne:\nt: 2001-12-14\nh: 0x1F\no: 0o17\nx: .inf\n",
      "q: '12'\nd: \"true\"\ns: !!str 12\nf: !!float 3\nl: |\n  12\nbin: !!binary aGk=\nc: !custom 5\n",
      "z: 1\ny: 2\nx: {c: 3, a: 1, b: 2}\nw: [3, 1, {q: 1, p: 2}]\n",
      "1: one\ntrue: yes\nnull: none\n3.5: x\n",  // keys of other kinds
      "a: 1\n2: b\nc: 3\n",
      many,
      manyDup,
      twoRuns,
      twoRunsDup,
      midDup,
      runs({"x", "m", "a"}, 8),
      manyRuns,
  };
  const std::string duplicates[] = {manyDup, twoRunsDup, midDup};
  for (const std::string& text : cases) {
    auto fast = yamlcore::decodeEvents(text);
    auto tree = treeValue(text);
    const bool dup = std::find(std::begin(duplicates), std::end(duplicates), text) != std::end(duplicates);
    EXPECT_EQ(!fast, dup) << text;
    if (dup) {
      Value v;
      auto st = yamlcore::Unmarshal(text, &v);
      ASSERT_FALSE(st.ok()) << text;
      EXPECT_NE(st.error().message.find("already defined"), std::string::npos) << st.error().message;
    }
    if (!fast) continue;
    ASSERT_TRUE(tree.has_value()) << text;
    EXPECT_EQ(*fast, *tree) << text << fast->GoString() << "\n" << tree->GoString();
  }
}

// Containers of every size about a page, which the arena holds on pages of
// their own or leaves to the heap, come out whole and go on their own.
TEST(DecodeEvents, ContainersOfEverySizeAboutAPage) {
  std::string text;
  for (int n : {1, 2, 60, 95, 99, 100, 101, 102, 110, 170, 171, 172, 400}) {
    text += "m" + std::to_string(n) + ":\n";
    for (int i = 0; i < n; ++i) text += "  k" + std::to_string(1000 + i) + ": v" + std::to_string(i) + "\n";
    text += "l" + std::to_string(n) + ":\n";
    for (int i = 0; i < n; ++i) text += "  - {a: " + std::to_string(i) + "}\n";
  }
  auto fast = yamlcore::decodeEvents(text);
  ASSERT_TRUE(fast);
  auto tree = treeValue(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*fast, *tree);
  // Parts taken out outlive the rest, each on its own.
  std::vector<Value> parts;
  for (auto& [k, v] : fast->AsMap()) parts.push_back(v);
  fast.value.reset();
  for (const Value& v : parts) {
    if (v.IsMap()) EXPECT_EQ(v.AsMap().begin()->second.AsString(), "v0");
    else EXPECT_EQ(v.AsList().back().AsMap().at("a").AsInt() + 1, static_cast<int64_t>(v.AsList().size()));
  }
}

// The parts of a decoded document are shared: a change through one shows in
// the other, and a part outlives the document.
TEST(DecodeEvents, PartsAreSharedAndOutliveTheDocument) {
  Value map, list;
  {
    auto doc = yamlcore::decodeEvents("m: {b: 1, a: [x, y]}\nl: [1, {k: v}, three]\n");
    ASSERT_TRUE(doc.has_value());
    map = doc->AsMap()["m"];
    list = doc->AsMap()["l"];
    map.AsMap()["c"] = 3;
    list.AsList().push_back(4);
    EXPECT_TRUE(doc->AsMap()["m"].SameRef(map));
    EXPECT_EQ(doc->AsMap()["m"].AsMap().size(), 3u);
    EXPECT_EQ(doc->AsMap()["l"].AsList().size(), 4u);
  }
  EXPECT_EQ(map.String(), "map[a:[x y] b:1 c:3]");
  EXPECT_EQ(list.String(), "[1 map[k:v] three 4]");
}

// A document's containers share their memory; parts handed to other threads
// and dropped there, in any order, free it once, after the last is gone.
TEST(DecodeEvents, PartsMayGoOnOtherThreads) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "r" + std::to_string(i) + ": {a: [x, {b: " + std::to_string(i) + "}], c: y}\n";
  for (int round = 0; round < 4; ++round) {
    auto doc = yamlcore::decodeEvents(text);
    ASSERT_TRUE(doc.has_value());
    std::vector<Value> parts;
    std::vector<std::string> want;
    for (const auto& [k, v] : doc->AsMap()) {
      parts.push_back(v);
      want.push_back("[x map[b:" + std::string(k.substr(1)) + "]]");
    }
    doc.value.reset();
    std::vector<std::thread> threads;
    std::vector<std::string> seen(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
      threads.emplace_back([&, i] {
        Value part = std::move(parts[i]);
        part.AsMap()["d"] = Value::NewMap();  // grows past the arena's room
        seen[i] = part.AsMap()["a"].String();
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
