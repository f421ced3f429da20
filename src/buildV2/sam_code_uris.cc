// The locations of a SAM template's copy in the work folder, rebased so
// that sam, reading the copy, finds what the user's template names.
#include <algorithm>

#include "buildV2/setup.h"
#include "buildV2/work_dir.h"
#include "buildutils/rebase_location.h"
#include "buildutils/template_io.h"
#include "platform/path.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

// ".." once per component of the root template's directory.
std::string upwardPrefix(std::string_view rootDir) {
  if (rootDir == ".") return ".";
  std::string prefix = "..";
  for (size_t n = std::count(rootDir.begin(), rootDir.end(), '/'); n > 0; --n) prefix += "/..";
  return prefix;
}

}  // namespace

std::string rebasedLocation(std::string_view rootDir, std::string_view templateDir, std::string_view v) {
  std::string joined = upwardPrefix(rootDir);
  joined += '/';
  joined += templateDir;
  joined += '/';
  joined += v;
  return platform::CleanPath(joined);
}

void rebaseCopyLocations(const std::string& copy, const std::string& templatePath, const StageInfo& info) {
  // A copy that does not load is reported by the walk, which reads it next.
  auto doc = yaml::LoadTemplate(copy);
  if (!doc) return;
  const std::string dir = pathDir(templatePath);
  const std::string rootDir = pathDir(info.TemplatePath);
  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources) handleSetupError(resources.error().message, "Failed to find 'Resources' in template");
  buildutils::SamLocationRebase rebase;
  rebase.fromFolder = [&](const std::string& v) { return buildutils::FromWorkCopy(dir, v); };
  // The sam tool's nesting builds the code of the whole tree from the base
  // directory, the root template's.
  if (info.UseSamNested) rebase.fromBase = [&](const std::string& v) { return rebasedLocation(rootDir, dir, v); };
  rebase.layersOnly = info.IsTopLevel;
  rebase.fail = [](const std::string& message, const std::string& cause) { handleSetupError(cause, "%s", message); };
  // A copy without such locations stays byte for byte.
  if (buildutils::RebaseSamLocations(*doc, rebase)) buildutils::WriteTemplate(*doc, copy);
}

}  // namespace buildV2
