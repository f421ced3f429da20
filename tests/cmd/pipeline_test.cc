// corbelix pipeline execute-for-functions, run on fixture projects: the
// script logs each directory it runs in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

using testsupport::TempDir;

// A SAM project with a nested application under Api and a CloudFormation
// stack under Jobs, whose template sits two folders down.
const char* samTemplate = R"(AWSTemplateFormatVersion: '2010-09-09'
Transform: AWS::Serverless-2016-10-31
Resources:
  Api:
    Type: AWS::Serverless::Application
    Properties:
      Location: api/template.yaml
  Alpha:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: python3.9
      CodeUri: src/alpha/
  Bravo:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: nodejs14.x
      CodeUri: ./src/bravo
  Charlie:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/charlie
  Edge:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      Runtime: nodejs16.x
      CodeUri: src/edge
  Bare:
    Type: AWS::Serverless::Function
  Table:
    Type: AWS::DynamoDB::Table
    Properties:
      Runtime: python3.9
      CodeUri: src/table
  Jobs:
    Type: AWS::CloudFormation::Stack
    Properties:
      TemplateURL: stacks/jobs/jobs.json
)";

const char* apiTemplate = R"(Resources:
  Handler:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: python3.8
      CodeUri: handler
  Remote:
    Type: AWS::Serverless::Application
    Properties:
      Location: https://example.com/app.yaml
)";

const char* jobsTemplate = R"({"Resources": {"Worker": {"Type": "AWS::Serverless::Function",
  "Properties": {"Runtime": "go1.x", "CodeUri": "../../workers/w"}}}})";

const char* serverlessTemplate = R"(service: demo
provider:
  name: aws
  runtime: nodejs14.x
functions:
  hello:
    handler: src/handlers/app.main
  py:
    runtime: python3.9
    handler: py/lib/app.handler
  root:
    handler: index.handler
  nohandler:
    runtime: python3.9
  templated:
    handler: ${self:custom.dir}/app.main
)";

// Logs the directory, relative to the project, and fails where a file
// named "fail-here" lies.
const char* script = R"(#!/bin/sh
here=$(pwd -P)
echo "${here#$PROJECT}" >> "$PIPELINE_LOG"
[ -f fail-here ] && exit 3
exit 0
)";

struct Project {
  TempDir dir;
  std::string script;

  Project() {
    script = dir.Write("hooks dir/run $(touch pwned).sh", ::script, 0755);
    for (const char* d : {"src/alpha", "src/bravo", "src/charlie", "src/edge", "src/table", "api/handler", "workers/w",
                          "src/handlers", "py/lib"})
      dir.Write(std::string(d) + "/.keep", "");
  }

  testsupport::RunResult run(const std::string& framework, std::vector<std::string> args,
                             testsupport::EnvOverrides env = {}) {
    testsupport::RunOptions o;
    o.args = {"pipeline", "execute-for-functions"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = dir.path();
    env.emplace("PROJECT", std::filesystem::canonical(dir.path()).string());
    env.emplace("PIPELINE_LOG", dir.path() + "/visited.log");
    if (!framework.empty()) env.emplace("CORBELIX_FRAMEWORK", framework);
    o.env = env;
    return testsupport::Run(o);
  }

  std::string visited() const { return dir.Read("visited.log"); }

  bool pwned() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.path().filename() == "pwned") return true;
    return false;
  }
};

