/*
 * Checks the client calls for stack deployments against a fake HTTP service, comparing the request
 * that goes out and the result or failure text that comes back. A test registers a canned reply
 * with fake.On, makes the call and then reads the latest request through last(). Registering the
 * same method and path again replaces the reply, which the failure steps rely on. Calls that
 * return a platform::Result are checked in process, while those that end the process on failure
 * run through Child, which yields the exit status and stderr. The Authorization header depends on
 * both the endpoint and CORBELIX_CODEBUILD_TOKEN, so the place of SetEnv within a test matters.
 */
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;

// Adds nothing to its base. The tests start signed in and without a build token, which is why a
// Basic header is expected until one is set.
class DeploymentsTest : public apitest::SignedInApiTest {};

// Shared by the listing test and the status test. The prepared entry has id 12 and the listed
// deployment id 11, so a result read from the wrong member would show up in the id checks.
constexpr const char* kDeployments = R"({"stackEnvironmentId":5,
  "deployments":[{"id":11,"timestamp":"t0","version":"v1","status":"deployed","finishedTimestamp":"t1",
                  "message":"ok","changeSet":"cs1","codebuild":{"id":"b1","region":"eu-west-1"}}],
  "prepared":{"id":12,"status":"creatingChangeSet","message":"working","changeSet":"cs2"},
  "cloudFormationStackName":"api-prod"})";

// The fourth argument is the ephemeral id. When it is empty the target has no query at all, not an
// empty ephemeralId parameter.
TEST_F(DeploymentsTest, DeploymentsOfAnEnvironmentWithAndWithoutAnEphemeralId) {
  // The path is registered in its escaped form: the slash in "pr/1" must travel as %2F, or the
  // environment name would turn into two path segments.
  fake.On("GET", "/stacks/org1/api/environments/pr%2F1/deployments", FakeReply::Json(kDeployments));
  StacksEnvironmentsDeploymentsGetResult r = StacksEnvironmentsDeploymentsGet({"org1", "api", "pr/1", ""});
  EXPECT_EQ(last().target, "/stacks/org1/api/environments/pr%2F1/deployments");
  EXPECT_EQ(last().Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");
  EXPECT_EQ(r.StackEnvironmentId, 5);
  // ASSERT rather than EXPECT, because the next line takes a reference to element 0 and must not
  // run on an empty list.
  ASSERT_EQ(r.Deployments.size(), 1u);
  const Deployment& d = r.Deployments[0];
  EXPECT_EQ(d.ID, 11);
  EXPECT_EQ(d.Timestamp, "t0");
  EXPECT_EQ(d.Version, "v1");
  EXPECT_EQ(d.Status, "deployed");
  EXPECT_EQ(d.FinishedTimestamp, "t1");
  EXPECT_EQ(d.Message, "ok");
  EXPECT_EQ(d.ChangeSet, "cs1");
  EXPECT_EQ(d.Codebuild.ID, "b1");
  EXPECT_EQ(d.Codebuild.Region, "eu-west-1");
  EXPECT_EQ(r.Prepared.ID, 12);
  EXPECT_EQ(r.CloudFormationStackName, "api-prod");

  // From here on the same endpoint has both credentials available, and the token is the one that
  // must be sent.
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  (void)StacksEnvironmentsDeploymentsGet({"org1", "api", "pr/1", "pr 7&x=1"});
  // Query escaping differs from path escaping: the space becomes "+", while "&" and "=" become %26
  // and %3D. Left raw, "pr 7&x=1" would be read as a second parameter named x. The route
  // registered without a query still answers this request.
  EXPECT_EQ(last().target, "/stacks/org1/api/environments/pr%2F1/deployments?ephemeralId=pr+7%26x%3D1");
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok");
}

// The result is the list under "environments" alone; the sibling "other" is dropped.
// latestDeployment carries only an id here, so a partly filled object has to decode too.
TEST_F(DeploymentsTest, DeploymentsByEnvironmentTakeTheEnvironmentsMember) {
  fake.On("GET", "/stacks/org1/api/environments/deployments",
          FakeReply::Json(R"({"other":[],"environments":[{"id":1,"owner":"org1","name":"prod","region":"us-east-1",
            "accountId":"123","cloudFormationStackName":"api-prod",
            "latestPrepare":{"id":8,"changeSet":"c","finishedTimestamp":"f","message":"m","status":"s",
                             "timestamp":"t","version":"v","codebuildId":"cb"},
            "latestDeployment":{"id":7}}]})"));
  StacksDeploymentsByEnvironmentResult r = StacksDeploymentsByEnvironmentGet({"org1", "api"});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Id, 1);
  EXPECT_EQ(r[0].Owner, "org1");
  EXPECT_EQ(r[0].Name, "prod");
  EXPECT_EQ(r[0].Region, "us-east-1");
  EXPECT_EQ(r[0].AccountId, "123");
  EXPECT_EQ(r[0].CloudFormationStackName, "api-prod");
  EXPECT_EQ(r[0].LatestPrepare.Id, 8);
  EXPECT_EQ(r[0].LatestPrepare.ChangeSet, "c");
  EXPECT_EQ(r[0].LatestPrepare.FinishedTimestamp, "f");
  EXPECT_EQ(r[0].LatestPrepare.Message, "m");
  EXPECT_EQ(r[0].LatestPrepare.Status, "s");
  EXPECT_EQ(r[0].LatestPrepare.Timestamp, "t");
  EXPECT_EQ(r[0].LatestPrepare.Version, "v");
  EXPECT_EQ(r[0].LatestPrepare.CodebuildId, "cb");
  EXPECT_EQ(r[0].LatestDeployment.Id, 7);

  // Replies that must end the process. In the first, "Environments" with a capital does not count
  // as the member, so this lookup is case sensitive. In the second, "environments" is a valid
  // empty list, yet the number under "count" fails the decode, because each member of the object
  // has to be a list. Only the second text ends in a newline.
  struct Case {
    const char* reply;
    const char* err;
  } cases[] = {
      {R"({"Environments":[]})", "Failed to find environments from getDeploymentsByEnvironment"},
      {R"({"environments":[],"count":2})",
       "Failed to parse getDeploymentsByEnvironment result: json: cannot unmarshal number into value of type list\n"},
  };
  for (const Case& c : cases) {
    fake.On("GET", "/stacks/org1/api/environments/deployments", FakeReply::Json(c.reply));
    // Run in a child because the call exits with status 1 instead of returning an error.
    testsupport::RunResult child = Child([] { (void)StacksDeploymentsByEnvironmentGet({"org1", "api"}); });
    EXPECT_EQ(child.status, 1) << c.reply;
    EXPECT_EQ(child.err, c.err);
  }
}

