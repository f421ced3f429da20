// Real-world templates: each loads, is written as JSON and as YAML exactly
// as the golden files under fixtures/expected hold, and loads back equal.
// CORBELIX_UPDATE_GOLDEN=1 rewrites the golden files.
#include "build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli_runner.h"
#include "golden.h"
#include "helpers.h"
#include "yaml/internal.h"
#include "yaml/yaml.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace {

using yaml::Document;
using yamltest::Doc;

const std::string kFixtures = std::string(CORBELIX_SOURCE_DIR) + "/tests/yaml/fixtures/";

// golden is a bare name: LoadWriteAndLoadAgain appends .json and .yaml to it, for the file it
// writes as well as for the expected one. Two fixtures with the same name would share their golden
// files.
struct Fixture {
  const char* path;  // under fixtures/
  const char* golden;
};

const Fixture kAll[] = {
    {"sam-app/template.yaml", "sam-app"},
    {"sam-app/apps/auth/template.yaml", "sam-auth"},
    {"sam-app/apps/data/template.yaml", "sam-data"},
    {"cloudformation.json", "cloudformation-json"},
    {"cloudformation.yaml", "cloudformation-yaml"},
    {"serverless-output.json", "serverless-output"},
};

// The node tree's document of a text, short forms expanded.
Document treeDocument(const std::string& yamlText) {
  // The reference road takes three steps: the short forms are rewritten as text, the text is
  // parsed into a node tree, and the tree is decoded into a Document. decodeExpanded has to reach
  // the same result in one call.
  auto text = yaml::expandIntrinsics(yamlText);
  EXPECT_TRUE(text.ok()) << yamlText;
  yamlcore::Node tree;
  // The && keeps *text from being read when the expansion failed. EXPECT is used because ASSERT
  // can't stand in a function that returns a value.
  EXPECT_TRUE(text.ok() && yamlcore::Unmarshal(*text, &tree).ok()) << yamlText;
  Document want;
  EXPECT_TRUE(tree.Decode(&want).ok()) << yamlText;
  return want;
}

