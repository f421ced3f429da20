// sam build of a SAM project, with the sam tool's own nesting or with one
// build per template.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "buildutils/template_io.h"
#include "buildV2/build.h"
#include "buildV2/tool_process.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_version.h"
#include "buildutils/code_mirror.h"
#include "fatal/fatal.h"
#include "utils/semver.h"
#include "yaml/nested.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

namespace fs = std::filesystem;

void samBuild(std::vector<std::string> args, const StageInfo& info) {
  if (info.ParallelBuild) {
    std::string version = buildutils::GetSamVersion();
    debug(info, "Sam Version = " + version);
    if (utils::SemverAtLeast(version, "v1.9.0")) {
      debug(info, "Enabling parallel builds");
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

// The build directory lies in the work folder: a code location that holds
// it would be copied into itself.
void keepWorkFolderOut(buildutils::CodeMirrors& mirrors, const std::string& copy, const std::string& baseDir,
                       bool nestedToo) {
  platform::Status kept = buildutils::KeepWorkFolderOutOfCode(mirrors, copy, baseDir, nestedToo);
  if (!kept.ok())
    buildError("Failed to keep the work folder out of the functions' code", "Build", kept.error().message, "");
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

bool relativeLocation(const std::string& v) {
  return !v.empty() && v[0] != '/' && v.find("://") == std::string::npos;
}

std::string firstComponent(const std::string& v) { return v.substr(0, v.find('/')); }

// The changes a nested template's built form needs at its new place.
struct BuiltTemplateMove {
  // The build directory's name when it lay one level below the template's
  // new directory: the nested locations' ways up are one step shorter.
  std::string upFrom;
  // The directory, beside the template, that its artefacts went into, and
  // their names.
  std::string artefactDir;
  std::set<std::string> artefacts;
};

void rewriteBuiltTemplate(const std::string& path, const BuiltTemplateMove& move) {
  if (move.upFrom.empty() && move.artefactDir.empty()) return;
  auto doc = buildutils::LoadTemplate(path);
  if (!doc) handleBuildError(doc.error().message, "Failed to load built template '%s'", path);
  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources) handleBuildError(resources.error().message, "Failed to load built template '%s'", path);
  if (!*resources) return;
  bool changed = false;
  for (auto& [id, resource] : **resources) {
    auto type = yaml::GetMapString(resource, "Type");
    if (!type) continue;
    auto properties = yaml::GetMapMapping(resource, "Properties");
    if (!properties || !*properties) continue;
    auto text = [&](const char* key) -> yaml::Document* {
      if (!key) return nullptr;
      auto it = (*properties)->find(key);
      if (it == (*properties)->end() || !it->second.IsString() || !relativeLocation(std::string(it->second.AsString())))
        return nullptr;
      return &it->second;
    };
    if (yaml::Document* v = move.upFrom.empty() ? nullptr : text(buildutils::NestedLocationKey(*type))) {
      *v = yaml::Document(joinPath(move.upFrom, v->AsString()));
      changed = true;
    }
    yaml::Document* v = text(buildutils::CodeLocationKey(*type));
    if (v && move.artefacts.count(firstComponent(std::string(v->AsString())))) {
      if (!move.artefactDir.empty()) {
        *v = yaml::Document(joinPath(move.artefactDir, v->AsString()));
        changed = true;
      }
    } else if (v && !move.upFrom.empty()) {
      // Code sam did not build (a layer without a build method) stays
      // where it is, named from the build directory.
      *v = yaml::Document(joinPath(move.upFrom, v->AsString()));
      changed = true;
    }
  }
  if (changed) buildutils::WriteTemplate(*doc, path);
}

// A nested template's build takes its place in the work directory, so that
// the parent's build finds the child already built: the built template
// replaces the copy, and the built artefacts (one directory per resource)
// go beside it. What they displace, the copy included, goes into the
// directory's save directory. Several templates of one directory share it;
// when a template's artefacts would land on names that another template's
// build holds, they go into a directory of their own beside it
// (<name>.build) and the built template names them there.
class NestedPlacement {
 public:
  void place(const std::string& templatePath, const std::string& copy, const std::string& templateBuild) {
    const std::string dir = pathDir(templatePath);
    const std::string copyDir = inWorkDir(dir);
    const std::string saveDir = joinPath(workDir, dir + ".sav");
    std::error_code ec;
    if (savedDirs_.insert(dir).second) {
      fs::remove_all(saveDir, ec);
      if (ec) buildError("Failed to remove save template dir", "Build", fsError("remove", saveDir, "", ec), "");
    }
    fs::create_directories(saveDir, ec);
    if (ec) buildError("Failed to save template dir", "Build", fsError("mkdir", saveDir, "", ec), "");
    displace(copy, saveDir);

    BuiltTemplateMove move;
    if (dir == ".") move.upFrom = pathBase(templateBuild);
    for (const fs::directory_entry& e : fs::directory_iterator(templateBuild, ec)) {
      std::error_code kind;
      if (e.is_directory(kind)) move.artefacts.insert(e.path().filename().string());
    }
    if (ec) buildError("Failed to rename build dir", "Build", fsError("open", templateBuild, "", ec), "");

    std::string target = copyDir;
    for (const std::string& name : move.artefacts)
      if (claimed(joinPath(copyDir, name))) move.artefactDir = pathBase(templatePath) + ".build";
    if (!move.artefactDir.empty()) {
      target = joinPath(copyDir, move.artefactDir);
      if (claimed(target))
        buildError("Failed to rename build dir", "Build",
                   platform::Sprintf("mkdir %s: the build of another template is there", target), "");
      displace(target, saveDir);
      fs::create_directories(target, ec);
      if (ec) buildError("Failed to rename build dir", "Build", fsError("mkdir", target, "", ec), "");
    }
    for (const std::string& name : move.artefacts) {
      const std::string from = joinPath(templateBuild, name);
      const std::string to = joinPath(target, name);
      displace(to, saveDir);
      fs::rename(from, to, ec);
      if (ec) buildError("Failed to rename build dir", "Build", fsError("rename", from, to, ec), "");
      placed_.insert(to);
    }

    const std::string built = joinPath(templateBuild, "template.yaml");
    fs::rename(built, copy, ec);
    if (ec) buildError("Failed to rename built template", "Build", fsError("rename", built, copy, ec), "");
    placed_.insert(copy);
    rewriteBuiltTemplate(copy, move);
    fs::remove_all(templateBuild, ec);  // sam's own records; the next build empties it anyway
  }

 private:
  // Path is, or holds, what this run has put in place.
  bool claimed(const std::string& path) const {
    for (const std::string& p : placed_)
      if (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/'))
        return true;
    return false;
  }

  // Moves path, when it exists, into the save directory.
  static void displace(const std::string& path, const std::string& saveDir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    const std::string saved = joinPath(saveDir, pathBase(path));
    fs::remove_all(saved, ec);
    fs::rename(path, saved, ec);
    if (ec) buildError("Failed to save template dir", "Build", fsError("rename", path, saved, ec), "");
  }

  std::set<std::string> savedDirs_;
  std::set<std::string> placed_;
};

}  // namespace

void buildSamUsingSamNested(const StageInfo& info) {
  bool buildOnlyRun = info.BuildForLocalInvokeOrStartApi;
  std::string tmpl = buildOnlyRun ? info.TemplatePath : inWorkDir(info.TemplatePath);
  std::vector<std::string> args{"build",       "--template", tmpl, "--region", info.Region,
                                "--build-dir", std::string(buildDir)};
  // A build-only run builds a local-run copy in the work folder, whose code
  // sam takes from the copy's directory.
  buildutils::CodeMirrors mirrors;
  if (!buildOnlyRun) {
    args.push_back("--base-dir");
    args.push_back(pathDir(info.TemplatePath));
    keepWorkFolderOut(mirrors, tmpl, pathDir(info.TemplatePath), true);
  } else {
    keepWorkFolderOut(mirrors, tmpl, "", true);
  }
  samBuild(std::move(args), info);
}

void buildSamUsingCorbelixNested(const StageInfo& info) {
  std::set<std::string> processed;
  NestedPlacement placement;
  buildutils::CodeMirrors mirrors;
  auto st = yaml::ForEachNestedStack(
      info.TemplatePath, false, [&](const std::string& resourcePath, const std::string& templatePath) {
        if (!processed.insert(templatePath).second) return;
        std::string dir = pathDir(templatePath);
        bool root = resourcePath == "/";
        std::string buildName = root || dir == "." ? "build" : "build-" + dir;
        std::string templateBuild = joinPath(workDir, buildName);
        std::string copy = inWorkDir(templatePath);
        keepWorkFolderOut(mirrors, copy, dir, false);

        samBuild({"build", "--template", copy, "--region", info.Region, "--base-dir", dir, "--build-dir",
                  templateBuild},
                 info);
        if (!root) placement.place(templatePath, copy, templateBuild);
      });
  if (!st.ok()) handleBuildError(st.error().message, "");
}

}  // namespace buildV2
