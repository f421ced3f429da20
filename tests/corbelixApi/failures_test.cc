// The failure texts of the endpoints that end the process themselves.
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;

// Has both credentials in place, so the endpoints that need the key and those that need the token
// all get past their credential check and reach the fake. Without either one, some rows would fail
// with a refusal text instead of the one under test.
class FailuresTest : public apitest::ApiTest {
 protected:
  void SetUp() override {
    // An override replaces the base version, so it has to be called explicitly, and before the
    // sign-in that builds on it.
    ApiTest::SetUp();
    SignIn();
    SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  }
  // Registers one reply for any path under the four methods, so the table needs no routes of its
  // own.
  void answerEverything(const FakeReply& reply) {
    for (const char* m : {"GET", "POST", "PUT", "DELETE"}) fake.On(m, "/*", reply);
  }
};

// One row per endpoint, read by both table tests below. The arguments in a call are placeholders,
// since the reply does not depend on them.
struct Endpoint {
  const char* name;
  std::function<void()> call;
  // Empty when a failed request does not end the process.
  std::string requestFailure;  // the format's text before its placeholder
  std::string decodeFailure;   // empty when the reply is not read
};

// Two rows stand out. StacksStackCheck has no request failure, because an error status is an
// ordinary outcome for it, yet a reply it cannot decode is still fatal. EnvironmentsConfigGet has
// no decode failure although it does read the reply: it only reindents the text, and the "7" used
// below is valid JSON. A new endpoint that ends the process needs a row here to be covered by both
// tests.
const std::vector<Endpoint>& endpoints() {
  // Built on first use and kept for the whole run, so the reference returned stays valid.
  static const std::vector<Endpoint> all = {
      {"StacksGet", [] { (void)StacksGet(); }, "ERROR: Failed to get stacks: ", "Failed to parse /stacks GET response: "},
      {"StacksStackGet", [] { (void)StacksStackGet({"o", "s"}); }, "ERROR: Failed to get stack: ",
       "Failed to parse GET /stacks/{stack} response: "},
      {"StacksStackCheck", [] { (void)StacksStackCheck({"o", "s"}); }, "", "Failed to parse GET /stacks/{stack} response: "},
      {"StacksStackDelete", [] { StacksStackDelete({"o", "s"}); }, "ERROR: Failed to delete stack: ", ""},
      {"StacksStackRemotePut", [] { StacksStackRemotePut({"o", "s", "r", ""}); }, "ERROR: Failed to put stack repo: ", ""},
      {"StacksStackRenamePost", [] { StacksStackRenamePost({"o", "s", "n"}); }, "ERROR: Failed to rename stack: ", ""},
      {"StacksStackPut", [] { StacksStackPut({"o", "s"}); }, "Failed to PUT stack settings: ", ""},
      {"StacksStackBranchesGet", [] { (void)StacksStackBranchesGet({"o", "s"}); }, "Failed to GET stack branches: ",
       "Failed to parse GET /stacks/branches response: "},
      {"StacksEnvironmentsDeploymentsGet", [] { (void)StacksEnvironmentsDeploymentsGet({"o", "s", "e", ""}); },
       "ERROR: Failed to get stack: ", "Failed to parse GET /stacks/.../deployments response: "},
      {"StacksDeploymentsByEnvironmentGet", [] { (void)StacksDeploymentsByEnvironmentGet({"o", "s"}); },
       "ERROR: Failed to get stack deployments: ", "Failed to parse getDeploymentsByEnvironment result: "},
      {"StartLocalPrepare", [] { (void)StartLocalPrepare("o", "s", "e", "", "", "", ""); },
       "ERROR: Failed to start local build: ", "Failed to parse prepare info: "},
      {"UpdatedLocalPrepare", [] { UpdatedLocalPrepare("o", "s", "e", "", "t", "c", "cs"); },
       "ERROR: Failed to update Corbelix with local build result: ", ""},
      {"FailedLocalPrepare", [] { FailedLocalPrepare("o", "s", "e", "", "t", "m"); },
       "ERROR: Failed to update Corbelix with local build result: ", ""},
      {"ExecuteChangeSet", [] { (void)ExecuteChangeSet("o", "s", "t"); }, "ERROR: Corbelix failed to execute change set: ",
       "Failed to parse execute changeset info: "},
      {"DeleteEphemeralDeployment", [] { DeleteEphemeralDeployment("o", "s", "e", "x"); },
       "ERROR: Failed to delete ephemeral deployment: ", ""},
      {"EnvironmentsGet", [] { (void)EnvironmentsGet(); }, "ERROR: Failed to get environments: ",
       "ERROR: Failed to parse server response: "},
      {"EnvironmentsPost", [] { (void)EnvironmentsPost({"n", "r", "a"}); }, "ERROR: Failed to create environment: ",
       "Failed to parse POST /environments response: "},
      {"EnvironmentsDelete", [] { EnvironmentsDelete({"n", "o"}); }, "ERROR: Failed to delete environment: ", ""},
      {"EnvironmentsConfigGet", [] { (void)EnvironmentsConfigGet({"n", "o"}); },
       "ERROR: Failed to get environment config: ", ""},
      {"EnvironmentsConfigPut", [] { EnvironmentsConfigPut({"n", "o", "{}", ""}); },
       "ERROR: Failed to put environment config: ", ""},
      {"EnvironmentsSecretsGet", [] { (void)EnvironmentsSecretsGet({"n", "o"}); },
       "ERROR: Failed to get environment secrets: ", "ERROR: Failed to parse server response: "},
      {"EnvironmentsSecretsPut", [] { EnvironmentsSecretsPut({"n", "o", "s", "v", true, "", false}); },
       "ERROR: Failed to set environment secret: ", ""},
      {"EnvironmentsSecretsPost", [] { EnvironmentsSecretsPost({"n", "o", "s", "v", ""}); },
       "ERROR: Failed to create environment secret: ", ""},
      {"EnvironmentsSecretsDelete", [] { EnvironmentsSecretsDelete({"n", "o", "s"}); },
       "ERROR: Failed to delete environment secret: ", ""},
      {"EnvironmentsDeploymentsGet", [] { (void)EnvironmentsDeploymentsGet({"n", "o"}); },
       "ERROR: Failed to get environments deployments: ", "Failed to parse /environments/../deployments GET response: "},
      {"GitProviderOauthGet", [] { (void)GitProviderOauthGet("github"); },
       "ERROR: Failed to get Git provider OAuth URL: ", "Failed to unmarshal server response: "},
      {"GitProviderOauthPost", [] { GitProviderOauthPost("github", {}); }, "ERROR: Failed to post Git provider OAuth: ",
       ""},
      {"SettingsOrgGet", [] { (void)SettingsOrgGet(); }, "Error: Failed to get settings: ",
       "Failed to parse settings response: "},
      {"SettingsOrgSettingGet", [] { (void)SettingsOrgSettingGet({"build-environment"}); },
       "Error: Failed to get 'build-environment' setting: ", "Error: Failed to parse settings response: "},
      {"SettingsUserGet", [] { (void)SettingsUserGet(); }, "Error: Failed to get settings: ",
       "Failed to parse settings response: "},
      {"GetProviders", [] { (void)GetProviders(); }, "ERROR: Failed to get providers: ",
       "Failed to parse cloud service providers response: "},
      {"CreateProvider", [] { (void)CreateProvider("aws", "1", "r"); }, "Error: Failed to create provider: ",
       "Failed to parse cloud service provider creation response: "},
  };
  return all;
}

