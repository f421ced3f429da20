// Relative artefact locations of a built template, rebased so that they
// still lead to the project's files from the build output.
#include "cmd/buildV2/template_stages.h"
#include "cmd/buildV2/work_dir.h"
#include "cmd/buildutils/code_mirror.h"
#include "cmd/buildutils/rebase_location.h"
#include "platform/path.h"
#include "yaml/paths.h"

namespace buildV2 {

namespace {

void rebaseMappingLocation(yaml::Map& properties, const std::string& key, const std::string& d, bool isTopLevel) {
  buildutils::RebaseLocation(properties, key, [&](std::string v) {
    for (char& c : v)
      if (c == '\\') c = '/';
    if (isTopLevel) v = joinPath("..", v);
    return joinPath(upPrefix(d, v), v);
  });
}

}  // namespace

std::string upPrefix(const std::string& d, const std::string& x) {
  if (d == ".") return ".";
  long k = 1;
  for (char c : platform::CleanPath(d)) k += c == '/';
  size_t start = 0;
  while (start <= x.size()) {
    size_t slash = x.find('/', start);
    if (slash == std::string::npos) slash = x.size();
    if (x.compare(start, slash - start, "..") == 0 && slash - start == 2) --k;
    start = slash + 1;
  }
  if (k <= 0) return ".";
  std::string out;
  for (long i = 0; i < k; ++i) out += i ? "/.." : "..";
  return out;
}

void updateResourcesLocations(const yaml::Document& tmpl, const std::string& d, const StageInfo& info) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) updateTemplateError(resources.error().message, "Failed to find 'Resources' in template");
  if (!*resources) return;
  for (const auto& [logicalID, body] : **resources) {
    auto resource = yaml::GetMapMapping(*resources, logicalID);
    if (!resource || !*resource)
      updateTemplateError(resource ? std::nullopt : std::optional<std::string>(resource.error().message),
                          "Failed to get resource '%s'", logicalID);
    const std::string type = yaml::GetMapString(*resource, "Type").value();
    auto properties = [&]() -> yaml::Map* {
      auto p = yaml::GetMapMapping(*resource, "Properties");
      if (!p) updateTemplateError(p.error().message, "Failed to get '%s' Properties", logicalID);
      return p->get();
    };

    if (type == "AWS::AppSync::Resolver" || type == "AWS::AppSync::FunctionConfiguration") {
      if (yaml::Map* p = properties()) {
        rebaseMappingLocation(*p, "RequestMappingTemplateS3Location", d, info.IsTopLevel);
        rebaseMappingLocation(*p, "ResponseMappingTemplateS3Location", d, info.IsTopLevel);
      }
    } else if (type == "AWS::AppSync::GraphQLSchema") {
      if (yaml::Map* p = properties()) rebaseMappingLocation(*p, "DefinitionS3Location", d, info.IsTopLevel);
    } else if (type == "AWS::Serverless::LayerVersion") {
      auto buildMethod = yaml::Get(body, "Metadata.BuildMethod");
      if (buildMethod && !buildMethod->IsNull()) continue;
      // A location of a mirror (code that holds the work folder) was
      // written from the build output already.
      if (yaml::Map* p = properties())
        buildutils::RebaseLocation(*p, "ContentUri", [&](const std::string& uri) {
          if (joinPath(d, uri).rfind(std::string(buildutils::mirrorsDir) + "/", 0) == 0) return uri;
          return joinPath(upPrefix(d, uri), uri);
        });
    } else if (type == "AWS::Serverless::StateMachine") {
      if (yaml::Map* p = properties()) {
        buildutils::RebaseLocation(*p, "DefinitionUri", [&](std::string s) {
          if (s.rfind("../", 0) == 0) s = s.substr(3);
          const std::string x = info.IsTopLevel ? pathDir(info.TemplatePath) : ".";
          return joinPath(upPrefix(d, x), s);
        });
      }
    }
  }
}

}  // namespace buildV2
