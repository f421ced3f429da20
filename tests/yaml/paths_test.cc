#include <gtest/gtest.h>

#include "helpers.h"
#include "yaml/paths.h"

namespace {

using yaml::Document;
using yamltest::Doc;

TEST(MapLookup, GetMapStringExistsByValueKind) {
  Document m = Doc("Type: AWS::Serverless::Function\nNum: 5\nNothing: null\nMap: {a: b}\nList: [x]\n");
  struct Case {
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"Type", "AWS::Serverless::Function"}, {"Num", std::nullopt},  {"Nothing", std::nullopt},
      {"Map", std::nullopt},                 {"List", std::nullopt}, {"Missing", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = yaml::GetMapStringExists(m, c.key);
    ASSERT_TRUE(r.ok()) << c.key;
    EXPECT_EQ(*r, c.want) << c.key;
    auto s = yaml::GetMapString(m, c.key);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, c.want.value_or("")) << c.key;
  }
}

TEST(MapLookup, NotAMapFromString) {
  struct Case {
    const char* yaml;
    const char* kind;
  } cases[] = {
      {"[a, b]", "[]interface {}"},
      {"text", "string"},
      {"5", "int"},
      {"null", "<nil>"},
      {"{1: a}", "map[interface {}]interface {}"},
  };
  for (const auto& c : cases) {
    Document v = Doc(c.yaml);
    std::string want = std::string("input is not map from string, but ") + c.kind;
    auto s = yaml::GetMapStringExists(v, "Type");
    ASSERT_FALSE(s.ok()) << c.yaml;
    EXPECT_EQ(s.error().message, want);
    auto m = yaml::GetMapMapping(v, "Resources");
    ASSERT_FALSE(m.ok()) << c.yaml;
    EXPECT_EQ(m.error().message, want);
  }
}

TEST(MapLookup, MapOfTexts) {
  std::map<std::string, std::string> env{{"A", "1"}, {"B", ""}};
  EXPECT_EQ(*yaml::GetMapStringExists(env, "A"), std::optional<std::string>("1"));
  EXPECT_EQ(*yaml::GetMapStringExists(env, "B"), std::optional<std::string>(""));
  EXPECT_EQ(*yaml::GetMapStringExists(env, "C"), std::nullopt);
  EXPECT_EQ(*yaml::GetMapString(env, "A"), "1");
}

TEST(MapLookup, GetMapMappingIsLiveAndAbsentForMissingOrNull) {
  Document m = Doc("Properties: {Handler: app.handler}\nMetadata: null\nPolicies: [a]\nCodes: {200: ok}\n");
  auto props = yaml::GetMapMapping(m, "Properties");
  ASSERT_TRUE(props.ok());
  ASSERT_TRUE(*props);
  yaml::SetMapString(**props, "Runtime", "python3.12");
  EXPECT_EQ(m.AsMap()["Properties"].AsMap()["Runtime"], Document("python3.12"));

  for (const char* key : {"Metadata", "Missing"}) {
    auto absent = yaml::GetMapMapping(m, key);
    ASSERT_TRUE(absent.ok()) << key;
    EXPECT_FALSE(*absent) << key;
    // The absent map reads as an empty map.
    EXPECT_EQ(*yaml::GetMapStringExists(*absent, "Type"), std::nullopt);
    EXPECT_EQ(*yaml::GetMapString(*absent, "Type"), "");
    auto again = yaml::GetMapMapping(*absent, "Properties");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    yaml::DeleteMapKey(*absent, "Type");
  }
  for (const char* key : {"Policies", "Codes"}) {
    auto r = yaml::GetMapMapping(m, key);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().message, std::string("key '") + key + "' is not a map from string");
  }
}

TEST(MapChange, SetAndDelete) {
  Document m = Doc("CodeUri: src/\nHandler: a.b\n");
  yaml::SetMapString(m.AsMap(), "CodeUri", "s3://bucket/key");
  yaml::SetMapInterface(m.AsMap(), "Layers", Doc("[arn:1, arn:2]"));
  yaml::DeleteMapKey(m.AsMap(), "Handler");
  yaml::DeleteMapKey(m.AsMap(), "Missing");
  EXPECT_EQ(m, Doc("CodeUri: s3://bucket/key\nLayers: [arn:1, arn:2]\n"));
}

