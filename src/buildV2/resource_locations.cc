// Relative artefact locations of a built template, rebased so that they
// still lead to the project's files from the build output.
#include <filesystem>

#include "buildV2/template_stages.h"
#include "buildV2/work_dir.h"
#include "buildutils/code_mirror.h"
#include "buildutils/rebase_location.h"
#include "platform/path.h"
#include "yaml/paths.h"

namespace buildV2 {

namespace {

bool inside(const std::string& path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

}  // namespace

std::string projectLocation(const std::string& d, std::string v) {
  for (char& c : v)
    if (c == '\\') c = '/';
  const std::string at = joinPath(d, v);
  if (!inside(at, workDir) || inside(at, buildutils::mirrorsDir)) return v;
  std::string project = at == workDir ? "." : at.substr(workDir.size() + 1);
  return platform::CleanPath(std::filesystem::path(project).lexically_relative(d).string());
}

// sam resolves these locations from the template it builds, a copy in the
// work folder, and rewrites them to lead from its build output; the
// Setup stage's copies lead to the project already, build-only runs' copies
// do not.
void updateResourcesLocations(const yaml::Document& tmpl, const std::string& d, const StageInfo&) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) updateTemplateError(resources.error().message, "Failed to find 'Resources' in template");
  buildutils::SamLocationRebase rebase;
  rebase.fromFolder = [&](const std::string& v) { return projectLocation(d, v); };
  rebase.fail = [](const std::string& message, const std::string& cause) {
    updateTemplateError(cause, "%s", message);
  };
  buildutils::RebaseSamLocations(tmpl, rebase);
}

}  // namespace buildV2