// Bodies are compared as exact text, so the order of the keys, which is alphabetical here, and the
// quoting of "true" as a string are part of the check.
TEST_F(DeploymentsTest, PrepareDeploymentBodiesFollowTheStrategy) {
  fake.On("POST", "/stacks/org1/api/prepare",
          FakeReply::Json(R"({"id":99,"status":"queued","codebuild":{"id":"CorbelixFactory:abc","region":"eu-west-1"}})"));
  // The last three parameters are the strategy, the CLI version and the CloudFormation stack name.
  // "codebuild" adds useCodeBuild and, if not empty, cliVersion; "legacy" adds useLegacyBuild and
  // leaves out cliVersion even when 1.2.3 is given. "CodeBuild" matches neither, since the
  // comparison is case sensitive, and adds no build flag. An empty stack name is omitted, while an
  // empty reference is still sent as "".
  struct Case {
    PrepareDeploymentParams p;
    std::string body;
  } cases[] = {
      {{"org1", "api", "prod", "main", "codebuild", "1.2.3", "cf"},
       R"({"cliVersion":"1.2.3","cloudFormationStackName":"cf","environment":"prod","reference":"main",)"
       R"("useCodeBuild":"true"})"},
      {{"org1", "api", "prod", "", "codebuild", "", ""}, R"({"environment":"prod","reference":"","useCodeBuild":"true"})"},
      {{"org1", "api", "prod", "main", "legacy", "1.2.3", ""},
       R"({"environment":"prod","reference":"main","useLegacyBuild":"true"})"},
      {{"org1", "api", "prod", "main", "CodeBuild", "1.2.3", "cf"},
       R"({"cloudFormationStackName":"cf","environment":"prod","reference":"main"})"},
  };
  for (const Case& c : cases) {
    platform::Result<PrepareDeploymentResult> r = PrepareDeployment(c.p);
    // The checks below dereference r, so a failed call has to stop the test here.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(last().body, c.body);
    EXPECT_EQ(r->ID, 99);
    EXPECT_EQ(r->Status, "queued");
    EXPECT_EQ(r->CodebuildID, "CorbelixFactory:abc");
    // The link is put together by the client: the reply has only an id and a region. The region
    // "eu-west-1" starts the host name, and the whole id, colon included, comes just before
    // "/log".
    EXPECT_EQ(r->CodebuildLink,
              "https://eu-west-1.console.aws.amazon.com/codesuite/codebuild/projects/CorbelixFactory/build/"
              "CorbelixFactory:abc/log");
  }

  // A reply without "codebuild" is still a success; the link is then empty rather than a URL with
  // blank parts.
  fake.On("POST", "/stacks/org1/api/prepare", FakeReply::Json(R"({"id":100,"status":"queued"})"));
  platform::Result<PrepareDeploymentResult> noBuild = PrepareDeployment(cases[0].p);
  ASSERT_TRUE(noBuild.ok());
  EXPECT_EQ(noBuild->CodebuildLink, "");

  // The body is plain text with no JSON message to relay, so the error falls back to the status
  // code and "busy" does not appear in it.
  fake.On("POST", "/stacks/org1/api/prepare", FakeReply::Text("busy", 409));
  platform::Result<PrepareDeploymentResult> conflict = PrepareDeployment(cases[0].p);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message, "Corbelix API responded with status code: 409");

  // Valid JSON with a string where a number belongs must fail and name the field, not yield a
  // result with id 0.
  fake.On("POST", "/stacks/org1/api/prepare", FakeReply::Json(R"({"id":"x"})"));
  platform::Result<PrepareDeploymentResult> bad = PrepareDeployment(cases[0].p);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "Failed to parse server response: json: cannot unmarshal string into field Deployment.id of type int64");
}

