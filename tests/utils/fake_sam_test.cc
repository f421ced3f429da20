// The fake sam that the build and local-run tests put on PATH: the files it
// writes, what it records and its failure controls.
#include "fake_sam.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "utils/exec.h"

namespace {

class FakeSamTest : public ::testing::Test {
 protected:
  // Runs sam in the project directory with the fake's environment and extras.
  platform::Status run(std::vector<std::string> args, std::vector<std::string> extra = {}, std::string input = "") {
    utils::Cmd c("sam", {});
    c.Args = {"sam"};
    c.Args.insert(c.Args.end(), args.begin(), args.end());
    c.Dir = project.path();
    std::vector<std::string> env;
    for (const auto& [k, v] : sam.Env()) env.push_back(k + "=" + *v);
    env.insert(env.end(), extra.begin(), extra.end());
    c.Env = utils::MergeEnv(utils::Environ(), env);
    c.Stdin = utils::ChildInput::Text(std::move(input));
    out.clear();
    err.clear();
    c.Stdout = utils::ChildOutput::Capture(&out);
    c.Stderr = utils::ChildOutput::Capture(&err);
    // Path lookup happens in this process: put the fake first here too.
    c.Path = sam.BinDir() + "/sam";
    return c.Run();
  }
  testsupport::FakeSam sam;
  testsupport::TempDir project;
  std::string out, err;
};

TEST_F(FakeSamTest, VersionFromTheEnvironment) {
  ASSERT_TRUE(run({"--version"}, {"FAKE_SAM_VERSION=1.13.2"}).ok());
  EXPECT_EQ(out, "SAM CLI, version 1.13.2\n");
  ASSERT_TRUE(run({"--version"}).ok());
  EXPECT_EQ(out, "SAM CLI, version 1.53.0\n");
}

TEST_F(FakeSamTest, BuildWritesTheBuiltTemplateAndRecordsTheRun) {
  project.Write("src/app.yaml", "Resources: {}\n");
  project.Write(".corbelix/build/stale", "old");
  project.Write("extra/Api/template.yaml", "nested\n");
  ASSERT_TRUE(run({"build", "--template", "src/app.yaml", "--build-dir", ".corbelix/build", "--base-dir", "src"},
                  {"SAM_CLI_TELEMETRY=0", "FAKE_SAM_BUILD_FROM=" + project.path() + "/extra", "ODD=a\nb c"},
                  "input text")
                  .ok())
      << err;
  EXPECT_EQ(project.Read(".corbelix/build/template.yaml"), "Resources: {}\n");
  EXPECT_EQ(project.Read(".corbelix/build/Api/template.yaml"), "nested\n");
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/.corbelix/build/stale"));

  ASSERT_FALSE(run({"build"}).ok());  // no template.yaml in the project
  EXPECT_EQ(err, "Error: Template file not found at template.yaml\n");
  project.Write("template.yaml", "T: 1\n");
  ASSERT_TRUE(run({"build"}).ok());
  EXPECT_EQ(project.Read(".aws-sam/build/template.yaml"), "T: 1\n");

  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"build", "--template", "src/app.yaml", "--build-dir",
                                                    ".corbelix/build", "--base-dir", "src"}));
  EXPECT_EQ(runs[0].cwd, std::filesystem::canonical(project.path()).string());
  EXPECT_EQ(runs[0].env.at("SAM_CLI_TELEMETRY"), "0");
  EXPECT_EQ(runs[0].env.at("ODD"), "a\nb c");
  EXPECT_EQ(runs[0].stdinText, "input text");
  EXPECT_EQ(runs[0].status, 0);
  EXPECT_EQ(runs[1].status, 1);
  EXPECT_FALSE(runs[0].envVars.has_value());
}

TEST_F(FakeSamTest, PackageWritesThePackagedTemplate) {
  project.Write(".aws-sam/build/template.yaml", "built\n");
  project.Write("packaged.yaml", "packaged\n");
  ASSERT_TRUE(run({"package", "--region", "us-east-1", "--s3-bucket", "b", "--output-template-file",
                   ".aws-sam/build/packaged-template.yaml"})
                  .ok());
  EXPECT_EQ(project.Read(".aws-sam/build/packaged-template.yaml"), "built\n");
  ASSERT_TRUE(run({"package", "--template-file", ".aws-sam/build/template.yaml", "--output-template-file=out.yaml"},
                  {"FAKE_SAM_PACKAGED_TEMPLATE=" + project.path() + "/packaged.yaml"})
                  .ok());
  EXPECT_EQ(project.Read("out.yaml"), "packaged\n");
  ASSERT_TRUE(run({"package"}).ok());
  EXPECT_EQ(out, "built\n");
}