// The short forms expanded on the events give the node tree's document.
TEST(Fixtures, EventDecodingGivesTheTreesDocument) {
  for (const auto& f : kAll) {
    std::ifstream in(kFixtures + f.path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The text goes in with its short forms still present, since this call expands them itself.
    // The result may be empty, so it is asserted before it is dereferenced.
    auto fast = yaml::decodeExpanded(ss.str());
    ASSERT_TRUE(fast.has_value()) << f.path;
    EXPECT_EQ(*fast, treeDocument(ss.str())) << f.path;
  }
}

// Untagged scalars are decoded straight from their text, on either road;
// keys and values of every kind the resolver tells apart still give the
// tree's document.
TEST(Fixtures, EventDecodingOfUntaggedScalarsGivesTheTreesDocument) {
  // The groups are dates as keys and values, plain scalars of several kinds, quoted and block
  // scalars, keys that aren't strings, and flow collections. No expected values are written down,
  // because treeDocument supplies them; '3' beside 2 checks that a quoted key is told apart from a
  // number.
  const char* texts[] = {
      "2024-03-01: day\nd: 2024-03-01\nt: 2001-12-14t21:59:43.10-05:00\nk: [2024-03-01, '2024-03-01']\n",
      "i: 30\nf: 1.5\nb: true\nn: ~\ne:\nh: 0x1F\no: 0o17\nx: .inf\nw: yes\nlong: not-a-keyword\n",
      "q: '12'\nd: \"true\"\nl: |\n  12\nfo: >\n  a\n  b\ns: ! 12\nm: <<\n",
      "a: 1\n2: b\ntrue: c\n~: d\n'3': e\n",
      "T: {Stage: {Type: String, Default: prod}, List: [a, 1, null, '', \"\"]}\n",
  };
  for (const char* t : texts) {
    // A directive in front sends the text through the full parser.
    for (const std::string& text : {std::string(t), "%YAML 1.1\n---\n" + std::string(t)}) {
      auto fast = yaml::decodeExpanded(text);
      ASSERT_TRUE(fast.has_value()) << text;
      EXPECT_EQ(*fast, treeDocument(text)) << text << fast->GoString();
    }
  }
}

// No text of the document still carries a short-form tag.
bool hasShortForm(const Document& d) {
  // rfind with position 0 can match at the start alone, so it is a prefix test: "!Ref A" counts
  // and "a!b" doesn't. Keys are tested as well as values.
  switch (d.type()) {
    case Document::Type::String: return d.AsString().rfind("!", 0) == 0;
    case Document::Type::List:
      return std::any_of(d.AsList().begin(), d.AsList().end(), hasShortForm);
    case Document::Type::Map:
      for (const auto& [k, v] : d.AsMap())
        if (k.rfind("!", 0) == 0 || hasShortForm(v)) return true;
      return false;
    default: return false;
  }
}

// A template's dates have to stay text, so a Time at any depth of lists and string-keyed maps
// means that the loader let the YAML type through.
bool hasTime(const Document& d) {
  switch (d.type()) {
    case Document::Type::Time: return true;
    case Document::Type::List: return std::any_of(d.AsList().begin(), d.AsList().end(), hasTime);
    case Document::Type::Map:
      for (const auto& [k, v] : d.AsMap())
        if (hasTime(v)) return true;
      return false;
    default: return false;
  }
}

// A fixture is loaded once and written in both formats, and the two outputs are then checked in
// two ways: against the golden bytes, and by loading them again. The golden comparison catches
// changes in layout, the second load catches changes in meaning.
TEST(Fixtures, LoadWriteAndLoadAgain) {
  testsupport::TempDir dir;
  for (const auto& f : kAll) {
    SCOPED_TRACE(f.path);
    auto doc = yaml::LoadTemplate(kFixtures + f.path);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    ASSERT_TRUE(doc->IsMap());
    EXPECT_FALSE(hasShortForm(*doc));
    EXPECT_FALSE(hasTime(*doc));
    for (const char* ext : {".json", ".yaml"}) {
      std::string out = dir.path() + "/" + f.golden + ext;
      // The two calls differ in nothing but the path, so its extension selects the format.
      EXPECT_TRUE(yaml::WriteTemplate(*doc, out).ok());
      testsupport::ExpectGolden(yamltest::ReadFile(out), kFixtures + "expected/" + f.golden + ext);
      auto again = yaml::LoadTemplate(out);
      ASSERT_TRUE(again.ok()) << again.error().message;
      // Plain == would be too strict here, as a whole float may come back from JSON as an integer.
      EXPECT_TRUE(yamltest::SameDocument(*again, *doc)) << out << "\n" << again->String() << "\n" << doc->String();
    }
  }
}

// The paths are dotted, and a number steps into a list: SecurityGroupIngress.0.CidrIp takes the
// first rule. The expected text is read by Doc, which expands no short forms, so it has to use the
// long ones. Quotes matter there too: RETRIES: '3' stands for text, while a plain 3 would be a
// number.
TEST(Fixtures, SamTemplateExpansions) {
  auto doc = yaml::LoadTemplate(kFixtures + "sam-app/template.yaml");
  ASSERT_TRUE(doc.ok());
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"AWSTemplateFormatVersion", "'2010-09-09'"},
      {"Conditions.IsProd", "{Fn::Equals: [{Ref: Stage}, prod]}"},
      {"Conditions.IsNotProd", "{Fn::Not: [{Condition: IsProd}]}"},
      {"Conditions.HasSharedSubnets",
       "{Fn::And: [{Fn::Not: [{Fn::Equals: [{Ref: SharedSubnets}, '']}]}, {Fn::Or: [{Condition: IsProd}, "
       "{Fn::Equals: [{Ref: Stage}, staging]}]}]}"},
      {"Globals.Function.MemorySize", "{Fn::FindInMap: [StageConfig, {Ref: Stage}, MemorySize]}"},
      {"Globals.Function.Environment.Variables",
       "{STAGE: {Ref: Stage}, TABLE_NAME: {Fn::GetAtt: [Data, Outputs.TableName]}, RELEASED: '2024-03-01', "
       "FEATURE_FLAG: 'off', RETRIES: '3'}"},
      {"Resources.WorkerFunction.Properties.VpcConfig.SubnetIds",
       "{Fn::Split: [',', {Fn::ImportValue: {Fn::Sub: '${SharedSubnets}-ids'}}]}"},
      {"Resources.WorkerSecurityGroup.Properties.SecurityGroupIngress.0.CidrIp",
       "{Fn::Select: [0, {Fn::Cidr: [{Ref: VpcCidr}, 4, 8]}]}"},
      {"Resources.Bastion.Properties.AvailabilityZone", "{Fn::Select: [0, {Fn::GetAZs: ''}]}"},
      {"Resources.Bastion.Properties.UserData",
       "{Fn::Base64: \"#!/bin/bash\\nyum update -y\\necho \\\"ready\\\" > /tmp/ready\\n\"}"},
      {"Resources.Api.Properties.CorsConfiguration.AllowOrigins", "[{Fn::If: [IsProd, 'https://shop.example.com', '*']}]"},
      {"Outputs.QueueArn.Value", "{Fn::GetAtt: [OrdersQueue, Arn]}"},
  };
  for (const auto& c : cases) {
    auto v = yaml::Get(*doc, c.path);
    ASSERT_TRUE(v.ok()) << c.path << ": " << v.error().message;
    EXPECT_EQ(*v, Doc(c.want)) << c.path;
  }
}

// The walk has to follow nested applications through two levels: Archive is reached through Data,
// and its location is resolved in apps/data, the directory of the template that names it.
TEST(Fixtures, SamNestedApplications) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto st = yaml::ForEachNestedStack(kFixtures + "sam-app/template.yaml", true,
                                     [&](const std::string& r, const std::string& t) { seen.emplace_back(r, t); });
  ASSERT_TRUE(st.ok()) << st.error().message;
  // Sorting leaves the order among siblings out of the comparison.
  std::sort(seen.begin(), seen.end());
  // Nested paths arrive cleaned, while the top template is reported just as it was passed in. The
  // expected list therefore uses root for the children and the raw kFixtures path for "/".
  std::string root = yaml::cleanPath(kFixtures + "sam-app");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"/", kFixtures + "sam-app/template.yaml"},
                      {"/Auth", root + "/apps/auth/template.yaml"},
                      {"/Data", root + "/apps/data/template.yaml"},
                      {"/Data/Archive", root + "/apps/data/archive.yaml"},
                  }));
}

}  // namespace
