#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/local.h"
#include "cmd/local_template.h"
#include "fork_runner.h"
#include "yaml/yaml.h"

namespace {

namespace fs = std::filesystem;

const char* const topTemplate = R"(Description: "true"
Resources:
  FnA:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/a
      Environment:
        Variables:
          AWS_REGION: eu-west-1
          KEEP: "0123"
  FnB:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/b
  FnS3:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: {Bucket: b, Key: k}
  Edge:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      ServiceToken: arn:token
      CodeUri: edge
  Common:
    Type: AWS::Serverless::LayerVersion
    Properties:
      ContentUri: layers/common
  Child:
    Type: AWS::Serverless::Application
    Properties:
      Location: nested/child.yaml
  Bucket:
    Type: AWS::S3::Bucket
)";

const char* const childTemplate = R"(Resources:
  FnC:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: c
)";

struct Copy {
  yaml::Document doc;
  yaml::Map& res() const { return doc.AsMap().at("Resources").AsMap(); }
  yaml::Map& props(const std::string& id) const { return res().at(id).AsMap().at("Properties").AsMap(); }
  std::string text(const std::string& id, const std::string& prop) const {
    return std::string(props(id).at(prop).AsString());
  }
  std::vector<std::string> vars(const std::string& id) const {
    std::vector<std::string> names;
    for (auto& [k, v] : props(id).at("Environment").AsMap().at("Variables").AsMap())
      if (v.IsString() && v.AsString() == "to_be_overridden_by_corbelix") names.push_back(k.str());
    return names;
  }
};

Copy load(const std::string& path) {
  auto doc = yaml::LoadTemplate(path);
  EXPECT_TRUE(doc.ok()) << path;
  return {doc.ok() ? *doc : yaml::Document()};
}

// Runs augmentTemplateTree in a forked child in the project directory.
testsupport::RunResult augment(const testsupport::TempDir& dir, const std::string& stackTemplatePath,
                               const std::string& templatePath, const std::string& functionId, bool assume,
                               bool forceCorbelixNestedStacks = false) {
  return testsupport::RunForked(
      [&] {
        cmd::LocalRun run;
        run.localStackInfo = std::make_shared<corbelixApi::StacksStackGetResult>();
        run.localStackInfo->TemplatePath = stackTemplatePath;
        run.projectRootDirectory = ".";
        std::string top = cmd::augmentTemplateTree(run, templatePath, functionId, assume, forceCorbelixNestedStacks);
        std::printf("%s", top.c_str());
        return 0;
      },
      {.cwd = dir.path()});
}

TEST(AugmentTemplateTree, AllFunctionsWithCredentials) {
  testsupport::TempDir dir;
  dir.Write("template.yaml", topTemplate);
  dir.Write("nested/child.yaml", childTemplate);
  auto r = augment(dir, "template.yaml", "template.yaml", "", true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ".corbelix/template.yaml");
  Copy top = load(dir.path() + "/.corbelix/template.yaml");
  const std::vector<std::string> all = {"AWS_ACCESS_KEY_ID", "AWS_DEFAULT_REGION", "AWS_REGION",
                                        "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"};
  EXPECT_EQ(top.text("FnA", "CodeUri"), "../src/a");
  EXPECT_EQ(top.text("FnB", "CodeUri"), "../src/b");
  EXPECT_EQ(top.text("FnS3", "CodeUri"), "..");
  EXPECT_EQ(top.vars("FnA"), all);  // AWS_REGION replaced
  EXPECT_EQ(top.vars("FnB"), all);
  // Texts that would read as other types stay texts.
  EXPECT_EQ(top.props("FnA").at("Environment").AsMap().at("Variables").AsMap().at("KEEP"), yaml::Document("0123"));
  EXPECT_EQ(top.doc.AsMap().at("Description"), yaml::Document("true"));
  EXPECT_EQ(top.res().at("Edge").AsMap().at("Type").AsString(), "AWS::Serverless::Function");
  EXPECT_EQ(top.props("Edge").count("ServiceToken"), 0u);
  EXPECT_EQ(top.vars("Edge"), all);
  EXPECT_EQ(top.text("Common", "ContentUri"), "../layers/common");
  EXPECT_EQ(top.props("Common").count("Environment"), 0u);
  EXPECT_EQ(top.text("Child", "Location"), "nested/child.yaml");
  EXPECT_EQ(top.res().count("Bucket"), 1u);
  Copy child = load(dir.path() + "/.corbelix/nested/child.yaml");
  // From the copy at .corbelix/nested back to the source at nested/c.
  EXPECT_EQ(child.text("FnC", "CodeUri"), "../../nested/c");
}