// The artefact mode: built code and nested builds by logical ID, then S3
// addresses by MD5 (no upload without a loopback endpoint).
TEST_F(FakeSamTest, ArtifactModeLaysOutBuildsAndPackagesLikeTheTool) {
  project.Write("t.yaml",
                "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n"
                "  Api:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: api/t.yaml\n"
                "  Out:\n    Type: AWS::SNS::Topic\n    Properties:\n      TopicName: !Ref AWS::StackName\n");
  project.Write("src/a.js", "1\n");
  project.Write("api/t.yaml", "Resources:\n  In:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                              "      CodeUri: code\n");
  project.Write("code/b.js", "2\n");  // nested code resolves against the base directory
  const std::vector<std::string> mode = {"FAKE_SAM_ARTIFACTS=1", "AWS_ENDPOINT_URL=", "AWS_ENDPOINT_URL_S3="};
  ASSERT_TRUE(run({"build", "--template", "t.yaml", "--base-dir", "."}, mode).ok()) << err;
  EXPECT_EQ(project.Read(".aws-sam/build/Fn/a.js"), "1\n");
  EXPECT_EQ(project.Read(".aws-sam/build/Api/In/b.js"), "2\n");
  std::string built = project.Read(".aws-sam/build/template.yaml");
  EXPECT_NE(built.find("CodeUri: Fn\n"), std::string::npos) << built;
  EXPECT_NE(built.find("Location: Api/template.yaml\n"), std::string::npos) << built;
  EXPECT_NE(built.find("Ref: AWS::StackName"), std::string::npos) << built;
  EXPECT_NE(project.Read(".aws-sam/build/Api/template.yaml").find("CodeUri: In\n"), std::string::npos);

  ASSERT_TRUE(run({"package", "--region", "eu-west-1", "--s3-bucket", "b", "--s3-prefix", "p", "--kms-key-id", "k",
                   "--output-template-file", ".aws-sam/build/packaged-template.yaml"},
                  mode)
                  .ok())
      << err;
  std::string packaged = project.Read(".aws-sam/build/packaged-template.yaml");
  EXPECT_NE(packaged.find("CodeUri: s3://b/p/"), std::string::npos) << packaged;
  EXPECT_NE(packaged.find("Location: https://s3.eu-west-1.amazonaws.com/b/p/"), std::string::npos) << packaged;
  // Equal code, equal names: a second package gives the same template.
  ASSERT_TRUE(run({"package", "--region", "eu-west-1", "--s3-bucket", "b", "--s3-prefix", "p"}, mode).ok());
  EXPECT_EQ(out, packaged);
}

// As the tool: code without --base-dir resolves from the folder of the
// template that names it, a nested one's own; with it, from the base
// directory, nested templates' code too. A prebuilt archive is not built:
// it resolves from the template's folder, base directory or not, and is
// uploaded as it is; one that is not there fails the package.
TEST_F(FakeSamTest, ArtifactModeFollowsTheToolsPathRules) {
  const std::string emptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  project.Write("t.yaml",
                "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: dist/fn.zip\n"
                "  Kid:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: kid/t.yaml\n");
  project.Write("kid/t.yaml", "Resources:\n  In:\n    Type: AWS::Serverless::Function\n    Properties: {}\n"
                              "  Zip:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: z.zip\n");
  project.Write("kid/in.js", "1\n");
  project.Write("kid/z.zip", emptyZip);
  project.Write("dist/fn.zip", emptyZip);
  const std::vector<std::string> mode = {"FAKE_SAM_ARTIFACTS=1", "AWS_ENDPOINT_URL=", "AWS_ENDPOINT_URL_S3="};
  namespace fs = std::filesystem;
  for (const std::vector<std::string>& base : {std::vector<std::string>{}, {"--base-dir", "."}}) {
    std::vector<std::string> args = {"build", "--template", "t.yaml"};
    args.insert(args.end(), base.begin(), base.end());
    ASSERT_TRUE(run(args, mode).ok()) << err;
    // The nested folder's code, or the whole base directory's.
    EXPECT_EQ(project.Read(base.empty() ? ".aws-sam/build/Kid/In/in.js" : ".aws-sam/build/Kid/In/kid/in.js"), "1\n");
    EXPECT_FALSE(fs::exists(project.path() + "/.aws-sam/build/Fn"));
    EXPECT_NE(project.Read(".aws-sam/build/template.yaml").find("CodeUri: ../../dist/fn.zip\n"), std::string::npos);
    EXPECT_NE(project.Read(".aws-sam/build/Kid/template.yaml").find("CodeUri: ../../../kid/z.zip\n"),
              std::string::npos);
  }
  ASSERT_TRUE(run({"package", "--region", "eu-west-1", "--s3-bucket", "b"}, mode).ok()) << err;
  const std::string zipKey = platform::Hex(platform::Md5(emptyZip));
  EXPECT_NE(out.find("CodeUri: s3://b/" + zipKey + "\n"), std::string::npos) << out;

  fs::remove(project.path() + "/dist/fn.zip");
  ASSERT_FALSE(run({"package", "--s3-bucket", "b"}, mode).ok());
  EXPECT_EQ(err, "Error: Unable to upload artifact ../../dist/fn.zip referenced by CodeUri parameter of Fn resource.\n"
                 "Parameter CodeUri of resource Fn refers to a file or folder that does not exist " +
                     fs::weakly_canonical(project.path()).string() + "/dist/fn.zip\n");
}

// As the tool: the samconfig.toml in the folder of the template given (the
// working directory without one), or the --config-file named from there.
TEST_F(FakeSamTest, ReadsTheSamconfigBesideTheGivenTemplate) {
  project.Write("samconfig.toml", "version = 0.1\n[default.package.parameters]\nresolve_s3 = true\n");
  project.Write("template.yaml", "Resources: {}\n");
  project.Write("sub/t.yaml", "Resources: {}\n");
  const std::string both = "Error: Cannot use both --resolve-s3 and --s3-bucket parameters\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: succeeds
  } cases[] = {
      {{"package", "--s3-bucket", "b"}, both},
      {{"package", "--template-file", "template.yaml", "--s3-bucket", "b"}, both},
      {{"package", "--template-file", "sub/t.yaml", "--s3-bucket", "b"}, ""},
      {{"package", "--template-file", "sub/t.yaml", "--config-file", "../samconfig.toml", "--s3-bucket", "b"}, both},
      {{"package", "--config-env", "prod", "--s3-bucket", "b"}, ""},
      {{"build", "--template", "sub/t.yaml", "--config-file", "none.toml"},
       "Error: Config file none.toml does not exist or could not be read!\n"},
  };
  for (const auto& c : cases) {
    platform::Status st = run(c.args);
    EXPECT_EQ(st.ok(), c.err.empty()) << c.args.at(2);
    EXPECT_EQ(err, c.err) << c.args.at(2);
  }
}