// Reads the "prepared" member and ignores the "deployments" list. The token is set on purpose:
// this call must keep using the stored key, although StacksEnvironmentsDeploymentsGet sends the
// token to the same path.
TEST_F(DeploymentsTest, DeploymentStatusFollowsThePreparedDeploymentWithTheStoredKey) {
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  fake.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Json(kDeployments));
  platform::Result<DeploymentStatus> same = GetDeploymentStatus(12, "org1", "api", "prod");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->Status, "creatingChangeSet");
  EXPECT_EQ(same->Message, "working");
  EXPECT_EQ(same->ChangeSet, "cs2");
  EXPECT_EQ(last().target, "/stacks/org1/api/environments/prod/deployments");
  EXPECT_EQ(last().Header("Authorization"), "Basic QUtJRDpzM2NyZXQ=");

  // The reply still holds prepared id 12. Asking for 13 must be an error, otherwise the caller
  // would be given the status of somebody else's prepare.
  platform::Result<DeploymentStatus> other = GetDeploymentStatus(13, "org1", "api", "prod");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "Error: got deployment ID 12, expected 13. Multiple api-prod prepares in progress?");

  // Request and decode failures come back as errors with their own prefixes, so a caller can carry
  // on; nothing here needs a child process.
  fake.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Json("{}", 500));
  EXPECT_EQ(GetDeploymentStatus(12, "org1", "api", "prod").error().message,
            "Failed to get deployments: Corbelix API responded with status code: 500");
  fake.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Json(R"({"prepared":[]})"));
  EXPECT_EQ(GetDeploymentStatus(12, "org1", "api", "prod").error().message,
            "Failed to parse deployment status response: json: cannot unmarshal array into field "
            "StacksEnvironmentsDeploymentsGetResult.prepared of type Deployment");
}

