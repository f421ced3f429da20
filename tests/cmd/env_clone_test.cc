// corbelix env clone against the fake service and moto's STS, IAM and
// Secrets Manager.
#include <nlohmann/json.hpp>

#include "aws/client.h"
#include "aws/json_protocol.h"
#include "aws/services.h"
#include "aws/session.h"
#include "env_fixture.h"
#include "moto_server.h"
#include "scoped_env.h"

namespace {

using envtest::FakeReply;
using nlohmann::json;
using Calls = std::vector<std::string>;

// Runs env clone from dev to qa and judges it mainly by the list of requests that reach the fake
// service, in order. SetUp supplies the replies common to the tests, and a test that gets as far
// as the secrets adds its own list. That list carries names and descriptions only; createSecret()
// puts the values into moto, where the command has to fetch them itself. The expected order is to
// read the environment, its config and its secrets first and to create the target after that, so a
// failed read leaves nothing half made.
const char* const kIndented = "{\n  \"a\": 1.0,\n  \"b\": [\n    \"x\"\n  ]\n}";

class EnvClone : public envtest::EnvCommand {
 protected:
  void SetUp() override {
    EnvCommand::SetUp();
    // The region matters beyond the printed text: createSecret() stores its secrets in eu-west-1
    // as well, and the command finds them only by looking there.
    service.On("GET", "/environments/org1/dev",
               FakeReply::Json(R"({"name":"dev","region":"eu-west-1","accountId":"123456789012","owner":"org1"})"));
    service.On("GET", "/environments/org1/dev/config", FakeReply::Json(R"({"a":1.0,"b":["x"]})"));
    service.On("POST", "/environments", FakeReply::Json("{}"));
    service.On("PUT", "/environments/org1/qa/config", FakeReply::Json(""));
    // The star covers whatever secret name follows, so one reply serves db, api and plain.
    service.On("POST", "/environments/org1/qa/secrets/*", FakeReply::Json(""));
  }

  // The endpoint variable directs the command's AWS calls to the local moto server, with made-up
  // keys.
  envtest::Env aws() const {
    return {{"AWS_ENDPOINT_URL", moto.url()}, {"AWS_ACCESS_KEY_ID", "AKIDCLONE"}, {"AWS_SECRET_ACCESS_KEY", "secret"}};
  }

  // Extra flags go after the fixed ones. Without --aws-region among them the target's region is
  // sent as an empty string.
  testsupport::RunResult clone(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"env", "clone", "--source-env-name", "dev", "--target-env-name", "qa",
                                  "--aws-account-id", "210987654321", "--non-interactive"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, aws());
  }

  // A secret in moto, in the source environment's region.
  void createSecret(const json& input) {
    // This client runs inside the test process, not in the command, so the endpoint has to be set
    // in the test's own environment too.
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto.url());
    aws::ServiceClient sm(aws::NewStaticSession("AKIDSETUP", "setup", "", "eu-west-1"), aws::SecretsManagerService());
    auto r = aws::JsonCall(sm, "secretsmanager", "CreateSecret", input);
    // A failed ASSERT leaves only this helper; the test is marked as failed but carries on after
    // the call.
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  testsupport::MotoServer moto;
};

TEST_F(EnvClone, WithoutSecretsCopiesTheParametersAsFetched) {
  service.On("GET", "/environments/org1/dev/secrets", FakeReply::Json(R"({"secrets":{}})"));
  auto r = clone();
  ASSERT_EQ(r.status, 0) << r.err;
  // The account and region shown are those of the source, not the target account given on the
  // command line. The alias is blank, as the reply has none.
  EXPECT_EQ(r.out,
            "Locating credentials...\n\n--> Verifying AWS account information... \n"
            "\tAlias:     \n\tAccountId: 123456789012\n\tRegion:    eu-west-1\nSuccess.\n");
  // Compares the whole list, so an extra request or a changed order fails as well. With no secrets
  // the run ends at the config.
  EXPECT_EQ(calls(), (Calls{"GET /environments/org1/dev", "GET /environments/org1/dev/config",
                            "GET /environments/org1/dev/secrets", "POST /environments",
                            "PUT /environments/org1/qa/config"}));
  EXPECT_EQ(json::parse(service.RequestsTo("POST", "/environments")[0].body),
            (json{{"name", "qa"}, {"region", ""}, {"accountId", "210987654321"}}));
  // The config is laid out anew with two-space indents, but its values stay as fetched: 1.0 must
  // not shrink to 1.
  EXPECT_EQ(service.RequestsTo("PUT", "/environments/org1/qa/config")[0].body, kIndented);
}

