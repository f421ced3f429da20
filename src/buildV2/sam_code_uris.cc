// Rebasing the code locations of a template copy on the root template's
// directory, for sam builds that nest the stacks themselves.
#include "buildutils/for_each.h"
#include <algorithm>

#include "buildV2/setup.h"
#include "buildV2/work_dir.h"
#include "buildutils/template_io.h"
#include "platform/path.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

bool isS3(std::string_view v) { return v.substr(0, 5) == "s3://"; }

// ".." once per component of the root template's directory.
std::string upwardPrefix(std::string_view rootDir) {
  if (rootDir == ".") return ".";
  std::string prefix = "..";
  for (size_t n = std::count(rootDir.begin(), rootDir.end(), '/'); n > 0; --n) prefix += "/..";
  return prefix;
}

// The project-relative directory of a copy in the work directory.
std::string copyDir(std::string_view copyPath) {
  std::string prefix = std::string(workDir) + "/";
  if (copyPath.substr(0, prefix.size()) == prefix) copyPath.remove_prefix(prefix.size());
  return pathDir(copyPath);
}

void rebaseText(const yaml::MapRef& m, std::string_view key, std::string_view rootDir, std::string_view dir) {
  if (!m) return;
  auto it = m->find(std::string(key));
  // A location in S3 names no place in the project.
  if (it == m->end() || !it->second.IsString() || isS3(it->second.AsString())) return;
  it->second = rebasedLocation(rootDir, dir, it->second.AsString());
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

void updateSamCodeUris(const std::string& templatePath, const StageInfo& info) {
  auto doc = buildutils::LoadTemplate(templatePath);
  if (!doc) handleSetupError(doc.error().message, "Failed to load template: %s", templatePath);
  std::string rootDir = pathDir(info.TemplatePath);
  std::string dir = copyDir(templatePath);

  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources) handleSetupError(resources.error().message, "Failed to find 'Resources' in template");

  if (!info.IsTopLevel) {
    auto globals = yaml::GetMapMapping(*doc, "Globals");
    if (globals && *globals) {
      auto function = yaml::GetMapMapping(*globals, "Function");
      if (function) rebaseText(*function, "CodeUri", rootDir, dir);
    }
  }

  if (*resources) {
    for (const auto& [id, value] : **resources) {
      if (buildutils::IsForEach(id)) continue;
      auto resource = yaml::GetMapMapping(*resources, id);
      if (!resource) handleSetupError(resource.error().message, "Failed to get resource '%s'", id);
      if (!*resource) continue;
      auto type = yaml::GetMapString(*resource, "Type");
      std::string t = type ? *type : "";

      if ((t == "AWS::Serverless::Function" || t == "Custom::CorbelixEdgeFunction") && !info.IsTopLevel) {
        auto properties = yaml::GetMapMapping(*resource, "Properties");
        if (!properties) handleSetupError(properties.error().message, "Failed to get '%s' Properties", id);
        rebaseText(*properties, "CodeUri", rootDir, dir);
      } else if (t == "AWS::Serverless::LayerVersion") {
        auto metadata = yaml::GetMapMapping(*resource, "Metadata");
        if (!metadata || !*metadata) continue;
        auto method = (*metadata)->find("BuildMethod");
        if (method == (*metadata)->end() || method->second.IsNull()) continue;
        auto properties = yaml::GetMapMapping(*resource, "Properties");
        if (!properties) handleSetupError(properties.error().message, "Failed to get '%s' Properties", id);
        rebaseText(*properties, "ContentUri", rootDir, dir);
      }
    }
  }

  buildutils::WriteTemplate(*doc, templatePath);
}

}  // namespace buildV2