// Follows one local prepare: the start call returns a deployment tag, and the later success or
// failure report puts that tag in its path.
TEST_F(DeploymentsTest, LocalPreparesRegisterReportAndExecute) {
  fake.On("POST", "/stacks/org1/api/preparelocal",
          FakeReply::Json(R"({"cloudFormationStackName":"api-prod","deploymentTag":"tag 1","region":"us-east-1"})"));
  // The tag "tag 1" contains a space, which a path segment carries as %20, unlike the "+" used in
  // a query.
  fake.On("PUT", "/stacks/org1/api/preparelocal/tag%201", FakeReply::Json(""));

  // "TRUE" turns isDeploymentPipeline on, whereas the "1" set further down does not, so it is not
  // enough for the variable to be non-empty.
  SetEnv("_CORBELIX_PIPELINE_DEPLOY", "TRUE");
  PrepareInfo info = StartLocalPrepare("org1", "api", "prod", "eph", "", "key", "cf");
  // The keys go out in a fixed order that is not alphabetical. The reference is sent even when
  // empty; the second start call shows that the ephemeral id, deployment key, pipeline flag and
  // stack name are left out when they have no value.
  EXPECT_EQ(last().body, R"({"environment":"prod","reference":"","ephemeralId":"eph","deploymentKey":"key",)"
                         R"("isDeploymentPipeline":true,"cloudFormationStackName":"cf"})");
  EXPECT_EQ(info.CloudFormationStackName, "api-prod");
  EXPECT_EQ(info.DeploymentTag, "tag 1");
  EXPECT_EQ(info.Region, "us-east-1");

  SetEnv("_CORBELIX_PIPELINE_DEPLOY", "1");
  (void)StartLocalPrepare("org1", "api", "prod", "", "main", "", "");
  EXPECT_EQ(last().body, R"({"environment":"prod","reference":"main"})");

  // Success and failure are reported to the same target with PUT, told apart by "status". Success
  // carries the two change set ids and failure carries a message; an empty ephemeral id is left
  // out.
  UpdatedLocalPrepare("org1", "api", "prod", "", info.DeploymentTag, "arn:cs", "arn:stack");
  EXPECT_EQ(last().method, "PUT");
  EXPECT_EQ(last().target, "/stacks/org1/api/preparelocal/tag%201");
  EXPECT_EQ(last().body,
            R"({"status":"successful","environment":"prod","changeSetId":"arn:cs","changeSetStackId":"arn:stack"})");
  FailedLocalPrepare("org1", "api", "prod", "eph", info.DeploymentTag, "sam build failed");
  EXPECT_EQ(last().body, R"({"status":"failed","environment":"prod","ephemeralId":"eph","message":"sam build failed"})");
}

