#include "buildutils/rebase_location.h"

#include <algorithm>
#include <map>

#include "buildutils/for_each.h"
#include "platform/format.h"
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
  const std::string location(it->second.AsString());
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

bool PrebuiltArchive(const std::string& location) {
  constexpr std::string_view suffix = ".zip";
  return location.size() >= suffix.size() && location.compare(location.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool CodeLocationFunction(const yaml::MapRef& properties, const yaml::MapRef& globalFunction) {
  if (!properties) return false;
  for (const char* key : {"ImageUri", "InlineCode"})
    if (properties->count(key) || (globalFunction && globalFunction->count(key))) return false;
  auto packageType = yaml::GetMapString(properties, "PackageType");
  return !packageType || *packageType != "Image";
}

bool RebaseSamLocations(const yaml::Document& tmpl, const SamLocationRebase& rebase) {
  bool changed = false;
  using Rebase = std::function<std::string(const std::string&)>;
  auto apply = [&](yaml::Map& m, const std::string& key, const Rebase& fn) {
    if (!fn) return;
    RebaseLocation(m, key, [&](const std::string& v) {
      changed = true;
      return fn(v);
    });
  };
  // Code is built from the base directory unless it is a prebuilt archive.
  auto code = [&](yaml::Map& m, const std::string& key, bool built, bool function) {
    auto it = m.find(key);
    if (it == m.end() || !it->second.IsString()) return;
    if (built && !PrebuiltArchive(std::string(it->second.AsString()))) {
      if (!function || !rebase.layersOnly) apply(m, key, rebase.fromBase);
    } else if (rebase.unbuiltCode) {
      apply(m, key, rebase.fromFolder);
    }
  };

  yaml::MapRef globalFunction;
  if (auto globals = yaml::GetMapMapping(tmpl, "Globals"); globals && *globals) {
    if (auto function = yaml::GetMapMapping(*globals, "Function"); function && *function) {
      globalFunction = *function;
      code(*globalFunction, "CodeUri", true, true);
    }
  }
  const bool globalCode = globalFunction && globalFunction->count("CodeUri");
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (resources && *resources) {
    for (const auto& [id, body] : **resources) {
      if (IsForEach(id)) continue;
      auto resource = yaml::GetMapMapping(*resources, id);
      if (!resource && rebase.fail)
        rebase.fail(platform::Sprintf("Failed to get resource '%s'", id), resource.error().message);
      if (!resource || !*resource) continue;
      auto type = yaml::GetMapString(*resource, "Type");
      if (!type) continue;
      const bool located = !TemplateFolderLocations(*type).empty() || *type == "AWS::Serverless::Function" ||
                           *type == "Custom::CorbelixEdgeFunction" || *type == "AWS::Serverless::LayerVersion";
      if (!located) continue;
      auto props = yaml::GetMapMapping(*resource, "Properties");
      if (!props && rebase.fail)
        rebase.fail(platform::Sprintf("Failed to get '%s' Properties", id), props.error().message);
      if (!props || !*props) continue;
      for (const std::string& key : TemplateFolderLocations(*type)) apply(**props, key, rebase.fromFolder);
      if (*type == "AWS::Serverless::Function" || *type == "Custom::CorbelixEdgeFunction") {
        if (rebase.fromBase && !rebase.layersOnly && *type == "AWS::Serverless::Function" && !(*props)->count("CodeUri") && !globalCode &&
            CodeLocationFunction(*props, globalFunction)) {
          (**props)["CodeUri"] = yaml::Document(rebase.fromBase("."));
          changed = true;
          continue;
        }
        code(**props, "CodeUri", true, true);
      } else if (*type == "AWS::Serverless::LayerVersion") {
        auto method = yaml::Get(body, "Metadata.BuildMethod");
        code(**props, "ContentUri", method && !method->IsNull(), false);
      }
    }
  }
  ForEachInclude(tmpl, [&](yaml::Map& params) { apply(params, "Location", rebase.fromFolder); });
  return changed;
}

bool RebaseTemplateFolderLocations(const yaml::Document& tmpl, const std::string& d, bool unbuiltCode) {
  SamLocationRebase rebase;
  rebase.fromFolder = [&d](const std::string& v) { return FromWorkCopy(d, v); };
  rebase.unbuiltCode = unbuiltCode;
  return RebaseSamLocations(tmpl, rebase);
}

}  // namespace buildutils
