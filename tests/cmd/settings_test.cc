// corbelix settings.
#include "stack_fixture.h"

namespace {

using stacktest::Calls;
using stacktest::FakeReply;
using stacktest::json;

class StackSettings : public stacktest::StackCommand {};

TEST_F(StackSettings, ShowPrintsSixLinesInFixedOrder) {
  service.On("GET", "/stacks/org1/app",
             FakeReply::Json(R"({"stackName":"app","buildImage":"img:1","templatePath":"t.yaml",
                                "framework":"SAM","deploymentStrategy":"codebuild"})"));
  auto r = run({"settings", "-n", "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "buildImage: img:1\n"
            "deploymentHooksDirectory: \n"
            "deploymentStrategy: codebuild\n"
            "templatePath: t.yaml\n"
            "framework: SAM\n"
            "codebuildSamCliVersion: \n");
}

TEST_F(StackSettings, SetSendsOnlyTheChosenSetting) {
  service.On("PUT", "/stacks/org1/app", FakeReply::Json("{}"));
  struct Case {
    std::string key, value;
    json body;
  };
  const std::vector<Case> cases = {
      {"buildImage", "img:2", {{"buildImage", "img:2"}}},
      {"templatePath", "src/t.yaml", {{"templatePath", "src/t.yaml"}}},
      {"codebuildSamCliVersion", "1.2.3", {{"codebuildSamCliVersion", "1.2.3"}}},
      {"codebuildSamCliVersion", "", {{"codebuildSamCliVersion", nullptr}}},
      {"deploymentHooksDirectory", "", {{"deploymentHooksDirectory", ""}}},
      {"deploymentStrategy", "legacy", {{"deploymentStrategy", "legacy"}}},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    auto r = run({"settings", "-n", "app", "--key", c.key, "--value=" + c.value});
    EXPECT_EQ(r.status, 0) << c.key << r.err;
    EXPECT_EQ(r.out, "Success.\n");
    auto b = bodies("PUT", "/stacks/org1/app");
    ASSERT_EQ(b.size(), 1u) << c.key;
    EXPECT_EQ(b[0], c.body) << c.key << "=" << c.value;
  }
}

TEST_F(StackSettings, FrameworkSwitchMovesTheDefaultTemplatePath) {
  service.On("PUT", "/stacks/org1/app", FakeReply::Json("{}"));
  struct Case {
    std::string framework, templatePath, value;
    json body;
  };
  const std::vector<Case> cases = {
      {"SAM", "template.yaml", "serverless", {{"framework", "serverless"}, {"templatePath", "serverless.yml"}}},
      {"SAM", "api.yaml", "serverless", {{"framework", "serverless"}}},
      {"serverless", "serverless.yml", "SAM", {{"framework", "SAM"}, {"templatePath", "template.yaml"}}},
      {"", "template.yaml", "serverless", {{"framework", "serverless"}}},
      {"SAM", "template.yaml", "CDK", {{"framework", "CDK"}}},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    service.On("GET", "/stacks/org1/app",
               FakeReply::Json(json{{"stackName", "app"}, {"framework", c.framework}, {"templatePath", c.templatePath}}
                                   .dump()));
    auto r = run({"settings", "-n", "app", "--key", "framework", "--value", c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    auto b = bodies("PUT", "/stacks/org1/app");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], c.body) << c.framework << " -> " << c.value;
  }
}

TEST_F(StackSettings, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"settings"}, "The required flag 'stack-name' was not provided"},
      {{"settings", "-n", "a", "x"}, "No positional arguments are accepted."},
      {{"settings", "-n", "a", "--key", "Framework", "--value", "SAM"}, "'Framework' is not a supported key"},
      {{"settings", "-n", "a", "--key", "buildImage"}, "A value must be specified for the key"},
      {{"settings", "-n", "a", "--key", "deploymentStrategy", "--value", "local"},
       "The only valid deployment strategies are 'legacy' and 'codebuild'"},
      {{"settings", "-n", "a", "--key", "framework", "--value", "sam"},
       "The only valid frameworks are 'SAM', 'serverless' and 'CDK'"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args, {{"CORBELIX_VALUE", "img"}});
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

// The four settings an empty value leaves out of the request cannot be
// cleared: the run ends before sending, instead of reporting a change that
// did not happen.
TEST_F(StackSettings, AnEmptyValueThatWouldChangeNothingIsRefused) {
  for (const char* key : {"buildImage", "templatePath", "deploymentStrategy", "framework"}) {
    auto r = run({"settings", "-n", "app", "--key", key, "--value="});
    EXPECT_EQ(r.status, 1) << key << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("The ") + key + " setting cannot be cleared from the command line\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

}  // namespace