TEST_F(FailuresTest, ARequestFailureIsReportedWithTheOperationAndEndsWithStatusOne) {
  // The percent sign in the message is there on purpose: it must come out as it went in, which
  // fails if the service's text is ever used as a format string.
  answerEverything(FakeReply::Json(R"({"message":"it broke: 100% sure"})", 400));
  for (const Endpoint& e : endpoints()) {
    // Each call gets a child of its own, because the first fatal failure would otherwise end the
    // test program and leave the remaining rows unchecked.
    testsupport::RunResult r = Child(e.call);
    // Here the failed request must leave no trace: status 0 and nothing on stderr.
    if (e.requestFailure.empty()) {
      EXPECT_EQ(r.status, 0) << e.name;
      EXPECT_EQ(r.err, "") << e.name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << e.name;
    // rfind with position 0 can match only at the start, so this is a prefix test; anything after
    // the newline is not compared. For StacksGet the prefix is "ERROR: Failed to get stacks: it
    // broke: 100% sure" and a newline.
    EXPECT_EQ(r.err.rfind(e.requestFailure + "it broke: 100% sure\n", 0), 0u) << e.name << ": " << r.err;
  }
}

TEST_F(FailuresTest, AReplyThatDoesNotDecodeIsReportedAndEndsWithStatusOne) {
  // A bare number is well-formed JSON, so the failure comes from the type mismatch and not from
  // the parser. None of the rows with a decode failure expects a number at the top level.
  answerEverything(FakeReply::Json("7"));
  for (const Endpoint& e : endpoints()) {
    testsupport::RunResult r = Child(e.call);
    // The same reply must be harmless to these endpoints. Only the status is checked.
    if (e.decodeFailure.empty()) {
      EXPECT_EQ(r.status, 0) << e.name;
      continue;
    }
    EXPECT_EQ(r.status, 1) << e.name;
    // The comparison stops before the type name, which differs from one endpoint to the next.
    EXPECT_EQ(r.err.rfind(e.decodeFailure + "json: cannot unmarshal number into value of type ", 0), 0u)
        << e.name << ": " << r.err;
    // The prefix test leaves the end of the text open, so the closing newline is checked
    // separately.
    EXPECT_EQ(r.err.back(), '\n') << e.name;
  }
}

// The table tests expect text without escape sequences; this one covers the coloured form through
// a single endpoint.
TEST_F(FailuresTest, FailuresAreBoldRedWhenColourIsOn) {
  // The object has no message, so the text falls back to the status code.
  answerEverything(FakeReply::Json("{}", 500));
  testsupport::RunResult r = Child([] {
    fatal::SetColourEnabled(true);
    (void)StacksGet();
  });
  EXPECT_EQ(r.status, 1);
  // The newline belongs to the message and therefore comes before the reset sequence, not after
  // it.
  EXPECT_EQ(r.err, "\x1b[31;1mERROR: Failed to get stacks: Corbelix API responded with status code: 500\n\x1b[0m");
}

}  // namespace
}  // namespace corbelixApi
