/*
 * Exercises the calls for environments, their parameters and their secrets against a fake HTTP
 * service. Each test registers replies by method and escaped path, makes the call and inspects the
 * latest request through last(). GetEnvironment hands its errors back to the caller, while the
 * failures of the other calls are observed from a child process, since they exit with status 1.
 * Reads switch to the build token once CORBELIX_CODEBUILD_TOKEN is set, but the writes checked
 * here keep using the stored key.
 */
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;
using testsupport::FakeRequest;

// Adds nothing to its base; it gives these tests a suite name of their own and a signed-in start.
class EnvironmentsTest : public apitest::SignedInApiTest {};

TEST_F(EnvironmentsTest, GetEnvironmentReturnsItsErrors) {
  fake.On("GET", "/environments/org1/prod",
          FakeReply::Json(R"({"name":"prod","region":"us-east-1","accountId":"123","owner":"org1"})"));
  // The name comes first in the call, but the organisation comes first in the path.
  platform::Result<Environment> e = GetEnvironment("prod", "org1");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Name, "prod");
  EXPECT_EQ(e->Region, "us-east-1");
  EXPECT_EQ(e->AccountID, "123");
  EXPECT_EQ(e->Owner, "org1");

  // Only the slash is escaped in "a/..", giving "a%2F..", so the name stays a single segment and
  // cannot climb to another path. The JSON message of the 404 becomes the error text unchanged,
  // with no status code added.
  fake.On("GET", "/environments/org1/a%2F..", FakeReply::Json(R"({"message":"Environment not found"})", 404));
  platform::Result<Environment> missing = GetEnvironment("a/..", "org1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Environment not found");
  EXPECT_EQ(last().target, "/environments/org1/a%2F..");

  fake.On("GET", "/environments/org1/bad", FakeReply::Json(R"({"region":1})"));
  EXPECT_EQ(GetEnvironment("bad", "org1").error().message,
            "Failed to parse server response: json: cannot unmarshal number into field Environment.region of type "
            "string");

  // The reply registered for "prod" at the start is still in place, so only the credential differs
  // from the first call.
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  ASSERT_TRUE(GetEnvironment("prod", "org1").ok());
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok");
}

