// Every command with the stack, environment and function-ID flags finds a
// function two nested CloudFormation stacks down, inside a stack that also
// holds a nested application that was never created. The commands are read
// from the command tree, so one added later is held to it too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "fake_aws.h"
#include "fake_sam.h"
#include "fake_service.h"
#include "nested_cfn_stack.h"

namespace {

void functionCommands(cmd::Command* c, const std::vector<std::string>& path,
                      std::vector<std::vector<std::string>>& out) {
  auto& f = c->Flags();
  if (f.Lookup("stack-name") && f.Lookup("env-name") && f.Lookup("function-id")) out.push_back(path);
  for (cmd::Command* child : c->Commands()) {
    auto p = path;
    p.push_back(child->Name());
    functionCommands(child, p, out);
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST(FunctionCommands, FindAFunctionTwoNestedStacksDown) {
  // The tree is built once for the process; the tree's own test may have built it.
  if (cmd::RootCmd.Commands().empty()) cmd::RunRegistrations();
  std::vector<std::vector<std::string>> commands;
  functionCommands(&cmd::RootCmd, {}, commands);
  ASSERT_FALSE(commands.empty());

  testsupport::FakeService service;
  service.SetLatestVersion("5.1.11");
  service.On("GET", "/environments/org1/dev",
             testsupport::FakeReply::Json(R"({"name": "dev", "region": "eu-west-1", "accountId": "123456789012"})"));
  service.On("GET", "/stacks/org1/cdk", testsupport::FakeReply::Json(R"({"name":"cdk","templatePath":"template.yaml"})"));
  service.On("GET", "/stacks/org1/cdk/environments/dev/deployments",
             testsupport::FakeReply::Json(R"({"deployments": [{"id": 4}]})"));
  nestedcfn::serve(service, "/stacks/org1/cdk/environments/dev/deployments/4/contents", "eu-west-1", "123456789012");
  testsupport::FakeAws aws;
  aws.ServeAccount();
  testsupport::FakeSam sam;
  testsupport::TempDir home, project;
  project.Write("template.yaml", "Resources: {}\n");

  for (const auto& path : commands) {
    aws.ClearRequests();
    testsupport::RunOptions o;
    o.args = path;
    for (const char* a : {"-n", "cdk", "-e", "dev", "-f", "Inner/Deep/DeepFn"}) o.args.push_back(a);
    o.env = sam.Env();
    o.env.insert({{"_CORBELIX_API_BASE", service.BaseUrl()},
                  {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                  {"CORBELIX_KEY", "AKID"},
                  {"CORBELIX_SECRET", "s3cret"},
                  {"CORBELIX_ORG_ID", "org1"},
                  {"AWS_ENDPOINT_URL", aws.Url()},
                  {"CORBELIX_ACCESS_KEY_ID", "AKIDTREE"},
                  {"CORBELIX_SECRET_ACCESS_KEY", "tree-secret"},
                  {"AWS_REGION", std::nullopt},
                  {"AWS_PROFILE", std::nullopt}});
    o.home = home.path();
    o.cwd = project.path();
    auto r = testsupport::Run(o);
    bool reached = false;
    for (const auto& q : aws.Requests())
      reached = reached || (q.path + "?" + q.query + " " + q.body).find("cdk-Deep-DeepFn") != std::string::npos;
    EXPECT_TRUE(reached) << joined(path) << " never asked AWS about the function\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << joined(path) << ": " << r.err;
  }
}

}  // namespace