TEST(AugmentTemplateTree, OneFunctionAndPlaceholder) {
  testsupport::TempDir dir;
  dir.Write("template.yaml", topTemplate);
  dir.Write("nested/child.yaml", childTemplate);
  auto r = augment(dir, "template.yaml", "template.yaml", "FnA", false);
  ASSERT_EQ(r.status, 0) << r.err;
  Copy top = load(dir.path() + "/.corbelix/template.yaml");
  std::vector<std::string> ids;
  for (auto& [k, v] : top.res()) ids.push_back(k.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"Bucket", "Child", "Common", "FnA"}));
  EXPECT_EQ(top.vars("FnA"), (std::vector<std::string>{"AWS_DEFAULT_REGION", "AWS_REGION"}));
  Copy child = load(dir.path() + "/.corbelix/nested/child.yaml");
  ASSERT_EQ(child.res().size(), 1u);
  EXPECT_EQ(child.res().at("CorbelixPlaceholder").AsMap().at("Type").AsString(),
            "AWS::CloudFormation::WaitConditionHandle");

  // Forced own nesting: the nested application leaves the copy.
  auto forced = augment(dir, "template.yaml", "template.yaml", "FnA", false, true);
  ASSERT_EQ(forced.status, 0) << forced.err;
  Copy forcedTop = load(dir.path() + "/.corbelix/template.yaml");
  ids.clear();
  for (auto& [k, v] : forcedTop.res()) ids.push_back(k.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"Bucket", "Common", "FnA"}));
}

TEST(AugmentTemplateTree, StackTemplateInASubdirectoryAndEscapeRefused) {
  testsupport::TempDir dir;
  dir.Write("app/template.yaml", "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n");
  auto r = augment(dir, "app/template.yaml", "app/template.yaml", "", false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ".corbelix/app/template.yaml");
  EXPECT_EQ(load(dir.path() + "/.corbelix/app/template.yaml").text("Fn", "CodeUri"), "../../app/src");

  dir.Write("../outside-" + fs::path(dir.path()).filename().string() + "/template.yaml", "Resources: {}\n");
  auto escape = augment(dir, "template.yaml", "../outside-" + fs::path(dir.path()).filename().string() + "/template.yaml",
                        "", false);
  EXPECT_EQ(escape.status, 1);
  EXPECT_NE(escape.err.find("Refusing to write the local copy of"), std::string::npos) << escape.err;
  fs::remove_all(fs::path(dir.path()).parent_path() / ("outside-" + fs::path(dir.path()).filename().string()));
}

TEST(AugmentRelativePath, Chains) {
  EXPECT_EQ(cmd::augmentRelativePath("."), "..");
  EXPECT_EQ(cmd::augmentRelativePath("app"), "../..");
  EXPECT_EQ(cmd::augmentRelativePath("a/b/"), "../../..");
}

TEST(WriteEnvAsJson, CompactSortedEscaped) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/env.json";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  cmd::writeEnvAsJson(f, {{"FnB", {{"Z", "1"}, {"A", "x&y"}}}, {"FnA", {}}});
  EXPECT_EQ(dir.Read("env.json"), R"({"FnA":{},"FnB":{"A":"x\u0026y","Z":"1"}})");
}

}  // namespace
