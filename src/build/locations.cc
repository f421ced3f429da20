// Relative artefact locations of a template copied into the work
// directory, rebased so that they still lead to the project's files.
#include "build/update_template.h"
#include "buildutils/rebase_location.h"
#include "platform/path.h"
#include "yaml/paths.h"

namespace build {

namespace {

size_t components(const std::string& path) {
  std::string clean = platform::CleanPath(path);
  size_t n = 1;
  for (char c : clean) n += c == '/';
  return n;
}

std::string upLevels(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? "/.." : "..";
  return out;
}

}  // namespace

std::string prefixFromWorkCopy(const std::string& d) { return buildutils::WorkCopyPrefix(d); }

std::string prefixFromRootTemplateDir(const std::string& rootTemplateDir) {
  if (rootTemplateDir == ".") return ".";
  return upLevels(components(rootTemplateDir));
}

void updateSamResourcesLocations(const BuildRun& run, const yaml::Document& tmpl, const std::string& templateDir,
                                 const std::string& rootTemplateDir, bool useSamNested, bool isTopLevel) {
  const std::string& d = templateDir;
  const std::string fromRoot = prefixFromRootTemplateDir(rootTemplateDir);

  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) updateTemplateError(run, resources.error().message, "Failed to find resources in template");
  buildutils::SamLocationRebase rebase;
  // sam resolves these from the template's own directory, the copy's.
  rebase.fromFolder = [&](const std::string& v) { return buildutils::FromWorkCopy(d, v); };
  // sam builds the code of the whole tree from the base directory, the top
  // template's.
  if (useSamNested)
    rebase.fromBase = [&](const std::string& v) { return platform::CleanPath(fromRoot + "/" + d + "/" + v); };
  rebase.layersOnly = isTopLevel;
  rebase.fail = [&run](const std::string& message, const std::string& cause) {
    updateTemplateError(run, cause, "%s", message);
  };
  buildutils::RebaseSamLocations(tmpl, rebase);
}

}  // namespace build