TEST_F(FakeSamTest, LocalInvokeKeepsTheEnvVarsFileAndCanFail) {
  project.Write("t.yaml", "x\n");
  std::string envVars = project.Write("vars.json", R"({"Fn":{"AWS_REGION":"eu-west-1"}})");
  platform::Status st = run({"local", "invoke", "-t", "t.yaml", "--env-vars", envVars, "--event", "-", "Fn"},
                            {"FAKE_SAM_STDERR=Invoking\rStill\r\nDone\r\n", "FAKE_SAM_STDOUT={\"ok\":true}",
                             "FAKE_SAM_FAIL=4", "FAKE_SAM_FAIL_ON=invoke start-api"},
                            "{\"event\":1}");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "exit status 4");
  EXPECT_EQ(err, "Invoking\rStill\r\nDone\r\n");
  EXPECT_EQ(out, "{\"ok\":true}");
  // The failure applies only to the commands named.
  EXPECT_TRUE(run({"--version"}, {"FAKE_SAM_FAIL=4", "FAKE_SAM_FAIL_ON=invoke"}).ok());
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].envVars, R"({"Fn":{"AWS_REGION":"eu-west-1"}})");
  EXPECT_EQ(runs[0].stdinText, "{\"event\":1}");
  EXPECT_EQ(runs[0].status, 4);
}

TEST_F(FakeSamTest, StartApiServesUntilTerminated) {
  project.Write("t.yaml", "x\n");
  utils::Cmd c(sam.BinDir() + "/sam", {"sam", "local", "start-api", "-t", "t.yaml", "--port", "3999"});
  c.Dir = project.path();
  std::vector<std::string> env;
  for (const auto& [k, v] : sam.Env()) env.push_back(k + "=" + *v);
  c.Env = utils::MergeEnv(utils::Environ(), env);
  std::mutex mu;
  std::string text;
  c.Stderr = utils::ChildOutput::To([&](std::string_view s) {
    std::lock_guard<std::mutex> lock(mu);
    text.append(s);
  });
  ASSERT_TRUE(c.Start().ok());
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (text.find("Running on") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(c.Signal(SIGTERM).ok());
  platform::Status st = c.Wait();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "signal: terminated");
  EXPECT_EQ(text, "Running on http://127.0.0.1:3999\n");
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].signal, "TERM");
  EXPECT_FALSE(runs[0].status.has_value());
}

TEST_F(FakeSamTest, SleepsOnRequest) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run({"--version"}, {"FAKE_SAM_SLEEP=0.3"}).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
