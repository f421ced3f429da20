// corbelix env list, create and delete.
#include <nlohmann/json.hpp>

#include "env_fixture.h"

namespace {

using envtest::FakeReply;
using nlohmann::json;
using Calls = std::vector<std::string>;

class EnvGroup : public envtest::EnvCommand {};

TEST_F(EnvGroup, ListPrintsEachEnvironmentInServiceOrder) {
  service.On("GET", "/environments",
             FakeReply::Json(R"([{"name":"prod","accountId":"111","region":"us-east-1","owner":"org1"},
                                {"name":"dev","accountId":"222","region":"eu-west-1"}])"));
  auto r = run({"env", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Name:    prod\n  Account ID: 111\n  Region:     us-east-1\n"
            "Name:    dev\n  Account ID: 222\n  Region:     eu-west-1\n");

  service.On("GET", "/environments", FakeReply::Json("[]"));
  auto none = run({"env", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");

  auto extra = run({"env", "list", "x"});
  EXPECT_EQ(extra.status, 255);
}

TEST_F(EnvGroup, CreateSendsTheEnvironmentAndNoRegionWhenNonInteractive) {
  service.On("POST", "/environments", FakeReply::Json(R"({"name":"test"})"));
  auto r = run({"env", "create", "-e", "test", "--aws-account-id", "987654567890", "--non-interactive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Success.\n");
  auto posts = service.RequestsTo("POST", "/environments");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body), (json{{"name", "test"}, {"region", ""}, {"accountId", "987654567890"}}));
  EXPECT_EQ(calls(), Calls{"POST /environments"});
  // The version check came first.
  EXPECT_EQ(service.Requests().front().path, testsupport::FakeService::VersionDocumentPath());
}

TEST_F(EnvGroup, CreateWithStdinStoresTheBytesUnchecked) {
  service.On("POST", "/environments", FakeReply::Json("{}"));
  service.On("PUT", "/environments/org1/test/config", FakeReply::Json(""));
  const std::string bytes = "{ not json <&>\n\t";
  auto r = run({"env", "create", "-e", "test", "--aws-account-id", "1", "--aws-region", "us-east-2"},
               {{"CORBELIX_STDIN", "true"}}, bytes);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(calls(), (Calls{"POST /environments", "PUT /environments/org1/test/config"}));
  auto puts = service.RequestsTo("PUT", "/environments/org1/test/config");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, bytes);
  EXPECT_FALSE(puts[0].HasHeader("X-Corbelix-Parameters-Expected-Version"));
  EXPECT_EQ(json::parse(service.RequestsTo("POST", "/environments")[0].body)["region"], "us-east-2");

  // Without the setting standard input is left alone.
  service.ClearRequests();
  auto plain = run({"env", "create", "-e", "test", "--aws-account-id", "1", "--aws-region", "us-east-2"}, {}, bytes);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(calls(), Calls{"POST /environments"});
}

// Bytes that are no UTF-8 (a binary key file's, say) cannot travel in the
// service's JSON unchanged: every road that sends given text refuses them,
// naming the argument, before any request (the organisation is not even
// looked up).
TEST_F(EnvGroup, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  const std::string bad = "\xff\xfe key \x80\x81";
  struct Case {
    std::vector<std::string> args;
    std::string stdinText, message;
    envtest::Env env;
  };
  const Case cases[] = {
      {{"secrets", "create", "--secret-name", "k", "--secret-value", bad}, "", "Argument --secret-value"},
      {{"secrets", "set", "--secret-name", "k", "--secret-value", bad}, "", "Argument --secret-value"},
      {{"secrets", "create", "--secret-name", "k", "--secret-value", "v", "--secret-description", bad}, "",
       "Argument --secret-description"},
      {{"parameters", "set", "db.key", bad}, "", "Argument <value>"},
      {{"parameters", "set", "db." + bad, "v"}, "", "Argument <JSON key path>"},
      {{"parameters", "edit", "--stdin"}, bad, "Standard input"},
      {{"create", "--aws-account-id", "1", "--aws-region", "us-east-2"}, bad, "Standard input",
       {{"CORBELIX_STDIN", "true"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    service.ClearRequests();
    std::vector<std::string> args{"env"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-e", "dev"});
    envtest::Env env = c.env;
    env["CORBELIX_ORG_ID"] = std::nullopt;
    auto r = run(args, env, c.stdinText);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message + " is not valid UTF-8\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(calls(), Calls{});
  }
}

TEST_F(EnvGroup, CreatePromptsForTheRegionOnlyWhenNoneIsGiven) {
  service.On("POST", "/environments", FakeReply::Json("{}"));
  // Down once from the preselected us-west-2.
  auto r = runOnPty({"env", "create", "-e", "test", "--aws-account-id", "1"},
                    {{"Select a region for the new environment:", "\x1b[B"}, {"ap-east-1", "\r"}});
  EXPECT_EQ(r.status, 0) << r.output;
  auto posts = service.RequestsTo("POST", "/environments");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body)["region"], "ap-east-1");

  service.ClearRequests();
  auto given = runOnPty({"env", "create", "-e", "test", "--aws-account-id", "1", "--aws-region", "eu-north-1"}, {});
  EXPECT_EQ(given.status, 0) << given.output;
  EXPECT_EQ(given.output.find("Select a region"), std::string::npos);
  EXPECT_EQ(json::parse(service.RequestsTo("POST", "/environments")[0].body)["region"], "eu-north-1");
}

TEST_F(EnvGroup, ArgumentErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"env", "create", "-e", "test"}, "The required flag 'aws-account-id' was not provided"},
      {{"env", "create", "--aws-account-id", "1"}, "The required flag 'env-name' was not provided"},
      {{"env", "create", "stray"}, "No positional arguments are accepted"},
      {{"env", "delete"}, "The required flag 'env-name' was not provided"},
      {{"env", "delete", "-e", "x", "stray"}, "No positional arguments are accepted"},
  };
  for (const auto& [args, message] : cases) {
    auto r = run(args);
    EXPECT_EQ(r.status, 255) << args.back();
    EXPECT_EQ(r.err.rfind("Error: " + message + "\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(EnvGroup, DeleteAsksFirst) {
  service.On("DELETE", "/environments/org1/qa", FakeReply::Json(""));
  auto declined = runOnPty({"env", "delete", "-e", "qa"}, {{"Really delete the environment 'qa'?", "n\r"}});
  EXPECT_EQ(declined.status, 0) << declined.output;
  EXPECT_EQ(calls(), Calls{});

  auto accepted = runOnPty({"env", "delete", "-e", "qa"}, {{"Really delete the environment 'qa'?", "y\r"}});
  EXPECT_EQ(accepted.status, 0) << accepted.output;
  EXPECT_NE(accepted.output.find("Success."), std::string::npos);
  EXPECT_EQ(calls(), Calls{"DELETE /environments/org1/qa"});

  service.ClearRequests();
  auto forced = run({"env", "delete", "-e", "qa", "--non-interactive"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Success.\n");
  EXPECT_EQ(calls(), Calls{"DELETE /environments/org1/qa"});
}

TEST_F(EnvGroup, ServiceFailuresEndWithStatusOne) {
  service.On("POST", "/environments", FakeReply::Json(R"({"message":"Account not linked"})", 400));
  auto r = run({"env", "create", "-e", "test", "--aws-account-id", "1", "--non-interactive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: Failed to create environment: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
