// Shared by the stage action tests: running an action in a forked child in a
// project directory, and the npm tools that scripts/setup installs.
#pragma once

#include "build_paths.h"
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "fork_runner.h"

namespace buildV2test {

inline std::string testdata(const std::string& name) { return std::string(BUILDV2_TESTDATA_DIR) + "/" + name; }

// The tree of cdk, aws-cdk-lib and serverless that scripts/setup installs.
inline std::string toolsDir() { return std::string(CORBELIX_NPM_DIR) + "/../tools"; }
inline std::string toolsBin() { return toolsDir() + "/node_modules/.bin"; }
inline bool toolsInstalled() {
  return std::filesystem::exists(toolsBin() + "/cdk") && std::filesystem::exists(toolsBin() + "/sls");
}

inline buildV2::StageInfo stageInfo(const std::string& framework, const std::string& templatePath) {
  buildV2::StageInfo info;
  info.OrgID = "org1";
  info.StackName = "app";
  info.EnvironmentName = "prod";
  info.TemplatePath = templatePath;
  info.Framework = framework;
  info.Region = "eu-west-1";
  info.StartTime = "2026-12-16T05:00:00Z";
  info.S3BucketName = "assets-bucket";
  return info;
}

// The child's own network namespace (we are root here), so that no tool
// reaches past this machine whatever it tries; where that is refused the
// tools' own offline settings still hold.
inline void isolateNetwork() { (void)::unshare(CLONE_NEWNET); }

// Runs fn with info as the runner's record in a child whose working
// directory is the project.
inline testsupport::RunResult inProject(const std::string& project, const buildV2::StageInfo& info,
                                        const std::function<void(buildV2::StageInfo&)>& fn,
                                        std::map<std::string, std::optional<std::string>> env = {}) {
  testsupport::ForkOptions o;
  o.cwd = project;
  o.env = std::move(env);
  o.timeoutSeconds = 180;
  return testsupport::RunForked(
      [&] {
        isolateNetwork();
        buildV2::StageInfo record = info;
        fn(record);
        return 0;
      },
      o);
}

// The manifest.json of a cloud assembly with one stack at its top, as cdk
// synth writes it: the template <stack>.template.json beside it and, with
// assets, the asset manifest <stack>.assets.json.
inline std::string cdkManifest(const std::string& stack, bool assets = false) {
  std::string manifest = R"({"version": "55.0.0", "artifacts": {)";
  if (assets)
    manifest += "\"" + stack + R"(.assets": {"type": "cdk:asset-manifest", "properties": {"file": ")" + stack +
                R"(.assets.json"}}, )";
  manifest += "\"" + stack + R"(": {"type": "aws:cloudformation:stack", "properties": {"templateFile": ")" + stack +
              R"(.template.json"}, "displayName": ")" + stack + "\"";
  if (assets) manifest += R"(, "dependencies": [")" + stack + R"(.assets"])";
  return manifest + "}}}";
}

// Offline settings of npm, cdk and sls, with npm's global prefix, cache
// and logs where the test says.
inline std::map<std::string, std::optional<std::string>> toolEnv(const std::string& home) {
  return {
      {"HOME", home},
      {"NODE_PATH", toolsDir() + "/node_modules"},
      {"CDK_DISABLE_CLI_TELEMETRY", "true"},
      {"SLS_TELEMETRY_DISABLED", "1"},
      {"SLS_NOTIFICATIONS_MODE", "off"},
      {"npm_config_offline", "true"},
      {"npm_config_cache", toolsDir() + "/cache"},
      {"npm_config_logs_dir", home + "/npm-logs"},
      {"npm_config_prefix", home + "/npm-global"},
      {"npm_config_update_notifier", "false"},
      {"npm_config_audit", "false"},
      {"npm_config_fund", "false"},
  };
}

}  // namespace buildV2test
