// Relative artefact locations of a built template, rebased so that they
// still lead to the project's files from the build output.
#include <filesystem>

#include "buildV2/template_stages.h"
#include "buildV2/work_dir.h"
#include "buildutils/code_mirror.h"
#include "buildutils/for_each.h"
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
  auto rebase = [&](yaml::Map& m, const std::string& key) {
    buildutils::RebaseLocation(m, key, [&](const std::string& v) { return projectLocation(d, v); });
  };
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) updateTemplateError(resources.error().message, "Failed to find 'Resources' in template");
  if (*resources) {
    for (const auto& [logicalID, body] : **resources) {
      if (buildutils::IsForEach(logicalID)) continue;
      auto resource = yaml::GetMapMapping(*resources, logicalID);
      if (!resource || !*resource)
        updateTemplateError(resource ? std::nullopt : std::optional<std::string>(resource.error().message),
                            "Failed to get resource '%s'", logicalID);
      const std::string type = yaml::GetMapString(*resource, "Type").value();
      const std::vector<std::string>* keys = &buildutils::TemplateFolderLocations(type);
      static const std::vector<std::string> content = {"ContentUri"};
      if (type == "AWS::Serverless::LayerVersion") {
        auto buildMethod = yaml::Get(body, "Metadata.BuildMethod");
        if (buildMethod && !buildMethod->IsNull()) continue;
        keys = &content;
      }
      if (keys->empty()) continue;
      auto p = yaml::GetMapMapping(*resource, "Properties");
      if (!p) updateTemplateError(p.error().message, "Failed to get '%s' Properties", logicalID);
      if (*p)
        for (const std::string& key : *keys) rebase(**p, key);
    }
  }
  buildutils::ForEachInclude(tmpl, [&](yaml::Map& parameters) { rebase(parameters, "Location"); });
}

}  // namespace buildV2
