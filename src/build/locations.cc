// Relative artefact locations of a template copied into the work
// directory, rebased so that they still lead to the project's files.
#include "buildutils/for_each.h"
#include "build/update_template.h"
#include "buildutils/rebase_location.h"
#include "buildutils/rules_internal.h"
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

// Rebases the text under key when it is a relative location.
void rebase(yaml::Map& properties, const std::string& key, const std::string& prefix, const std::string& d) {
  buildutils::RebaseLocation(properties, key, [&](const std::string& location) {
    return platform::CleanPath(prefix + "/" + d + "/" + location);
  });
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
  const std::string fromCopy = prefixFromWorkCopy(d);
  const std::string fromRoot = prefixFromRootTemplateDir(rootTemplateDir);
  const bool nestedBySam = useSamNested && !isTopLevel;

  if (nestedBySam) {
    if (auto globals = yaml::Get(tmpl, "Globals.Function"); globals && globals->IsMap())
      rebase(globals->AsMap(), "CodeUri", fromRoot, d);
  }

  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) updateTemplateError(run, resources.error().message, "Failed to find resources in template");
  if (!*resources) return;
  for (const auto& entry : **resources) {
    const std::string& logicalID = entry.first;
    if (buildutils::IsForEach(logicalID)) continue;
    const yaml::Document& body = entry.second;
    auto resource = yaml::GetMapMapping(*resources, logicalID);
    if (!resource || !*resource)
      updateTemplateError(run, resource ? std::nullopt : std::optional<std::string>(resource.error().message),
                          "Failed to get resource '%s'", logicalID);
    const std::string type = yaml::GetMapString(*resource, "Type").value();
    auto properties = [&]() -> yaml::Map* {
      auto p = yaml::GetMapMapping(*resource, "Properties");
      if (!p) updateTemplateError(run, p.error().message, "Failed to get '%s' Properties", logicalID);
      return p->get();
    };

    // sam resolves these from the template's own directory, the copy's.
    if (const auto& keys = buildutils::TemplateFolderLocations(type); !keys.empty()) {
      if (yaml::Map* p = properties())
        for (const std::string& key : keys) rebase(*p, key, fromCopy, d);
    } else if (type == "AWS::Serverless::LayerVersion") {
      auto buildMethod = yaml::Get(body, "Metadata.BuildMethod");
      bool built = buildMethod && !buildMethod->IsNull();
      if (!built) {
        if (yaml::Map* p = properties()) rebase(*p, "ContentUri", fromCopy, d);
      } else if (useSamNested) {
        if (yaml::Map* p = properties()) rebase(*p, "ContentUri", fromRoot, d);
      }
    } else if (type == "AWS::Serverless::Function" || type == "Custom::CorbelixEdgeFunction") {
      if (nestedBySam) {
        if (yaml::Map* p = properties()) rebase(*p, "CodeUri", fromRoot, d);
      }
    }
  }
  buildutils::ForEachInclude(tmpl, [&](yaml::Map& parameters) { rebase(parameters, "Location", fromCopy, d); });
}

}  // namespace build