TEST(MapPath, CreateMapPath) {
  struct Case {
    const char* doc;
    const char* path;
    const char* want;  // the document afterwards
    const char* err;   // or the error
  } cases[] = {
      {"Type: T", "Properties.Environment.Variables", "{Type: T, Properties: {Environment: {Variables: {}}}}", nullptr},
      {"Properties: {Environment: {Variables: {A: '1'}}}", "Properties.Environment.Variables",
       "Properties: {Environment: {Variables: {A: '1'}}}", nullptr},
      {"{}", "", "{'': {}}", nullptr},
      {"{}", "a..b", "{a: {'': {b: {}}}}", nullptr},
      {"Properties: null", "Properties.Environment", "Properties: null",
       "The path component 'Properties' exists but is not a map"},
      // maps made before the failing component stay
      {"{}", "A.B", "{A: {B: {}}}", nullptr},
      {"Properties: {Environment: [x]}", "Properties.Environment.Variables", "Properties: {Environment: [x]}",
       "The path component 'Environment' exists but is not a map"},
      {"A: {B: 5}", "A.B.C", "A: {B: 5}", "The path component 'B' exists but is not a map"},
      {"A: {}", "A.X.Y.Z", "A: {X: {Y: {Z: {}}}}", nullptr},
      {"A: {200: x}", "A.B", "A: {200: x}", "The path component 'A' exists but is not a map"},
  };
  for (const auto& c : cases) {
    Document m = Doc(c.doc);
    auto r = yaml::CreateMapPath(m, c.path);
    if (c.err) {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().message, c.err);
    } else {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message;
      ASSERT_TRUE(*r);
      // The map returned is the document's own.
      (**r)["marker"] = Document(1);
      (**r).erase("marker");
    }
    EXPECT_EQ(m, Doc(c.want)) << c.doc << " / " << c.path;
  }
  Document m = Doc("{}");
  auto inner = yaml::CreateMapPath(m, "Properties.Environment.Variables");
  (**inner)["A"] = Document("x");
  EXPECT_EQ(m, Doc("Properties: {Environment: {Variables: {A: x}}}"));
  auto again = yaml::CreateMapPath(m, "Properties.Environment.Variables");
  EXPECT_TRUE(again->get() == inner->get());
}

TEST(MapPath, NotAMapFromStringInput) {
  for (const char* text : {"[a]", "x", "null", "{1: a}"}) {
    Document v = Doc(text);
    auto c = yaml::CreateMapPath(v, "A");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "The input is not a map from string");
    auto a = yaml::ConcatenateToArrayPath(v, "A", {}, true);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message, "The input is not a map from string");
  }
  auto c = yaml::CreateMapPath(yaml::MapRef(), "A");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message, "The input is not a map from string");
}