// Signing out first leaves the token as the only credential, so these calls can succeed only if
// they do not ask for the key.
TEST_F(DeploymentsTest, TheBuildTokenReplacesTheKeyOnTokenEndpoints) {
  SignOut();
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok-1");
  fake.On("POST", "/stacks/org1/api/preparelocal", FakeReply::Json(R"({"deploymentTag":"t"})"));
  fake.On("POST", "/stacks/org1/api/preparelocal/t/execute", FakeReply::Json(R"({"cloudFormationStackId":"arn:s"})"));
  fake.On("DELETE", "/stacks/org1/api/environments/prod/pr-1", FakeReply::Json(""));

  EXPECT_EQ(StartLocalPrepare("org1", "api", "prod", "", "", "", "").DeploymentTag, "t");
  // HeaderValues returns each occurrence, so this also proves that no second Authorization header
  // is sent.
  EXPECT_EQ(last().HeaderValues("Authorization"), std::vector<std::string>{"CodeBuildToken tok-1"});

  ExecuteChangeSetInfo e = ExecuteChangeSet("org1", "api", "t");
  EXPECT_EQ(e.CloudFormationStackId, "arn:s");
  EXPECT_EQ(last().method, "POST");
  // Execute is a POST without a body, and therefore must not announce a Content-Type.
  EXPECT_EQ(last().body, "");
  EXPECT_FALSE(last().HasHeader("Content-Type"));
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok-1");

  DeleteEphemeralDeployment("org1", "api", "prod", "pr-1");
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok-1");

  // A key-only endpoint is refused with the token alone.
  size_t before = fake.ServiceRequests().size();
  testsupport::RunResult r = Child([] { (void)StacksGet(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("ERROR: Failed to get stacks: ") + kNotLoggedIn + "\n");
  EXPECT_EQ(fake.ServiceRequests().size(), before);
}

// Keys such as "REGION", "deploymenttag" and "TimeStamp" must still reach their fields, and the
// unknown member must be skipped without an error. The exact-case lookup of "environments" above
// is a different rule.
TEST_F(DeploymentsTest, APrepareReplyFillsEveryFieldWhateverTheLetterCase) {
  fake.On("POST", "/stacks/org1/api/preparelocal",
          FakeReply::Json(R"({"CLOUDFORMATIONSTACKNAME":"api-prod","newcloudformationstack":true,
            "awsAccountId":"123456789012","REGION":"eu-west-1","environmentId":17,"useParamPrefix":true,
            "deploymentId":901,"deploymenttag":"tag-9","TimeStamp":"2026-12-15T10:00:00Z",
            "assetsBucketName":"assets-eu","integrationLayers":{"datadog":{"nodejs":{"arn":"arn:l","version":3}}},
            "usEast1AssetsBucketName":"assets-us","unknown":[1]})"));
  PrepareInfo p = StartLocalPrepare("org1", "api", "prod", "", "", "", "");
  EXPECT_EQ(p.CloudFormationStackName, "api-prod");
  EXPECT_TRUE(p.NewCloudFormationStack);
  EXPECT_EQ(p.AwsAccountID, "123456789012");
  EXPECT_EQ(p.Region, "eu-west-1");
  EXPECT_EQ(p.EnvironmentID, 17);
  EXPECT_TRUE(p.UseParamPrefix);
  EXPECT_EQ(p.DeploymentID, 901);
  EXPECT_EQ(p.DeploymentTag, "tag-9");
  EXPECT_EQ(p.Timestamp, "2026-12-15T10:00:00Z");
  EXPECT_EQ(p.AssetsBucketName, "assets-eu");
  // Asserted first so that a missing entry stops the test before the chained lookups below. The
  // inner values have mixed types: a string for arn and a number for version.
  ASSERT_EQ(p.IntegrationLayers.count("datadog"), 1u);
  EXPECT_EQ(p.IntegrationLayers["datadog"]["nodejs"]["arn"], "arn:l");
  EXPECT_EQ(p.IntegrationLayers["datadog"]["nodejs"]["version"], 3);
  EXPECT_EQ(p.USEast1AssetsBucketName, "assets-us");
}

TEST_F(DeploymentsTest, PrepareReportsUseTheTokenWhenSetAndTheKeyOtherwise) {
  fake.On("PUT", "/stacks/org1/api/preparelocal/t", FakeReply::Json(""));
  // The empty string stands for a token that is not set: it must fall back to the key instead of
  // sending "CodeBuildToken " with nothing after it.
  for (const char* token : {"", "tok-2"}) {
    SetEnv("CORBELIX_CODEBUILD_TOKEN", token);
    std::string want = *token ? std::string("CodeBuildToken ") + token : "Basic QUtJRDpzM2NyZXQ=";
    UpdatedLocalPrepare("org1", "api", "prod", "", "t", "arn:cs", "arn:stack");
    EXPECT_EQ(last().HeaderValues("Authorization"), std::vector<std::string>{want});
    FailedLocalPrepare("org1", "api", "prod", "", "t", "failed");
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().HeaderValues("Authorization"), std::vector<std::string>{want});
  }
}

// The fixture is signed in, so this shows that the stored key is no substitute for the token on
// these two endpoints.
TEST_F(DeploymentsTest, TokenOnlyEndpointsRefuseToRunWithoutTheToken) {
  struct Case {
    std::function<void()> call;
    std::string err;
  } cases[] = {
      {[] { (void)ExecuteChangeSet("org1", "api", "t"); }, "\x1b[31;1mERROR: Must be run in CodeBuild\x1b[0m"},
      {[] { DeleteEphemeralDeployment("org1", "api", "prod", "pr-1"); },
       "\x1b[31;1mThis command can only be run inside an authorized codebuild job\n\x1b[0m"},
  };
  for (const Case& c : cases) {
    testsupport::RunResult r = Child([&] {
      // Colour is switched on inside the callable, so it applies to the process whose stderr is
      // compared. The second text ends in a newline, which comes before the reset sequence; the
      // first has none.
      fatal::SetColourEnabled(true);
      c.call();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The refusal has to come before the request, otherwise an execute or a delete could reach the
  // service.
  EXPECT_TRUE(fake.ServiceRequests().empty());
}

}  // namespace
}  // namespace corbelixApi
