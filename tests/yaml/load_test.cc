/*
 * Writes small templates to a temporary directory, loads them with yaml::LoadTemplate and compares
 * the result with a Document that yamltest::Doc decodes from plain YAML. Doc does no template
 * rewriting, so the expected side has to spell out long forms and quote dates. Some texts are
 * loaded again with a directive or an anchor in front, which sends them down another road of the
 * loader to the same values. Error tests compare messages and codes, and the last test edits a
 * loaded document to show that nothing is shared.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_runner.h"
#include "platform/file_view.h"
#include "helpers.h"
#include "yaml/template.h"

namespace {

using yaml::Document;
using yamltest::Doc;

// googletest makes a new fixture object for each test, so the directory starts empty. Within one
// test, a second Load under the default name replaces the first file.
class LoadTemplate : public testing::Test {
 protected:
  platform::Result<Document> Load(const std::string& text, const std::string& name = "template.yaml") {
    return yaml::LoadTemplate(dir.Write(name, text));
  }
  // A failed load is recorded and an empty Document returned, because ASSERT can't be used in a
  // function with a result. Callers that go on to AsMap() assert IsMap() first where a failure
  // would otherwise be hard to read.
  Document MustLoad(const std::string& text) {
    auto r = Load(text);
    if (!r.ok()) ADD_FAILURE() << r.error().message;
    return r.ok() ? *r : Document();
  }
  testsupport::TempDir dir;
};

// Some rows fix fine points. !GetAtt splits at the first dot, so Api.Outputs.Url gives [Api,
// Outputs.Url]. !Ref keeps the kind of its scalar, 5 or '5'. Names are case-sensitive, so !ref is
// an unknown tag and is dropped, leaving its value; a number behind an unknown tag becomes text,
// as !Custom 5 shows.
TEST_F(LoadTemplate, ShortFormsBecomeLongForms) {
  struct Case {
    const char* value;  // YAML under the key V
    const char* want;   // the decoded value, written as plain YAML
  } cases[] = {
      {"!Ref MyParam", "{Ref: MyParam}"},
      {"!Ref 5", "{Ref: 5}"},
      {"!Ref \"5\"", "{Ref: '5'}"},
      {"!GetAtt Api.Arn", "{Fn::GetAtt: [Api, Arn]}"},
      {"!GetAtt Api.Outputs.Url", "{Fn::GetAtt: [Api, Outputs.Url]}"},
      {"!GetAtt [Api, Arn]", "{Fn::GetAtt: [Api, Arn]}"},
      {"!Sub\n  - 'arn:${Bucket}/${Key}'\n  - Key: !Ref KeyParam", "{Fn::Sub: ['arn:${Bucket}/${Key}', {Key: {Ref: KeyParam}}]}"},
      {"!GetAZs ''", "{Fn::GetAZs: ''}"},
      {"!GetAZs []", "{Fn::GetAZs: null}"},
      {"!Equals [!Ref Env, prod]", "{Fn::Equals: [{Ref: Env}, prod]}"},
      {"!Not [!Condition IsProd]", "{Fn::Not: [{Condition: IsProd}]}"},
      {"!If [IsProd, !Ref A, !Ref AWS::NoValue]", "{Fn::If: [IsProd, {Ref: A}, {Ref: AWS::NoValue}]}"},
      {"!And [!Condition A, !Condition B]", "{Fn::And: [{Condition: A}, {Condition: B}]}"},
      {"!Or [!Condition A, !Condition B]", "{Fn::Or: [{Condition: A}, {Condition: B}]}"},
      {"!Join ['', [a, !Ref B]]", "{Fn::Join: ['', [a, {Ref: B}]]}"},
      {"!Select [0, !GetAZs '']", "{Fn::Select: [0, {Fn::GetAZs: ''}]}"},
      {"!FindInMap [RegionMap, !Ref AWS::Region, AMI]", "{Fn::FindInMap: [RegionMap, {Ref: AWS::Region}, AMI]}"},
      {"!Base64 'echo hi'", "{Fn::Base64: echo hi}"},
      {"!Base64\n    Fn::Sub: 'echo ${X}'", "{Fn::Base64: {Fn::Sub: 'echo ${X}'}}"},
      {"!Cidr [!GetAtt Vpc.CidrBlock, 6, 5]", "{Fn::Cidr: [{Fn::GetAtt: [Vpc, CidrBlock]}, 6, 5]}"},
      {"!ImportValue SharedVpc", "{Fn::ImportValue: SharedVpc}"},
      {"!Split [',', !ImportValue Subnets]", "{Fn::Split: [',', {Fn::ImportValue: Subnets}]}"},
      {"!Sub {Name: x}", "{Fn::Sub: {Name: x}}"},
      // tags outside the table
      {"!Transform {Name: AWS::Include}", "{Name: AWS::Include}"},
      {"!Custom 5", "'5'"},
      {"!ref MyParam", "MyParam"},
      {"!ref [a]", "[a]"},
      // dates stay text, also behind a short form
      {"2010-09-09", "'2010-09-09'"},
      {"!!timestamp 2001-12-14t21:59:43.10-05:00", "'2001-12-14t21:59:43.10-05:00'"},
      {"!Sub 2010-09-09", "{Fn::Sub: '2010-09-09'}"},
      {"[2010-09-09, !Ref 2011-01-01]", "['2010-09-09', {Ref: '2011-01-01'}]"},
  };
  for (const auto& c : cases) {
    Document doc = MustLoad(std::string("V: ") + c.value + "\n");
    ASSERT_TRUE(doc.IsMap()) << c.value;
    // GoString goes into the message because a mismatch may lie in the kind alone, as between 5
    // and '5'.
    EXPECT_EQ(doc.AsMap()["V"], Doc(c.want)) << c.value << " gave " << doc.AsMap()["V"].GoString();
    EXPECT_TRUE(!doc.AsMap()["V"].IsTime());
  }
}

TEST_F(LoadTemplate, AnchorOnAShortFormStillResolves) {
  // The anchor is written on a scalar that turns into a mapping. It has to end up on that mapping,
  // or *name would give the bare text instead of {Fn::Sub: ...}.
  Document doc = MustLoad("A: &name !Sub '${AWS::StackName}-api'\nB: *name\n");
  EXPECT_EQ(doc, Doc("{A: {Fn::Sub: '${AWS::StackName}-api'}, B: {Fn::Sub: '${AWS::StackName}-api'}}"));
}

// Short forms and dates inside and on anchored nodes reach their aliases.
TEST_F(LoadTemplate, AliasesLoadAsTheirNodesWrittenOut) {
  // The anchors sit in different places: on a mapping, on a short form, on a date in a list, and
  // on a mapping with short forms and a date inside. The last is used under another resource, far
  // from its anchor.
  const std::string aliased =
      "Mappings: &m {StageConfig: {prod: {MemorySize: 1024}}}\n"
      "Metadata: *m\n"
      "Conditions: {IsProd: &prod !Equals [!Ref Stage, prod], Prod: *prod}\n"
      "Resources:\n"
      "  Fn:\n"
      "    Properties:\n"
      "      Environment: &env\n"
      "        Variables: {STAGE: !Ref Stage, DAY: 2024-03-01, ARN: !GetAtt Role.Arn}\n"
      "      Tags: [&day 2024-03-02, *day]\n"
      "  Fn2:\n"
      "    Properties:\n"
      "      Environment: *env\n";
  // This is the same template with the aliases replaced by hand. Its short forms and dates are
  // left as they are, so both texts go through the same rewriting and the comparison isolates the
  // aliases.
  const std::string written =
      "Mappings: {StageConfig: {prod: {MemorySize: 1024}}}\n"
      "Metadata: {StageConfig: {prod: {MemorySize: 1024}}}\n"
      "Conditions: {IsProd: !Equals [!Ref Stage, prod], Prod: !Equals [!Ref Stage, prod]}\n"
      "Resources:\n"
      "  Fn:\n"
      "    Properties:\n"
      "      Environment:\n"
      "        Variables: {STAGE: !Ref Stage, DAY: 2024-03-01, ARN: !GetAtt Role.Arn}\n"
      "      Tags: [2024-03-02, 2024-03-02]\n"
      "  Fn2:\n"
      "    Properties:\n"
      "      Environment:\n"
      "        Variables: {STAGE: !Ref Stage, DAY: 2024-03-01, ARN: !GetAtt Role.Arn}\n";
  EXPECT_EQ(MustLoad(aliased), MustLoad(written));
  // The same through the full parser, which a directive in front calls for.
  EXPECT_EQ(MustLoad("%YAML 1.1\n---\n" + aliased), MustLoad(written));
}

TEST_F(LoadTemplate, AliasesBecomeCopiesAndOnlyTheFirstDocumentIsRead) {
  Document doc = MustLoad("Defaults: &d {Runtime: python3.12}\nFn: *d\n---\nSecond: document\n");
  // The expected map has no Second key, so anything read from behind the --- would make the
  // comparison fail.
  EXPECT_EQ(doc, Doc("{Defaults: {Runtime: python3.12}, Fn: {Runtime: python3.12}}"));
}

TEST_F(LoadTemplate, OtherKeysBecomeTextWhereTheRewritingReachesThem) {
  // Key text follows the decoded value: the integer 1000000 keeps its digits, the float 1e+07
  // keeps its exponent, and null becomes <nil>.
  Document doc = MustLoad("1: a\ntwo: b\ntrue: c\n1.5: d\n1000000: e\n1e+07: f\n~: g\n");
  ASSERT_TRUE(doc.IsMap());
  EXPECT_EQ(doc, Doc("{'1': a, two: b, 'true': c, '1.5': d, '1000000': e, '1e+07': f, '<nil>': g}"));

  // Inside a string-keyed map the other keys stay.
  Document nested = MustLoad("Resources:\n  Codes: {200: ok}\n");
  // Resources belongs to a map whose keys are already strings, so the rewriting goes no deeper and
  // Codes keeps its integer key 200. Carrying the conversion further down would change the
  // documents callers get.
  EXPECT_TRUE(nested.AsMap()["Resources"].AsMap()["Codes"].IsMapAny());

  // A list's items are reached, and so are the values of converted maps.
  Document list = MustLoad("- {1: a}\n- {2: {3: b}}\n");
  EXPECT_EQ(list, Doc("[{'1': a}, {'2': {'3': b}}]"));
}

TEST_F(LoadTemplate, JSONTemplatesLoadLikeYAML) {
  Document doc = MustLoad(R"({"AWSTemplateFormatVersion": "2010-09-09", "N": 1.0, "I": 2,
    "Resources": {"B": {"Type": "AWS::S3::Bucket", "Properties": {"BucketName": {"Fn::Sub": "${AWS::StackName}-b"}}}}})");
  EXPECT_EQ(doc, Doc("{AWSTemplateFormatVersion: '2010-09-09', N: 1.0, I: 2, Resources: {B: {Type: AWS::S3::Bucket, "
                     "Properties: {BucketName: {Fn::Sub: '${AWS::StackName}-b'}}}}}"));
  // 1.0 is whole, yet it has to stay a float, and 2 an integer, so the kinds are asserted apart
  // from the values.
  EXPECT_TRUE(doc.AsMap()["N"].IsFloat());
  EXPECT_TRUE(doc.AsMap()["I"].IsInt());
}

TEST_F(LoadTemplate, Failures) {
  struct Case {
    const char* text;
    const char* prefix;
  } cases[] = {
      {"", "Failed to process template intrinsics: "},
      {"# only a comment\n\n", "Failed to process template intrinsics: "},
      {"a: [b\n", "Failed to process template intrinsics: yaml: "},
      {"a: 1\na: 2\n", "Failed to unmarshal template yaml: yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1"},
      {"a: !!int text\n", "Failed to unmarshal template yaml: yaml: "},
      // lines of the re-encoded text, where the short form spans three
      {"a: !Sub {b: 1}\nc: 1\nc: 2\n",
       "Failed to unmarshal template yaml: yaml: unmarshal errors:\n  line 5: mapping key \"c\" already defined at line 4"},
  };
  for (const auto& c : cases) {
    auto r = Load(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Just the start is compared, so a case can leave out the parser's own detail.
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
  }
  auto missing = yaml::LoadTemplate(dir.path() + "/missing.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "Failed to load template: open " + dir.path() + "/missing.yaml: No such file or directory\n");
}

// A template large enough to be mapped rather than read: the document, made
// on each of the loader's roads, holds nothing of the mapping it was read
// from, which is gone when the load returns.
TEST_F(LoadTemplate, LargeTemplatesLoadOnEveryRoad) {
  // Longer than a value holds in place.
  const char* const kLong = "a-bucket-name-longer-than-a-value";
  std::string body = "Resources:\n";
  int n = 0;
  // The size is taken from platform::kMapFrom, so the text stays well above the limit if that
  // constant changes. A line is about 100 characters long and fits the buffer with room to spare.
  while (body.size() < 2 * platform::kMapFrom) {
    char line[160];
    std::snprintf(line, sizeof line, "  R%05d: {Type: AWS::S3::Bucket, Properties: {BucketName: %s-%05d}}\n", n,
                  kLong, n);
    body += line;
    ++n;
  }
  // A short form at the very end shows that the rewriting reaches the last line of a large text.
  body += "Last: !Sub '${AWS::StackName}-a-text-longer-than-a-cell'\n";
  const struct {
    std::string head;
    // The heads choose the road: nothing, a directive, or an anchor with its alias. The third adds
    // two top-level keys, which is why the checks below look at single entries and not at the
    // whole document.
    const char* road;
  } roads[] = {{"", "events"}, {"%YAML 1.1\n---\n", "parser"}, {"Anchor: &a x\nAlias: *a\n", "aliases"}};
  for (const auto& r : roads) {
    Document doc = MustLoad(r.head + body);
    ASSERT_TRUE(doc.IsMap()) << r.road;
    char name[16], bucket[64];
    // n was raised after the last line was added, so n - 1 names the last resource.
    std::snprintf(name, sizeof name, "R%05d", n - 1);
    std::snprintf(bucket, sizeof bucket, "%s-%05d", kLong, n - 1);
    const std::string want = std::string("{Type: AWS::S3::Bucket, Properties: {BucketName: ") + bucket + "}}";
    EXPECT_EQ(doc.AsMap()["Resources"].AsMap()[name], Doc(want)) << r.road;
    EXPECT_EQ(doc.AsMap()["Last"], Doc("{Fn::Sub: '${AWS::StackName}-a-text-longer-than-a-cell'}")) << r.road;
  }
  // The second Last is a duplicate key. The message has to quote the key correctly although its
  // text came from the large input.
  auto failed = Load(body + "Last: 1\n");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("mapping key \"Last\" already defined"), std::string::npos)
      << failed.error().message;
}

TEST(LoadTemplateShortForms, GetAttWithoutADotIsAnError) {
  testsupport::TempDir dir;
  // The second text holds an anchor and an alias, so the same mistake is met on the alias road
  // too. Both must give the same message and code.
  for (const char* text : {"Value: !GetAtt Api\n", "a: &x 1\nValue: !GetAtt Api\nb: *x\n"}) {
    auto r = yaml::LoadTemplate(dir.Write("t.yaml", text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, "Invalid !GetAtt: can't split Api on dot\n");
    EXPECT_EQ(r.error().code, yaml::kInvalidShortForm);
  }
  // Called directly, the expansion reports the same code, so a caller can recognise a bad short
  // form without comparing messages.
  auto expanded = yaml::expandIntrinsics("Value: !GetAtt Api\n");
  ASSERT_FALSE(expanded.ok());
  EXPECT_EQ(expanded.error().code, yaml::kInvalidShortForm);
}

}  // namespace

namespace {

TEST(LoadTemplateSharing, AliasesAreCopiesAndLoadsShareNothing) {
  testsupport::TempDir dir;
  std::string path = dir.Write("t.yaml", "Defaults: &d {Runtime: python3.12, Layers: [a]}\nFn: *d\n");
  auto doc = yaml::LoadTemplate(path);
  ASSERT_TRUE(doc.ok());
  // The first * opens the result and the second the map it points to, which lies inside *doc. The
  // edits below therefore change the loaded document itself, at the top of the map and within its
  // list.
  auto defaults = yaml::GetMapMapping(*doc, "Defaults");
  (**defaults)["Runtime"] = yaml::Document("nodejs20.x");
  (**defaults)["Layers"].AsList().push_back(yaml::Document("b"));
  // Fn was an alias of the edited map. The nested Layers list is checked as well, since a shallow
  // copy would still share it.
  EXPECT_EQ(doc->AsMap()["Fn"], yamltest::Doc("{Runtime: python3.12, Layers: [a]}"));

  // The file hasn't changed, so a second load must give the original values even though the first
  // document was edited.
  auto second = yaml::LoadTemplate(path);
  EXPECT_EQ(second->AsMap()["Defaults"], yamltest::Doc("{Runtime: python3.12, Layers: [a]}"));
}

}  // namespace
