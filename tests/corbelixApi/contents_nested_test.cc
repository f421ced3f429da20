// The walk down nested SAM stacks by resource path against the fake service.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "corbelixApi/contents_decode.h"
#include "corbelixApi/contents_nested.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;
using testsupport::FakeRequest;

// Checks the walk from a decoded SAM reply down a slash-separated path of resource names, with a
// fake service answering for the nested stacks. At each nested stack the walk takes the physical
// ID listed for the name, requests the contents with that ID as nestedArn, and goes on in the
// template found under the name in the reply. The first test follows the data and the joined
// template path; the second checks which error ends the walk.
const char* kPath = "/stacks/o1/orders/environments/prod/deployments/42/contents";

// One resource per case: App can be entered, Fn is no nested stack, Bare has an ID but no
// location, and Ghost has a location but no entry in "resources". In the raw string \n stays two
// characters, which the JSON decoder turns into the line breaks of the YAML.
const char* kRoot = R"({"format":"SAM","region":"eu-west-1",
  "stack":"Resources:\n  App:\n    Type: AWS::Serverless::Application\n    Properties: {Location: apps/app.yaml}\n  Fn:\n    Type: AWS::Serverless::Function\n  Bare:\n    Type: AWS::CloudFormation::Stack\n  Ghost:\n    Type: AWS::CloudFormation::Stack\n    Properties: {TemplateURL: ghost.yaml}\n",
  "resources":{"App":{"physicalId":"arn:app"},"Fn":{"physicalId":"fn-1"},"Bare":{"physicalId":"arn:bare"}}})";

// The service's replies for the nested ARNs; the walk names the nested
// stack by its own logical ID.
const char* kApp = R"({"format":"SAM","region":"eu-west-1","stack":"",
  "resources":{"Inner":{"physicalId":"arn:inner"}},
  "nested":{"App":{"stack":"Resources:\n  Inner:\n    Type: AWS::CloudFormation::Stack\n    Properties: {TemplateURL: ../inner/t.yaml}\n"}}})";
const char* kInner = R"({"format":"SAM","region":"eu-west-1","stack":"",
  "resources":{"Handler":{"physicalId":"handler-9"}},
  "nested":{"Inner":{"stack":"Resources:\n  Handler:\n    Type: AWS::Serverless::Function\n"}}})";

class NestedStackWalkTest : public apitest::SignedInApiTest {
 protected:
  void SetUp() override {
    SignedInApiTest::SetUp();
    // Both levels share one path and differ in the query alone. Another query gets a 500, so a
    // wrong or unencoded ARN makes the walk fail.
    fake.On("GET", kPath, [](const FakeRequest& r) {
      if (r.query == "nestedArn=arn%3Aapp") return FakeReply::Json(kApp);
      if (r.query == "nestedArn=arn%3Ainner") return FakeReply::Json(kInner);
      return FakeReply::Json(R"({"message":"unexpected"})", 500);
    });
    params.OrgID = "o1";
    params.StackName = "orders";
    params.EnvironmentName = "prod";
    params.DeploymentId = 42;
    // Decoded locally, so the root adds no request to those counted below.
    root = decodeStackContents(kRoot, "")->result;
  }
  StacksEnvironmentsDeploymentsContentsGetParams params;
  StacksEnvironmentsDeploymentsContentsGetResult root;
};

TEST_F(NestedStackWalkTest, FetchesEachLevelByItsArnAndJoinsTheLocations) {
  // The last element names a resource inside the innermost stack, not a stack to enter; three
  // elements therefore need two requests.
  auto walk = WalkNestedStacks(params, root, "App/Inner/Handler", NestedTemplates::Located);
  ASSERT_TRUE(walk.ok()) << walk.error().message;
  ASSERT_TRUE(walk->contents.Sam);
  EXPECT_EQ(walk->contents.Sam->Stack.Resources.count("Handler"), 1u);
  EXPECT_EQ(walk->contents.Sam->Resources.at("Handler").PhysicalId.S, "handler-9");
  // apps/app.yaml names ../inner/t.yaml from its own directory.
  EXPECT_EQ(walk->templatePath, "inner/t.yaml");
  auto sent = fake.RequestsTo("GET", kPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "nestedArn=arn%3Aapp");
  EXPECT_EQ(sent[1].query, "nestedArn=arn%3Ainner");

  // With a single element nothing is entered: the contents are the root's own and there is no
  // nested template path to report.
  auto top = WalkNestedStacks(params, root, "Fn", NestedTemplates::Located);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->templatePath, "");
  EXPECT_EQ(top->contents.Sam->Resources.at("Fn").PhysicalId.S, "fn-1");
}

TEST_F(NestedStackWalkTest, FailuresNameTheElement) {
  // "App/Missing/x" passes App first and fails one level down, so the message must name "Missing"
  // and not the start of the path.
  struct Case {
    const char* path;
    const char* code;
    const char* message;
  } cases[] = {
      {"Nope/Fn", kNoSuchNestedStack, "No such nested stack: \"Nope\""},
      {"Fn/x", kNotNestedApplication, "The stack resource \"Fn\" is not a nested application"},
      {"Bare/x", kNoNestedLocation, "No Properties.Location for nested application 'Bare'"},
      {"Ghost/x", kNoNestedResourceNode, "No resource node found for \"Ghost\""},
      {"App/Missing/x", kNoSuchNestedStack, "No such nested stack: \"Missing\""},
  };
  for (const Case& c : cases) {
    auto walk = WalkNestedStacks(params, root, c.path, NestedTemplates::Located);
    ASSERT_FALSE(walk.ok()) << c.path;
    EXPECT_EQ(walk.error().code, c.code) << c.path;
    EXPECT_EQ(walk.error().message, c.message) << c.path;
  }
}

}  // namespace
}  // namespace corbelixApi