TEST(PipelineExecForFunctions, VisitsMatchingFunctionsInOrder) {
  struct Case {
    std::string framework;
    std::vector<std::string> args;
    std::string visited;
  };
  const std::vector<Case> cases = {
      // Top template first (sorted, nested stacks after), then its children.
      {"SAM",
       {"-f", "hooks dir/run $(touch pwned).sh"},
       "/src/alpha\n/src/bravo\n/src/charlie\n/src/edge\n/api/handler\n/workers/w\n"},
      {"SAM", {"--file", "hooks dir/run $(touch pwned).sh", "--runtime", "python3"}, "/src/alpha\n/api/handler\n"},
      {"SAM", {"-f", "hooks dir/run $(touch pwned).sh", "--runtime", "^node"}, "/src/bravo\n/src/edge\n"},
      {"SAM", {"-f", "hooks dir/run $(touch pwned).sh", "--runtime", "^$"}, "/src/charlie\n"},
      {"SAM", {"-f", "hooks dir/run $(touch pwned).sh", "-t", "api/template.yaml"}, "/api/handler\n"},
      // Functions in name order; the provider's runtime stands in.
      {"serverless", {"-f", "hooks dir/run $(touch pwned).sh"}, "/src/handlers\n/py/lib\n\n"},
      {"serverless", {"-f", "hooks dir/run $(touch pwned).sh", "--runtime", "python"}, "/py/lib\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framework + " " + c.args.back());
    Project p;
    p.dir.Write("template.yaml", samTemplate);
    p.dir.Write("api/template.yaml", apiTemplate);
    p.dir.Write("stacks/jobs/jobs.json", jobsTemplate);
    p.dir.Write("serverless.yml", serverlessTemplate);
    auto r = p.run(c.framework, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(p.visited(), c.visited);
    EXPECT_EQ(r.err, "");
  }
}

TEST(PipelineExecForFunctions, SamOutputAndShell) {
  Project p;
  p.dir.Write("template.yaml", samTemplate);
  p.dir.Write("api/template.yaml", apiTemplate);
  p.dir.Write("stacks/jobs/jobs.json", jobsTemplate);
  // The user's shell runs the script, with its path as one argument.
  std::string shell = p.dir.Write(
      "bin/myshell", "#!/bin/sh\necho \"shell:$#:$1:$2\" >> \"$PIPELINE_LOG\"\nexec /bin/sh \"$@\"\n", 0755);
  auto r = p.run("SAM", {"-f", p.script, "--runtime", "python3"}, {{"SHELL", shell}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string rule(80, '=');
  EXPECT_EQ(r.out, "\n\n" + rule + "\nFunction:      Alpha\nSource Path:   src/alpha\n\n\n" + rule +
                       "\nFunction:      /Api/Handler\nSource Path:   api/handler\n");
  std::string call = "shell:2:-c:'" + p.script + "'\n";
  EXPECT_EQ(p.visited(), call + "/src/alpha\n" + call + "/api/handler\n");
  EXPECT_FALSE(p.pwned());
}

// Every shell runs the script by its path, whatever characters the path
// holds; a shell that does not start fails the run.
TEST(PipelineExecForFunctions, ScriptUnderEachShell) {
  const std::string name = "hooks dir/it's \"run\"!\n$(touch pwned) `x` \\ $HOME*.sh";
  for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/tcsh", "/bin/csh", "/usr/bin/fish"}) {
    SCOPED_TRACE(shell);
    ASSERT_TRUE(std::filesystem::exists(shell)) << "scripts/setup installs it";
    Project p;
    p.dir.Write("template.yaml", samTemplate);
    p.dir.Write("api/template.yaml", apiTemplate);
    p.dir.Write("stacks/jobs/jobs.json", jobsTemplate);
    std::string script = p.dir.Write(name, ::script, 0755);
    auto r = p.run("SAM", {"-f", script, "--runtime", "python3"}, {{"SHELL", shell}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(p.visited(), "/src/alpha\n/api/handler\n");
    EXPECT_FALSE(p.pwned());
  }

  Project p;
  p.dir.Write("template.yaml", samTemplate);
  auto r = p.run("SAM", {"-f", p.script}, {{"SHELL", p.dir.path() + "/no-such-shell"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(p.dir.path() + "/visited.log"));
}

TEST(PipelineExecForFunctions, FailingScriptStopsTheWalk) {
  Project p;
  p.dir.Write("template.yaml", samTemplate);
  p.dir.Write("api/template.yaml", apiTemplate);
  p.dir.Write("stacks/jobs/jobs.json", jobsTemplate);
  p.dir.Write("src/bravo/fail-here", "");
  auto r = p.run("SAM", {"-f", p.script});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(p.visited(), "/src/alpha\n/src/bravo\n");
  EXPECT_EQ(r.err, "Error: exit status 3\n");

  Project s;
  s.dir.Write("serverless.yml", serverlessTemplate);
  s.dir.Write("src/handlers/fail-here", "");
  r = s.run("serverless", {"-f", s.script});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s.visited(), "/src/handlers\n");
  EXPECT_EQ(r.err, "Error: exit status 3\n");
}

TEST(PipelineExecForFunctions, DirectoryThatCannotBeEnteredIsSkipped) {
  Project p;
  p.dir.Write("template.yaml", R"(Resources:
  A:
    Type: AWS::Serverless::Function
    Properties: {CodeUri: "s3://bucket/code.zip"}
  B:
    Type: AWS::Serverless::Function
    Properties: {CodeUri: src/bravo}
)");
  auto r = p.run("SAM", {"-f", p.script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.visited(), "/src/bravo\n");
  EXPECT_NE(r.out.find("Warning: cannot enter directory 's3:/bucket/code.zip' of function 'A'"), std::string::npos)
      << r.out;
}

TEST(PipelineExecForFunctions, Failures) {
  struct Case {
    std::string framework;
    std::string file, content;
    std::vector<std::string> args;
    int status;
    std::string text;  // in stdout or stderr
  };
  const std::vector<Case> cases = {
      {"Serverless", "", "", {"-f", "x"}, 1, "Unknown framework 'Serverless'\n"},
      {"", "", "", {"-f", "x"}, 1, "Unknown framework ''\n"},
      {"SAM", "", "", {}, 255, "The required flag 'file' was not provided"},
      {"SAM", "", "", {"-f", "x", "--runtime", "("}, 255, "missing ): ("},
      {"SAM", "", "", {"-f", "x", "extra"}, 255, "No positional arguments are accepted"},
      {"SAM", "", "", {"-f", "x"}, 1, "Failed to load template 'template.yaml': "},
      {"SAM", "template.yaml", "- a\n- b\n", {"-f", "x"}, 1, "Failed to fetch Resources: "},
      {"SAM", "template.yaml", "Resources: [1]\n", {"-f", "x"}, 1, "Failed to fetch Resources: "},
      {"SAM", "template.yaml", "Resources:\n  A: 1\n", {"-f", "x"}, 1, "Cannot get Type for resource 'A': "},
      {"SAM",
       "template.yaml",
       "Resources:\n  A: {Type: AWS::Serverless::Function, Properties: 1}\n",
       {"-f", "x"},
       1,
       "Failed to get resource 'A' Properties: "},
      {"SAM",
       "template.yaml",
       "Resources:\n  N: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: n.yaml}}\n",
       {"-f", "x"},
       1,
       "Failed to load template 'n.yaml': "},
      {"SAM",
       "template.yaml",
       "Resources:\n  N: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: ./template.yaml}}\n",
       {"-f", "x"},
       1,
       "Template error: Nested stack '/N' leads back to template"},
      {"serverless", "serverless.yml", "- a\n", {"-f", "x"}, 1, "Failed to fetch 'provider': "},
      {"serverless", "serverless.yml", "functions:\n  a:\n", {"-f", "x"}, 1, "Cannot get runtime for function 'a': "},
      {"serverless",
       "serverless.yml",
       "service: x\n",
       {"-f", "x"},
       0,
       "Warning: Failed to fetch 'functions' map; skipping\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Project p;
    if (!c.file.empty()) p.dir.Write(c.file, c.content);
    auto r = p.run(c.framework, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(p.dir.path() + "/visited.log"));
  }
}

TEST(PipelineExecForFunctions, OptionsFromEnvironmentAndHiddenGroup) {
  Project p;
  p.dir.Write("serverless.yml", serverlessTemplate);
  auto r = p.run("serverless", {}, {{"CORBELIX_FILE", p.script}, {"CORBELIX_RUNTIME", "python"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.visited(), "/py/lib\n");
  EXPECT_NE(r.out.find("Warning: no handler for function 'nohandler'"), std::string::npos);
  EXPECT_EQ(r.out.find("templated"), std::string::npos);  // its runtime did not match

  auto help = testsupport::RunCorbelix({"--help"});
  EXPECT_EQ(help.out.find("pipeline"), std::string::npos);
  auto group = testsupport::RunCorbelix({"pipeline"});
  EXPECT_EQ(group.status, 0);
  EXPECT_NE(group.out.find("execute-for-functions"), std::string::npos);
}

}  // namespace
