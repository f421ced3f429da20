// Values keep their types when written and read back: through the library's
// value and node paths, and through template files in YAML and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli_runner.h"
#include "helpers.h"
#include "platform/format.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace {

using yaml::Document;

// The value with the type of every part: 2000 and 2000.0 differ here.
std::string typed(const Document& v) {
  switch (v.type()) {
    case Document::Type::Null: return "null";
    case Document::Type::Bool: return v.AsBool() ? "bool true" : "bool false";
    case Document::Type::Int: return "int " + std::to_string(v.AsInt());
    case Document::Type::Uint: return "uint " + std::to_string(v.AsUint());
    case Document::Type::Float: return "float " + v.String() + (std::signbit(v.AsFloat()) ? " (neg)" : "");
    case Document::Type::String: return "str " + platform::Quote(v.AsString());
    case Document::Type::Time: return "time " + v.AsTime().RFC3339Nano();
    case Document::Type::List: {
      std::string s = "[";
      for (const auto& e : v.AsList()) s += typed(e) + ", ";
      return s + "]";
    }
    case Document::Type::Map: {
      std::string s = "map{";
      for (const auto& [k, e] : v.AsMap()) s += platform::Quote(k) + ": " + typed(e) + ", ";
      return s + "}";
    }
    case Document::Type::MapAny: {
      std::string s = "anymap{";
      for (const auto& [k, e] : v.AsMapAny()) s += typed(k) + ": " + typed(e) + ", ";
      return s + "}";
    }
  }
  return "?";
}

// What a template written as JSON reads back as.
enum class Json {
  Same,
  Numbers,  // whole floats come back as integers: compact JSON writes 1.0 as 1
  Refused,  // JSON cannot hold the document
};

struct Case {
  const char* name;
  const char* text;
  Json json;
  bool isTemplate = true;  // the template loader takes it
};

const Case kCases[] = {
    {"whole floats", "[2e3, 86400.0, 1., -0.0, 0.0, 100000.0, 1e6, 1.5e300, !!float 7]", Json::Numbers},
    {"floats of every form", "[0.5, -2.5e-7, 1e21, 123456.7, 1.5e-300]", Json::Same},
    {"not numbers", "[.nan, .inf, -.inf]", Json::Refused},
    {"integers at the limits", "[0, -9223372036854775808, 18446744073709551615]", Json::Same},
    {"texts that look like numbers", "['2e3', '1.', '86400.0', '-0.0', '0x1F', '1_000', '12:30']", Json::Same},
    {"texts that look like other kinds", "['true', 'null', '~', '', 'yes', '2001-12-14']", Json::Same},
    {"float keys", "Resources: {!!float 1: a, 2.5: b, 1e3: c}", Json::Refused},
    {"tagged keys of other kinds", "Resources: {!!int '1': a, !!bool 'true': b, !!null '': c, 5: d}", Json::Refused},
    {"tagged keys that read as text", "Resources: {!!binary aGk=: a, !local k: v}", Json::Same},
    {"a merge into text keys", "Resources: {<<: {a: 1.0}, b: 2}", Json::Same},
    {"times", "[2001-12-14, 2001-12-14t21:59:43.10-05:00, !!timestamp 2002-01-01T00:00:00Z]", Json::Same},
    {"times in a flow collection", "{a: [2001-12-14 21:59:43.10 -5, 2002-01-01]}", Json::Same},
    {"nested", "{a: {b: [1, 1.0, '1', {c: 2.0}]}, d: []}", Json::Same},
    {"only a comment", "# only a comment\n", Json::Same, false},
    {"only a tag", "!\n", Json::Same},
    {"an empty document", "---\n", Json::Same},
};

Document decode(const std::string& text) {
  Document v;
  auto st = yamlcore::Unmarshal(text, &v);
  EXPECT_TRUE(st.ok()) << st.error().message;
  return v;
}

TEST(RoundTrip, ValuesKeepTheirTypes) {
  testsupport::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Document want = decode(c.text);

    // The value path.
    auto text = yamlcore::Marshal(want);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(typed(decode(*text)), typed(want)) << *text;

    // The node path, read again as a node and written once more.
    yamlcore::Node node;
    ASSERT_TRUE(yamlcore::Unmarshal(c.text, &node).ok());
    auto nodeText = yamlcore::Marshal(node);
    ASSERT_TRUE(nodeText.ok()) << nodeText.error().message;
    EXPECT_EQ(typed(decode(*nodeText)), typed(want)) << *nodeText;
    yamlcore::Node again;
    ASSERT_TRUE(yamlcore::Unmarshal(*nodeText, &again).ok());
    EXPECT_EQ(again.Kind, node.Kind) << *nodeText;
    auto twice = yamlcore::Marshal(again);
    ASSERT_TRUE(twice.ok()) << twice.error().message;
    EXPECT_EQ(*twice, *nodeText);

    // Template files.
    if (!c.isTemplate) continue;
    auto doc = yaml::LoadTemplate(dir.Write("in.yaml", c.text));
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    std::string out = dir.path() + "/out.yaml";
    EXPECT_TRUE(yaml::WriteTemplate(*doc, out).ok());
    auto back = yaml::LoadTemplate(out);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(typed(*back), typed(*doc)) << yamltest::ReadFile(out);

    if (c.json == Json::Refused) continue;
    std::string json = dir.path() + "/out.json";
    EXPECT_TRUE(yaml::WriteTemplate(*doc, json).ok());
    auto fromJson = yaml::LoadTemplate(json);
    ASSERT_TRUE(fromJson.ok()) << fromJson.error().message;
    if (c.json == Json::Same) {
      EXPECT_EQ(typed(*fromJson), typed(*doc)) << yamltest::ReadFile(json);
    } else {
      EXPECT_NE(typed(*fromJson), typed(*doc)) << "JSON keeps whole floats now";
      EXPECT_TRUE(yamltest::SameDocument(*fromJson, *doc)) << yamltest::ReadFile(json);
    }
  }
}

}  // namespace