// Listing accepts either credential; creating and deleting use the key even while the token is
// set.
TEST_F(EnvironmentsTest, ListCreateAndDelete) {
  fake.On("GET", "/environments", FakeReply::Json(R"([{"name":"prod"},{"name":"dev","accountId":"9"}])"));
  fake.On("POST", "/environments",
          FakeReply::Json(R"({"owner":"org1","name":"qa","region":"eu-west-1","accountId":"123"})"));
  fake.On("DELETE", "/environments/org1/qa", FakeReply::Json(""));

  std::vector<Environment> all = EnvironmentsGet();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].AccountID, "9");
  EXPECT_EQ(last().Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  EXPECT_EQ(EnvironmentsGet().size(), 2u);
  EXPECT_EQ(last().HeaderValues("Authorization"), std::vector<std::string>{"CodeBuildToken tok"});

  EnvironmentsPostResult created = EnvironmentsPost({"qa", "eu-west-1", ""});
  // An empty account id is sent as "" and not left out. The result takes its account id from the
  // reply, so it reads "123" and not the empty value passed in.
  EXPECT_EQ(last().body, R"({"name":"qa","region":"eu-west-1","accountId":""})");
  EXPECT_EQ(created.Owner, "org1");
  EXPECT_EQ(created.Name, "qa");
  EXPECT_EQ(created.Region, "eu-west-1");
  EXPECT_EQ(created.AccountId, "123");
  EXPECT_EQ(last().Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");  // the token is not used here

  EnvironmentsDelete({"qa", "org1"});
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().target, "/environments/org1/qa");
  EXPECT_EQ(last().Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");
}

TEST_F(EnvironmentsTest, ParametersAreReindentedAndCarryTheirVersion) {
  FakeReply reply = FakeReply::Json(R"({"b":{"x":1.0,"y":[]},"a":"\u00e9"})");
  reply.headers = {{"X-Corbelix-Parameters-Current-Version", "v3"}};
  fake.On("GET", "/environments/org1/prod/config", reply);

  EnvironmentsConfigGetResult r = EnvironmentsConfigGet({"prod", "org1"});
  EXPECT_EQ(r.Config, "{\n  \"b\": {\n    \"x\": 1.0,\n    \"y\": []\n  },\n  \"a\": \"\\u00e9\"\n}");
  EXPECT_EQ(r.CurrentVersion, "v3");

  // The same reply, version header included, is served again. Under the token the configuration is
  // identical but the version comes back empty.
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  EnvironmentsConfigGetResult withToken = EnvironmentsConfigGet({"prod", "org1"});
  EXPECT_EQ(withToken.Config, r.Config);
  EXPECT_EQ(withToken.CurrentVersion, "");
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok");

  // Reindenting still has to parse the text, so a document cut off after "a": ends the process.
  fake.On("GET", "/environments/org1/prod/config", FakeReply::Json("{\"a\":"));
  testsupport::RunResult bad = Child([] { (void)EnvironmentsConfigGet({"prod", "org1"}); });
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Failed to parse GET /environments/.../config response: unexpected end of JSON input\n");
}

TEST_F(EnvironmentsTest, ParametersAreWrittenUnchangedWithTheExpectedVersion) {
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");  // not used by the write
  fake.On("PUT", "/environments/org1/prod/config", FakeReply::Json(""));
  // The odd spacing is deliberate: it would be lost if the document were parsed and formatted
  // before sending.
  const std::string doc = "{\n  \"a\" : 1 }";
  EnvironmentsConfigPut({"prod", "org1", doc, "v3"});
  FakeRequest sent = last();
  EXPECT_EQ(sent.body, doc);
  // HeaderValues lists each occurrence, so this pins Content-Type as going out twice with the same
  // value.
  EXPECT_EQ(sent.HeaderValues("Content-Type"), (std::vector<std::string>{"application/json", "application/json"}));
  EXPECT_EQ(sent.HeaderValues("X-Corbelix-Parameters-Expected-Version"), std::vector<std::string>{"v3"});
  EXPECT_EQ(sent.Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");

  // With an empty version the header is left out altogether, so the request states no expected
  // version.
  EnvironmentsConfigPut({"prod", "org1", doc, ""});
  EXPECT_FALSE(last().HasHeader("X-Corbelix-Parameters-Expected-Version"));

  // A rejected version is fatal, and the service's own message is passed on after the prefix.
  fake.On("PUT", "/environments/org1/prod/config", FakeReply::Json(R"({"message":"version conflict"})", 412));
  testsupport::RunResult stale = Child([&] { EnvironmentsConfigPut({"prod", "org1", doc, "v2"}); });
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "ERROR: Failed to put environment config: version conflict\n");
}

// The name "a/b?#" holds three characters that would change the meaning of a URL: raw, the slash
// would split the segment, "?" would start a query and "#" a fragment.
TEST_F(EnvironmentsTest, SecretNamesAreOnePathSegmentEverywhere) {
  fake.On("GET", "/environments/org1/prod/secrets",
          FakeReply::Json(R"({"secrets":{"DB_PASS":{"description":"db"},"Token":{}}})"));
  fake.On("PUT", "/environments/org1/prod/secrets/a%2Fb%3F%23", FakeReply::Json(""));
  fake.On("POST", "/environments/org1/prod/secrets/a%2Fb%3F%23", FakeReply::Json(""));
  fake.On("DELETE", "/environments/org1/prod/secrets/a%2Fb%3F%23", FakeReply::Json(""));

  EnvironmentsSecretsGetResult got = EnvironmentsSecretsGet({"prod", "org1"});
  ASSERT_EQ(got.Secrets.size(), 2u);
  EXPECT_EQ(got.Secrets["DB_PASS"].Description, "db");
  // A secret without a description is still listed, with an empty text.
  EXPECT_EQ(got.Secrets["Token"].Description, "");

  // For the PUT, an empty description is sent when both flags are true, and the text "ignored" is
  // dropped when both are false, so the flags decide and not the text. The POST has no flags: an
  // empty description is simply left out, while an empty value is still sent.
  struct Case {
    std::function<void()> call;
    std::string method;
    std::string body;
  } cases[] = {
      {[] { EnvironmentsSecretsPut({"prod", "org1", "a/b?#", "v1", true, "", true}); }, "PUT",
       R"({"description":"","value":"v1"})"},
      {[] { EnvironmentsSecretsPut({"prod", "org1", "a/b?#", "v1", false, "ignored", false}); }, "PUT",
       R"({"value":"v1"})"},
      {[] { EnvironmentsSecretsPost({"prod", "org1", "a/b?#", "v2", "the key"}); }, "POST",
       R"({"description":"the key","value":"v2"})"},
      {[] { EnvironmentsSecretsPost({"prod", "org1", "a/b?#", "", ""}); }, "POST", R"({"value":""})"},
      {[] { EnvironmentsSecretsDelete({"prod", "org1", "a/b?#"}); }, "DELETE", ""},
  };
  for (const Case& c : cases) {
    c.call();
    FakeRequest sent = last();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, "/environments/org1/prod/secrets/a%2Fb%3F%23");
    EXPECT_EQ(sent.body, c.body);
  }
}

// The outer list has one entry per stack, each with its own inner list of deployments, and both
// levels use the key "deployments".
TEST_F(EnvironmentsTest, DeploymentsOfAnEnvironmentTakeTheDeploymentsMember) {
  fake.On("GET", "/environments/org1/prod/deployments",
          FakeReply::Json(R"({"deployments":[{"name":"api","link":"l","deployments":[{"id":3,"status":"deployed"}]}]})"));
  EnvironmentDeployments d = EnvironmentsDeploymentsGet({"prod", "org1"});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Name, "api");
  EXPECT_EQ(d[0].Link, "l");
  ASSERT_EQ(d[0].Deployments.size(), 1u);
  EXPECT_EQ(d[0].Deployments[0].ID, 3);
  EXPECT_EQ(d[0].Deployments[0].Status, "deployed");

  // A reply without that member is an error and not an empty list; its text has no trailing
  // newline.
  fake.On("GET", "/environments/org1/prod/deployments", FakeReply::Json(R"({"stacks":[]})"));
  testsupport::RunResult r = Child([] { (void)EnvironmentsDeploymentsGet({"prod", "org1"}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Server response does not include 'deployments'");
}

}  // namespace
}  // namespace corbelixApi
