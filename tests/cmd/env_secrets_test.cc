// corbelix env secrets list, create, set and delete.
#include <nlohmann/json.hpp>

#include "env_fixture.h"
#include "planted_secrets.h"

namespace {

using envtest::FakeReply;
using nlohmann::json;
using Calls = std::vector<std::string>;

const std::string kSecrets = "/environments/org1/dev/secrets";

class EnvSecrets : public envtest::EnvCommand {};

TEST_F(EnvSecrets, ListSortsAndPadsTheNames) {
  service.On("GET", kSecrets,
             FakeReply::Json(R"({"secrets":{"b":{"description":"two"},"a-long-name":{},"c":{"Description":"three"}}})"));
  auto r = run({"env", "secrets", "list", "-e", "dev"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a-long-name\t\nb          \ttwo\nc          \tthree\n");

  for (const char* body : {R"({"secrets":{}})", "{}"}) {
    service.On("GET", kSecrets, FakeReply::Json(body));
    auto none = run({"env", "secrets", "list", "-e", "dev"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No secrets in environment.\n");
  }
}

TEST_F(EnvSecrets, CreateAndSetSendTheDescriptionOnlyWhenGiven) {
  service.On("POST", kSecrets + "/db%2FPassword", FakeReply::Json(""));
  service.On("PUT", kSecrets + "/dbPassword", FakeReply::Json(""));
  struct Case {
    std::vector<std::string> args;
    envtest::Env env;
    std::string method, path;
    json body;
  };
  const Case cases[] = {
      {{"create", "--secret-name", "db/Password", "--secret-value", "p4ss"}, {}, "POST", "/db%2FPassword",
       {{"value", "p4ss"}}},
      {{"create", "--secret-name", "db/Password", "--secret-value", "p4ss", "--secret-description", "the db"},
       {}, "POST", "/db%2FPassword", {{"value", "p4ss"}, {"description", "the db"}}},
      {{"set", "--secret-name", "dbPassword", "--secret-value", "new"}, {}, "PUT", "/dbPassword", {{"value", "new"}}},
      {{"set", "--secret-name", "dbPassword", "--secret-value", "new", "--secret-description", ""}, {}, "PUT",
       "/dbPassword", {{"value", "new"}, {"description", ""}}},
      // A description from the environment fills the option but was not given on the command line.
      {{"set", "--secret-name", "dbPassword", "--secret-value", "new"}, {{"CORBELIX_SECRET_DESCRIPTION", "env"}},
       "PUT", "/dbPassword", {{"value", "new"}}},
      {{"create", "--secret-name", "db/Password", "--secret-value", "p4ss"}, {{"CORBELIX_SECRET_DESCRIPTION", "env"}},
       "POST", "/db%2FPassword", {{"value", "p4ss"}, {"description", "env"}}},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    std::vector<std::string> args{"env", "secrets"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-e", "dev"});
    auto r = run(args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Success.\n");
    auto sent = service.RequestsTo(c.method, kSecrets + c.path);
    ASSERT_EQ(sent.size(), 1u) << c.path;
    EXPECT_EQ(json::parse(sent[0].body), c.body);
    testsupport::ExpectNoSecrets(r, {"p4ss", "secret1"});
  }
}

TEST_F(EnvSecrets, DeleteAsksFirst) {
  service.On("DELETE", kSecrets + "/old", FakeReply::Json(""));
  const std::string question = "Really delete this secret from the AWS Secrets Manager?";
  auto declined = runOnPty({"env", "secrets", "delete", "-e", "dev", "--secret-name", "old"}, {{question, "n\r"}});
  EXPECT_EQ(declined.status, 0) << declined.output;
  EXPECT_EQ(calls(), Calls{});
  auto forced = run({"env", "secrets", "delete", "-e", "dev", "--secret-name", "old", "--non-interactive"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Success.\n");
  EXPECT_EQ(calls(), Calls{"DELETE " + kSecrets + "/old"});
}

TEST_F(EnvSecrets, ArgumentErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"list"}, "The required flag 'env-name' was not provided"},
      {{"list", "-e", "dev", "x"}, "No positional arguments are accepted."},
      {{"create", "-e", "dev", "--secret-name", "n"}, "The required flag 'secret-value' was not provided"},
      {{"create", "-e", "dev", "--secret-value", "v"}, "The required flag 'secret-name' was not provided"},
      {{"set", "--secret-name", "n", "--secret-value", "v"}, "The required flag 'env-name' was not provided"},
      {{"set", "-e", "dev", "--secret-name", "n", "--secret-value", "v", "x"}, "No positional arguments are accepted."},
      {{"delete", "-e", "dev"}, "The required flag 'secret-name' was not provided"},
  };
  for (const auto& [tail, message] : cases) {
    std::vector<std::string> args{"env", "secrets"};
    args.insert(args.end(), tail.begin(), tail.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 255) << tail.front();
    EXPECT_EQ(r.err.rfind("Error: " + message + "\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(EnvSecrets, ServiceFailures) {
  service.On("PUT", kSecrets + "/x", FakeReply::Json(R"({"message":"no such secret"})", 404));
  auto r = run({"env", "secrets", "set", "-e", "dev", "--secret-name", "x", "--secret-value", "v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: Failed to set environment secret: ", 0), 0u) << r.err;
}

}  // namespace
