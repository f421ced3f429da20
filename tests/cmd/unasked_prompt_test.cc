// A prompt that cannot be asked because standard input is no terminal: one
// line on standard error names what it asked for and what supplies it, and
// the run ends with status 1; an interrupted prompt stays silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "fake_service.h"
#include "pty_runner.h"

namespace {

using testsupport::FakeReply;

class UnaskedPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/settings/user", FakeReply::Json(R"({"user":{"org":"org1","hasLinkedAws":true}})"));
    service.On("GET", "/environments",
               FakeReply::Json(R"([{"name":"prod","region":"us-east-1","accountId":"123456789012"}])"));
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","id":1,"owner":"org1"})"));
  }
  testsupport::EnvOverrides env() const {
    return {{"_CORBELIX_API_BASE", service.BaseUrl()},
            {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
            {"CORBELIX_KEY", "key1"},
            {"CORBELIX_SECRET", "secret1"},
            {"CORBELIX_ORG_ID", "org1"},
            {"AWS_ACCESS_KEY_ID", "AKIDENV"},
            {"AWS_SECRET_ACCESS_KEY", "env-secret"}};
  }
  testsupport::TempDir home;
  testsupport::FakeService service;
};

TEST_F(UnaskedPrompt, NamesWhatItAskedForAndWhatSuppliesIt) {
  const std::string noTerminal = ": standard input is not a terminal; use ";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"login"},
       "for the Corbelix login email address" + noTerminal +
           "--email, or set CORBELIX_KEY and CORBELIX_SECRET instead of signing in"},
      {{"login", "--email", "alice@example.com"},
       "for the Corbelix password" + noTerminal + "--password, or set CORBELIX_KEY and CORBELIX_SECRET instead of signing in"},
      // The interactive setup's first question.
      {{"deploy"}, "for the stack name" + noTerminal + "--stack-name, or --non-interactive"},
      // After the setup, the local road's confirmation of the keys found in
      // the environment.
      {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local"},
       "whether to use the AWS credentials in the environment" + noTerminal + "--non-interactive to use them"},
  };
  for (const Case& c : cases) {
    testsupport::RunOptions o;
    o.args = c.args;
    o.env = env();
    if (c.args[0] == "login") o.env["CORBELIX_KEY"] = o.env["CORBELIX_SECRET"] = std::nullopt;  // nothing stored
    o.home = home.path();
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "Error: cannot ask " + c.line + "\n") << r.out;
  }
}

TEST_F(UnaskedPrompt, AnInterruptedPromptStaysSilent) {
  testsupport::PtyOptions o;
  o.args = {"login"};
  o.env = env();
  o.env["CORBELIX_KEY"] = o.env["CORBELIX_SECRET"] = std::nullopt;
  o.home = home.path();
  o.steps = {{"Corbelix login email address:", "\x03"}};
  auto r = testsupport::RunOnPty(o);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("cannot ask"), std::string::npos) << r.output;
}

}  // namespace