TEST(MapPath, ConcatenateToArrayPath) {
  yaml::List policies{Document("AmazonS3ReadOnlyAccess"), Doc("{Statement: [{Effect: Allow}]}")};
  struct Case {
    const char* doc;
    const char* path;
    bool convert;
    const char* want;
    const char* err;
  } cases[] = {
      {"Type: T", "Policies", true, "{Type: T, Policies: [AmazonS3ReadOnlyAccess, {Statement: [{Effect: Allow}]}]}",
       nullptr},
      {"Policies: [AWSLambdaBasicExecutionRole]", "Policies", true,
       "Policies: [AWSLambdaBasicExecutionRole, AmazonS3ReadOnlyAccess, {Statement: [{Effect: Allow}]}]", nullptr},
      {"Policies: AWSLambdaBasicExecutionRole", "Policies", true,
       "Policies: [AWSLambdaBasicExecutionRole, AmazonS3ReadOnlyAccess, {Statement: [{Effect: Allow}]}]", nullptr},
      {"Policies: null", "Policies", true, "Policies: [null, AmazonS3ReadOnlyAccess, {Statement: [{Effect: Allow}]}]",
       nullptr},
      {"Policies: AWSLambdaBasicExecutionRole", "Policies", false, "Policies: AWSLambdaBasicExecutionRole",
       "The path component 'Policies' exists but is not an array"},
      {"Policies: {a: b}", "Policies", false, "Policies: {a: b}",
       "The path component 'Policies' exists but is not an array"},
      {"Properties: []", "Properties.Policies", true, "Properties: []",
       "The path component 'Properties' exists but is not a map"},
      // a missing map before the last component is created
      {"{}", "Properties.Policies", true,
       "Properties: {Policies: [AmazonS3ReadOnlyAccess, {Statement: [{Effect: Allow}]}]}", nullptr},
  };
  for (const auto& c : cases) {
    Document m = Doc(c.doc);
    auto r = yaml::ConcatenateToArrayPath(m, c.path, policies, c.convert);
    if (c.err) {
      ASSERT_FALSE(r.ok()) << c.doc;
      EXPECT_EQ(r.error().message, c.err);
    } else {
      ASSERT_TRUE(r.ok()) << c.doc << ": " << r.error().message;
      auto stored = yaml::Get(m, c.path);
      ASSERT_TRUE(stored.ok());
      EXPECT_TRUE(stored->IsList() && &stored->AsList() == r->get()) << "returned list is the stored one";
    }
    EXPECT_EQ(m, Doc(c.want)) << c.doc;
  }

  // The stored list given as the values doubles it.
  Document m = Doc("Policies: [a, b]");
  auto r = yaml::ConcatenateToArrayPath(m, "Policies", m.AsMap()["Policies"].AsList(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(m, Doc("Policies: [a, b, a, b]"));
}

TEST(Expression, Reads) {
  Document doc = Doc(R"(
Globals: {Function: {Layers: [arn:a], Runtime: null}}
Resources:
  Api: {Type: AWS::Serverless::Api, Properties: {StageName: prod}}
  Machine: {Type: AWS::Serverless::StateMachine, Properties: null}
  Codes: {200: ok}
Items: [first, {Name: second}]
)");
  struct Case {
    const char* expr;
    const char* want;  // YAML of the value
    const char* err;
  } cases[] = {
      {"$.Globals.Function.Layers", "[arn:a]", nullptr},
      {"$.Resources.Api.Properties", "{StageName: prod}", nullptr},
      {"@.Resources.Api.Properties.StageName", "prod", nullptr},
      {" $.Resources.Api ", "{Type: AWS::Serverless::Api, Properties: {StageName: prod}}", nullptr},
      {"$.Resources.Machine.Properties", "null", nullptr},
      {"$.Globals.Function.Runtime", "null", nullptr},
      {"$.Items.1.Name", "second", nullptr},
      {"$.Resources.Codes.200", "null", "unknown key 200"},
      {"$.Resources.Missing", nullptr, "unknown key Missing"},
      {"$.Resources.Missing.Properties", nullptr, "unknown key Missing"},
      {"$.Resources.Machine.Properties.DefinitionUri", nullptr,
       "unsupported value type <nil> for select, expected map[string]interface{} or []interface{}"},
      {"$.Items.02", nullptr, "index 2 out of bounds"},
      {"$.Items.Name", nullptr, "could not select value, invalid key: expected number but got Name (string)"},
      {"$.Resources.Api.Type.Name", nullptr,
       "unsupported value type string for select, expected map[string]interface{} or []interface{}"},
      {"Globals.Function.Layers", "[arn:a]", nullptr},
      {"Globals.Function.Missing", "null", nullptr},
      {"Items.0", "first", nullptr},
      {"Resources.Missing.Properties", nullptr, "unknown parameter Resources.Missing.Properties"},
      {"Resources.Api.Type.Name", nullptr, "unknown parameter Resources.Api.Type.Name"},
      {"Items.7", nullptr, "unknown parameter Items.7"},
  };
  for (const auto& c : cases) {
    auto r = yaml::Get(doc, c.expr);
    if (c.err) {
      ASSERT_FALSE(r.ok()) << c.expr;
      EXPECT_EQ(r.error().message, c.err) << c.expr;
    } else {
      ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message;
      EXPECT_EQ(*r, Doc(c.want)) << c.expr;
    }
  }
}

TEST(Expression, ResultsAreLive) {
  Document doc = Doc("Resources: {M: {Properties: {DefinitionUri: local.asl.json}}}");
  auto props = yaml::Eval(doc, "$.Resources.M.Properties");
  ASSERT_TRUE(props.ok() && props->IsMap());
  yaml::SetMapInterface(props->AsMap(), "DefinitionUri", Doc("{Bucket: b, Key: k}"));
  auto m = yaml::Get(doc, "Resources.M");
  auto uri = yaml::Eval(*m, "Properties.DefinitionUri");
  EXPECT_EQ(*uri, Doc("{Bucket: b, Key: k}"));
  auto layers = yaml::Get(doc, "$.Resources.M.Properties");
  EXPECT_TRUE(layers->SameRef(*props));
}

TEST(Expression, OutsideTheSubsetGetFails) {
  Document doc = Doc("a: [1]");
  for (const char* expr : {"", "$.a[0]", "$..a", "$.*", "a + 1", "a.", ".a", "$a", "$.a-b", "1a", "a == b"}) {
    auto r = yaml::Get(doc, expr);
    ASSERT_FALSE(r.ok()) << expr;
    EXPECT_EQ(r.error().message.rfind("parsing error: ", 0), 0u) << r.error().message;
  }
}

TEST(Expression, EvalOfAnExpressionThatDoesNotCompileIsAnError) {
  Document doc = Doc("a: 1");
  auto r = yaml::Eval(doc, "$.a[0]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to build evaluable: parsing error: $.a[0]\t:1:4 - unexpected \"[\"\n");
  EXPECT_EQ(r.error().code, yaml::kBadExpression);
}

}  // namespace
