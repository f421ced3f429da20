// The tools of the CDK and Serverless Framework builds, installed with npm
// when they are not on the executable search path.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "buildV2/setup.h"
#include "buildV2/tool_process.h"
#include "buildV2/work_dir.h"
#include "fatal/fatal.h"

namespace buildV2 {

namespace {

void makeWorkDir() {
  std::error_code ec;  // a missing work directory fails the later stages
  std::filesystem::create_directories(std::string(workDir), ec);
}

void npm(const std::vector<std::string>& args, const char* failure) {
  utils::Cmd cmd = utils::execWrapper->Command("npm", args);
  cmd.Stdout = utils::ChildOutput::Inherit();
  ToolResult r = runTool(cmd);
  if (!r.status.ok()) buildError(failure, "SETUP", r.status.error().message, r.stderrText);
}

void say(const char* line) { fatal::Fprintf(stdout, "%s\n", line); }

// The major version the builds are made with: later ones need a licence
// and fetch a binary of their own on first use.
const char* const serverlessPackage = "serverless@3";

}  // namespace

void installCDK() {
  makeWorkDir();
  if (utils::LookPath("cdk").ok()) {
    say("aws-cdk cli found");
    return;
  }
  say("aws-cdk was not found in $PATH, installing...");
  npm({"install", "-g", "aws-cdk"}, "Failed to install aws-cdk");
  say("aws-cdk installed");
}

void installSLS() {
  makeWorkDir();
  // The Build stage runs it as sls.
  if (utils::LookPath("sls").ok()) {
    say("serverless cli found");
  } else {
    fatal::Fprintf(stdout, "serverless cli was not found in $PATH, installing %s...\n", serverlessPackage);
    npm({"install", "-g", serverlessPackage}, "Failed to install serverless cli");
    say("serverless cli installed");
  }

  struct stat st;
  if (::stat("package.json", &st) != 0 && errno == ENOENT) {
    say("No package.json found, skipping installing dependencies");
    return;
  }
  say("Installing dependencies...");
  npm({"install"}, "Failed to install dependencies");
  say("dependencies installed");
}

}  // namespace buildV2