TEST_F(EnvClone, CopiesEverySecretWithItsValueAndRetargetedDescription) {
  createSecret({{"Name", "/dev/db"}, {"SecretString", "pw-1"}});
  // Characters with a meaning in HTML must arrive in the target unchanged.
  createSecret({{"Name", "/dev/api"}, {"SecretString", "<key&>"}});
  createSecret({{"Name", "/dev/plain"}, {"SecretString", "x"}});
  service.On("GET", "/environments/org1/dev/secrets",
             FakeReply::Json(R"({"secrets":{
               "db":{"description":"Database password in 'dev' environment, not in 'dev' environment"},
               "api":{"description":"API key"},
               "plain":{}}})"));
  auto r = clone({"--aws-region", "ap-south-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The secrets are written in alphabetical order, api, db, plain, although the list names db
  // first.
  EXPECT_EQ(calls(), (Calls{"GET /environments/org1/dev", "GET /environments/org1/dev/config",
                            "GET /environments/org1/dev/secrets", "POST /environments",
                            "PUT /environments/org1/qa/config", "POST /environments/org1/qa/secrets/api",
                            "POST /environments/org1/qa/secrets/db", "POST /environments/org1/qa/secrets/plain"}));
  EXPECT_EQ(json::parse(service.RequestsTo("POST", "/environments")[0].body)["region"], "ap-south-1");
  auto body = [&](const std::string& name) {
    return json::parse(service.RequestsTo("POST", "/environments/org1/qa/secrets/" + name)[0].body);
  };
  // Only the first 'dev' in the description becomes 'qa'; the second mention stays.
  EXPECT_EQ(body("db"), (json{{"value", "pw-1"},
                              {"description", "Database password in 'qa' environment, not in 'dev' environment"}}));
  EXPECT_EQ(body("api"), (json{{"value", "<key&>"}, {"description", "API key"}}));
  // A secret without a description is sent without that key, not with an empty text.
  EXPECT_EQ(body("plain"), (json{{"value", "x"}}));
  // Secret values must not show up in the output. The value x is left out, since a single letter
  // can occur in ordinary text.
  for (const char* value : {"pw-1", "<key&>"}) {
    EXPECT_EQ(r.out.find(value), std::string::npos);
    EXPECT_EQ(r.err.find(value), std::string::npos);
  }
}

TEST_F(EnvClone, AnUnreadableSecretCreatesNothing) {
  // db can be read in both cases, so each run has one good secret beside the one that fails.
  createSecret({{"Name", "/dev/db"}, {"SecretString", "pw-1"}});
  createSecret({{"Name", "/dev/cert"}, {"SecretBinary", "AAEC/w=="}});
  struct Case {
    const char* list;
    std::string err;
  };
  const Case cases[] = {
      {R"({"secrets":{"db":{},"cert":{}}})",
       "Secret /dev/cert holds only a binary value, which cannot be cloned\n"},
      {R"({"secrets":{"db":{},"missing":{}}})", "Failed to get secret value: ResourceNotFoundException: "},
  };
  for (const Case& c : cases) {
    // Drops the requests of the previous case, so that calls() below lists those of this run
    // alone.
    service.ClearRequests();
    service.On("GET", "/environments/org1/dev/secrets", FakeReply::Json(c.list));
    auto r = clone();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // Three reads and no POST: the values are fetched before the target is created, and one
    // failure stops the run even though db was readable.
    EXPECT_EQ(calls(), (Calls{"GET /environments/org1/dev", "GET /environments/org1/dev/config",
                              "GET /environments/org1/dev/secrets"}));
  }
}

TEST_F(EnvClone, UnknownSourceEndsBeforeAnything) {
  service.On("GET", "/environments/org1/nope", FakeReply::Json(R"({"message":"Environment not found"})", 404));
  auto r = run({"env", "clone", "--source-env-name", "nope", "--target-env-name", "qa", "--aws-account-id", "1",
                "--non-interactive"},
               aws());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Failed to get source environment: ", 0), 0u) << r.err;
  // The single request shows that neither the config nor the secrets are asked for once the source
  // is unknown.
  EXPECT_EQ(calls(), Calls{"GET /environments/org1/nope"});
}

TEST_F(EnvClone, ArgumentErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--target-env-name", "qa", "--aws-account-id", "1"}, "The required flag 'source-env-name' was not provided"},
      {{"--source-env-name", "dev", "--aws-account-id", "1"}, "The required flag 'target-env-name' was not provided"},
      {{"--source-env-name", "dev", "--target-env-name", "qa"}, "The required flag 'aws-account-id' was not provided"},
      {{"stray"}, "No positional arguments are accepted"},
  };
  for (const auto& [tail, message] : cases) {
    std::vector<std::string> args{"env", "clone"};
    args.insert(args.end(), tail.begin(), tail.end());
    // No AWS settings are passed, as these runs must end while the arguments are being checked.
    auto r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("Error: " + message + "\n", 0), 0u) << r.err;
  }
  // Checked once after the loop, so it covers all four cases: none of them may reach the service.
  EXPECT_EQ(calls(), Calls{});
}

}  // namespace
