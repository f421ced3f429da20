#include "buildutils/rebase_location.h"

#include <algorithm>
#include <map>

#include "platform/path.h"
#include "yaml/paths.h"

namespace buildutils {

namespace {

const std::vector<std::string> appSyncLocations = {"RequestMappingTemplateS3Location",
                                                   "ResponseMappingTemplateS3Location", "CodeS3Location"};

const std::map<std::string, std::vector<std::string>>& templateFolderTable() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"AWS::Serverless::Api", {"DefinitionUri"}},
      {"AWS::Serverless::HttpApi", {"DefinitionUri"}},
      {"AWS::Serverless::StateMachine", {"DefinitionUri"}},
      {"AWS::AppSync::GraphQLSchema", {"DefinitionS3Location"}},
      {"AWS::AppSync::Resolver", appSyncLocations},
      {"AWS::AppSync::FunctionConfiguration", appSyncLocations},
      {"AWS::ApiGateway::RestApi", {"BodyS3Location"}},
      {"AWS::ApiGatewayV2::Api", {"BodyS3Location"}},
      {"AWS::StepFunctions::StateMachine", {"DefinitionS3Location"}},
  };
  return table;
}

void forEachInclude(const yaml::Document& v, const std::function<void(yaml::Map&)>& fn) {
  if (v.IsMap()) {
    const yaml::Map& m = v.AsMap();
    auto transform = m.find("Fn::Transform");
    if (transform != m.end() && transform->second.IsMap()) {
      const yaml::Map& t = transform->second.AsMap();
      auto name = t.find("Name");
      auto params = t.find("Parameters");
      if (name != t.end() && name->second.IsString() && name->second.AsString() == "AWS::Include" &&
          params != t.end() && params->second.IsMap())
        fn(params->second.AsMap());
    }
    for (const auto& [key, child] : m) forEachInclude(child, fn);
  } else if (v.IsList()) {
    for (const yaml::Document& child : v.AsList()) forEachInclude(child, fn);
  }
}

}  // namespace

void RebaseLocation(yaml::Map& properties, const std::string& key,
                    const std::function<std::string(const std::string&)>& rebased) {
  auto it = properties.find(key);
  if (it == properties.end() || !it->second.IsString()) return;
  const std::string location = it->second.AsString();
  if (location.empty() || location[0] == '/' || location.rfind("s3://", 0) == 0) return;
  it->second = yaml::Document(rebased(location));
}

const std::vector<std::string>& TemplateFolderLocations(const std::string& type) {
  static const std::vector<std::string> none;
  auto it = templateFolderTable().find(type);
  return it == templateFolderTable().end() ? none : it->second;
}

void ForEachInclude(const yaml::Document& tmpl, const std::function<void(yaml::Map&)>& fn) { forEachInclude(tmpl, fn); }

std::string WorkCopyPrefix(const std::string& d) {
  std::string clean = platform::CleanPath(d);
  std::string out = "..";
  if (clean != ".")
    for (size_t i = 0, n = 1 + std::count(clean.begin(), clean.end(), '/'); i < n; ++i) out += "/..";
  return out;
}

std::string FromWorkCopy(const std::string& d, const std::string& v) {
  return platform::CleanPath(WorkCopyPrefix(d) + "/" + d + "/" + v);
}

bool RebaseTemplateFolderLocations(const yaml::Document& tmpl, const std::string& d, bool layersToo) {
  bool changed = false;
  auto rebase = [&](yaml::Map& m, const std::string& key) {
    RebaseLocation(m, key, [&](const std::string& v) {
      changed = true;
      return FromWorkCopy(d, v);
    });
  };
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (resources && *resources) {
    for (const auto& [id, resource] : **resources) {
      auto type = yaml::GetMapString(resource, "Type");
      auto props = yaml::GetMapMapping(resource, "Properties");
      if (!type || !props || !*props) continue;
      for (const std::string& key : TemplateFolderLocations(*type)) rebase(**props, key);
      if (layersToo && *type == "AWS::Serverless::LayerVersion") {
        auto method = yaml::Get(resource, "Metadata.BuildMethod");
        if (!method || method->IsNull()) rebase(**props, "ContentUri");
      }
    }
  }
  ForEachInclude(tmpl, [&](yaml::Map& params) { rebase(params, "Location"); });
  return changed;
}

}  // namespace buildutils
