#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_runner.h"
#include "buildutils/state_machines.h"
#include "fatal/fatal.h"
#include "yaml/yaml.h"
#include "yamlcore/yaml.h"

namespace {

yaml::Document Doc(const std::string& text) {
  yaml::Document d;
  auto st = yamlcore::Unmarshal(text, &d);
  if (!st.ok()) throw std::runtime_error(st.error().message);
  return d;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Prints what the pipelines' reporter would and ends the process.
void report(const platform::Error& err, std::string_view format, const std::vector<platform::Arg>& args) {
  std::fputs((platform::FormatArgs(format, args) + "|" + err.message + "\n").c_str(), stderr);
  fatal::Exit(1);
}

const char* kSource = R"(AWSTemplateFormatVersion: 2010-09-09
Transform: AWS::Serverless-2016-10-31
Resources:
  Machine:
    Type: AWS::Serverless::StateMachine
    Properties:
      DefinitionUri: statemachine/flow.asl.json
      Role: !GetAtt MachineRole.Arn
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/
      Handler: app.handler
)";

class StateMachines : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", tmp.path().c_str(), 1);
    source = dir.Write("template.yaml", kSource);
  }
  void TearDown() override { unsetenv("TMPDIR"); }
  std::string Packaged(const std::string& machine) {
    return dir.Write("packaged.yaml", "Resources:\n  Machine:\n" + machine +
                                          "  Fn:\n    Type: AWS::Serverless::Function\n"
                                          "    Properties: {CodeUri: s3://bucket/fn.zip}\n");
  }
  size_t TempFiles() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp.path()), {}));
  }
  testsupport::TempDir dir, tmp;
  std::string source;
};

TEST_F(StateMachines, NothingToCopyGivesTheSourceBack) {
  const std::string cases[] = {
      "    Type: AWS::Serverless::StateMachine\n    Properties: {Definition: {StartAt: A}}\n",
      "    Type: AWS::Serverless::StateMachine\n",
      "    Type: AWS::Serverless::StateMachine\n    Properties: {DefinitionUri: null}\n",
      "    Type: AWS::StepFunctions::StateMachine\n    Properties: {DefinitionS3Location: s3://b/k}\n",
  };
  for (const auto& machine : cases) {
    std::string packaged = Packaged(machine);
    EXPECT_EQ(buildutils::UpdateStateMachineDefinitions(source, packaged, report), source) << machine;
  }
  std::string noResources = dir.Write("empty.yaml", "AWSTemplateFormatVersion: 2010-09-09\n");
  EXPECT_EQ(buildutils::UpdateStateMachineDefinitions(source, noResources, report), source);
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(StateMachines, PackagedDefinitionIsCopiedIntoACopyOfTheSource) {
  struct Case {
    const char* uri;
  } cases[] = {{"s3://bucket/0123abcd"}, {"{Bucket: bucket, Key: 0123abcd, Version: '3'}"}};
  for (const auto& c : cases) {
    std::string packaged =
        Packaged(std::string("    Type: AWS::Serverless::StateMachine\n    Properties:\n      DefinitionUri: ") + c.uri +
                 "\n");
    std::string before = ReadAll(source);
    std::string out = buildutils::UpdateStateMachineDefinitions(source, packaged, report);
    ASSERT_NE(out, source);
    EXPECT_EQ(std::filesystem::path(out).parent_path(), std::filesystem::path(tmp.path()));
    EXPECT_EQ(std::filesystem::path(out).filename().string().rfind("corbelix", 0), 0u);
    EXPECT_EQ(std::filesystem::path(out).filename().string().find_first_not_of("0123456789", 8), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto want = yaml::LoadTemplate(source);
    yaml::SetMapInterface(want->AsMap()["Resources"].AsMap()["Machine"].AsMap()["Properties"].AsMap(), "DefinitionUri",
                          Doc(c.uri));
    auto got = yaml::LoadTemplate(out);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *want) << c.uri;
    EXPECT_EQ(ReadAll(source), before);
  }
}

TEST_F(StateMachines, JSONSourceGivesYAML) {
  std::string json = dir.Write("template.json", R"({"Resources": {"Machine": {"Type": "AWS::Serverless::StateMachine",
    "Properties": {"DefinitionUri": "flow.asl.json"}}}})");
  std::string packaged =
      Packaged("    Type: AWS::Serverless::StateMachine\n    Properties: {DefinitionUri: s3://b/k}\n");
  std::string out = buildutils::UpdateStateMachineDefinitions(json, packaged, report);
  EXPECT_EQ(ReadAll(out), "Resources:\n  Machine:\n    Properties:\n      DefinitionUri: s3://b/k\n"
                          "    Type: AWS::Serverless::StateMachine\n");
}

TEST_F(StateMachines, FailuresGoToTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string machine = "    Type: AWS::Serverless::StateMachine\n    Properties: {DefinitionUri: s3://b/k}\n";
  std::string packaged = Packaged(machine);
  std::string missing = dir.path() + "/missing.yaml";
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(source, missing, report), testing::ExitedWithCode(1),
              "^Failed to load packaged template '.*/missing.yaml'\n\\|Failed to load template: open .*\n$");
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(missing, packaged, report), testing::ExitedWithCode(1),
              "^Failed to load template '.*/missing.yaml'\n\\|Failed to load template: open .*\n$");
  std::string badResources = dir.Write("bad.yaml", "Resources: [a]\n");
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(source, badResources, report), testing::ExitedWithCode(1),
              "^Failed get 'Resources' in packaged template\n\\|key 'Resources' is not a map from string\n$");
  std::string badResource = dir.Write("bad2.yaml", "Resources: {Machine: [a]}\n");
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(source, badResource, report), testing::ExitedWithCode(1),
              "^Failed to get resource 'Machine' in packaged template\n\\|key 'Machine' is not a map from string\n$");
  std::string other = dir.Write("other.yaml", "Resources:\n  Other:\n" + machine);
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(source, other, report), testing::ExitedWithCode(1),
              "^Failed to get resource 'Other' properties in original template\n\\|unknown key Other\n$");
  std::string nullProps = dir.Write("nullprops.yaml", "Resources:\n  Machine:\n    Properties: null\n");
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(nullProps, packaged, report), testing::ExitedWithCode(1),
              "^Failed to get resource 'Machine' properties in original template\n\\|.*not a map from string\n$");
  std::string noDir = dir.path() + "/no/such/dir";
  EXPECT_EXIT(
      {
        setenv("TMPDIR", noDir.c_str(), 1);
        buildutils::UpdateStateMachineDefinitions(source, packaged, report);
      },
      testing::ExitedWithCode(1),
              "^Failed to create temp file\\|open .*No such file or directory\n$");
}

TEST_F(StateMachines, AHandlerThatReturnsDoesNotLetTheStepGoOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto returning = [](const platform::Error&, std::string_view, const std::vector<platform::Arg>&) {};
  EXPECT_EXIT(buildutils::UpdateStateMachineDefinitions(source, dir.path() + "/missing.yaml", returning),
              testing::ExitedWithCode(1), "");
}

}  // namespace
