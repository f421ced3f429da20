// sam build of a SAM project, with the sam tool's own nesting or with one
// build per template.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "cmd/buildV2/build.h"
#include "cmd/buildV2/tool_process.h"
#include "cmd/buildV2/work_dir.h"
#include "fatal/fatal.h"
#include "utils/build_support.h"
#include "utils/semver.h"
#include "yaml/nested.h"

namespace buildV2 {

namespace {

namespace fs = std::filesystem;

void samBuild(std::vector<std::string> args, const StageInfo& info) {
  if (info.ParallelBuild) {
    std::string version = utils::GetSamVersion();
    debug("Sam Version = " + version);
    if (utils::SemverAtLeast(version, "v1.9.0")) {
      debug("Enabling parallel builds");
      args.push_back("--parallel");
    }
  }
  if (info.UseContainer) args.push_back("--use-container");

  utils::Cmd cmd = utils::execWrapper->Command("sam", args);
  std::vector<std::string> env = utils::Environ();
  if (std::getenv("SAM_CLI_TELEMETRY") == nullptr) env.push_back("SAM_CLI_TELEMETRY=0");
  cmd.Env = std::move(env);
  cmd.Stdout = utils::ChildOutput::Inherit();

  fatal::Fprintf(stdout, "%s\n", commandLine(cmd));
  fatal::Fprintf(stdout, "Building Functions...\n");
  ToolResult r = runTool(cmd);
  if (!r.status.ok()) buildError("sam build failed", "Build", r.status.error().message, r.stderrText);
}

std::string inWorkDir(const std::string& projectPath) {
  auto p = workPath(projectPath);
  if (!p) handleBuildError(p.error().message, "Failed to find the copy of '%s'", projectPath);
  return *p;
}

// "rename a b: <cause>", for the failure message.
std::string fsError(const char* op, const std::string& a, const std::string& b, const std::error_code& ec) {
  return platform::Sprintf("%s %s%s%s: %s", op, a, b.empty() ? "" : " ", b, ec.message());
}

}  // namespace

void buildSamUsingSamNested(const StageInfo& info) {
  bool buildOnlyRun = info.BuildForLocalInvokeOrStartApi;
  std::string tmpl = buildOnlyRun ? info.TemplatePath : inWorkDir(info.TemplatePath);
  std::vector<std::string> args{"build",       "--template", tmpl, "--region", info.Region,
                                "--build-dir", std::string(buildDir)};
  if (!buildOnlyRun) {
    args.push_back("--base-dir");
    args.push_back(pathDir(info.TemplatePath));
  }
  samBuild(std::move(args), info);
}

void buildSamUsingCorbelixNested(const StageInfo& info) {
  std::set<std::string> processed;
  auto st = yaml::ForEachNestedStack(
      info.TemplatePath, false, [&](const std::string& resourcePath, const std::string& templatePath) {
        if (!processed.insert(templatePath).second) return;
        std::string dir = pathDir(templatePath);
        bool root = resourcePath == "/";
        std::string buildName = root || dir == "." ? "build" : "build-" + dir;
        std::string templateBuild = joinPath(workDir, buildName);
        std::string copy = inWorkDir(templatePath);
        std::string copyDir = inWorkDir(dir);

        samBuild({"build", "--template", copy, "--region", info.Region, "--base-dir", dir, "--build-dir",
                  templateBuild},
                 info);
        if (root) return;

        // The template's directory in the work directory becomes its build,
        // so that the parent's build finds the child already built.
        std::string saveDir = joinPath(workDir, dir + ".sav");
        std::error_code ec;
        fs::remove_all(saveDir, ec);
        if (ec) buildError("Failed to remove save template dir", "Build", fsError("remove", saveDir, "", ec), "");
        fs::rename(copyDir, saveDir, ec);
        if (ec) buildError("Failed to save template dir", "Build", fsError("rename", copyDir, saveDir, ec), "");
        fs::rename(templateBuild, copyDir, ec);
        if (ec) buildError("Failed to rename build dir", "Build", fsError("rename", templateBuild, copyDir, ec), "");
        std::string built = joinPath(copyDir, "template.yaml");
        fs::rename(built, copy, ec);
        if (ec) buildError("Failed to rename built template", "Build", fsError("rename", built, copy, ec), "");
      });
  if (!st.ok()) handleBuildError(st.error().message, "");
}

}  // namespace buildV2
