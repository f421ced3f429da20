// Integration layers: for each integration the service offers, the layer,
// environment variables, wrapper handler and policies that match a
// serverless function's runtime.
#include "buildutils/for_each.h"
#include "buildutils/function_globals.h"
#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"
#include "yaml/json_value.h"
#include "yaml/paths.h"

namespace buildutils {

namespace {

using corbelixApi::Json;
using rules::fail;
using rules::print;

[[noreturn]] void resourceFail(const RulesPolicy& policy, const std::string& message,
                               const std::optional<std::string>& err) {
  if (policy.integrationFail) policy.integrationFail(message, err);
  fail(policy, message, err);
}

[[noreturn]] void badSettings(const RulesPolicy& policy, const std::string& provider, const std::string& key,
                              const std::string& what) {
  fail(policy, platform::Sprintf("Unexpected settings of integration '%s' for runtime '%s'", provider, key), what);
}

// An optional text entry: set when present and not empty.
std::optional<std::string> optionalText(const Json& m, const char* key, const RulesPolicy& policy,
                                        const std::string& provider, const std::string& runtimeKey) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) badSettings(policy, provider, runtimeKey, platform::Sprintf("'%s' is not text", key));
  std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  return v;
}

// The first runtime-prefix key whose lower-case form begins the runtime.
const Json* matchingSettings(const std::map<std::string, Json>& provider, const std::string& runtime,
                             std::string& matchedKey) {
  for (const auto& [key, settings] : provider) {
    if (key == "token") continue;
    std::string lower = key;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (rules::hasPrefix(runtime, lower)) {
      matchedKey = key;
      return &settings;
    }
  }
  return nullptr;
}

// The live Environment.Variables map of the function; an empty Environment
// or Variables becomes a map.
yaml::MapRef variablesOf(const yaml::MapRef& properties, const std::string& logicalID, const RulesPolicy& policy) {
  auto env = properties->find("Environment");
  if (env != properties->end() && env->second.IsNull()) env->second = yaml::Document::NewMap();
  if (env != properties->end() && env->second.IsMap()) {
    auto vars = env->second.AsMap().find("Variables");
    if (vars != env->second.AsMap().end() && vars->second.IsNull()) vars->second = yaml::Document::NewMap();
  }
  auto variables = yaml::CreateMapPath(properties, "Environment.Variables");
  if (!variables)
    fail(policy, platform::Sprintf("Failed to set environment variables of function '%s'", logicalID),
         variables.error().message);
  return *variables;
}

void applyProvider(const yaml::Document& tmpl, const std::string& name, const std::map<std::string, Json>& provider,
                   const Json& settings, const std::string& runtimeKey, const std::string& logicalID,
                   const yaml::MapRef& properties, const RulesPolicy& policy) {
  if (!settings.is_object()) badSettings(policy, name, runtimeKey, "the settings are not a map");
  auto arn = settings.find("layerVersionArn");
  if (arn == settings.end() || !arn->is_string()) badSettings(policy, name, runtimeKey, "'layerVersionArn' is not text");
  const std::string layer = arn->get<std::string>();
  // The integration has nothing for this runtime.
  if (layer.empty()) return;
  if (!properties) resourceFail(policy, platform::Sprintf("No properties for function '%s'", logicalID), std::nullopt);

  print(platform::Sprintf("Adding %s integration layer to %s\n", name, logicalID));
  print(platform::Sprintf("Adding layer %s\n", layer));
  auto layers = properties->find("Layers");
  if (layers == properties->end() || layers->second.IsNull())
    (*properties)["Layers"] = yaml::List{yaml::Document(layer)};
  else if (layers->second.IsList())
    layers->second.AsList().emplace_back(layer);
  else
    resourceFail(policy, platform::Sprintf("Function %s.Properties.Layers is not of expected type (array)\n", logicalID),
                 std::nullopt);

  if (auto envVars = settings.find("envVars"); envVars != settings.end() && !envVars->is_null()) {
    if (!envVars->is_object()) badSettings(policy, name, runtimeKey, "'envVars' is not a map");
    yaml::MapRef variables = variablesOf(properties, logicalID, policy);
    if (auto v = optionalText(*envVars, "handler", policy, name, runtimeKey)) {
      std::string handler = FunctionText(tmpl, properties, "Handler");
      print(platform::Sprintf("Setting environment variable '%s' to '%s'\n", *v, handler));
      yaml::SetMapString(*variables, *v, handler);
    }
    if (auto v = optionalText(*envVars, "stack", policy, name, runtimeKey)) {
      print(platform::Sprintf("Setting environment variable '%s' to AWS CFN stack name\n", *v));
      yaml::SetMapInterface(*variables, *v, yaml::Map{{"Ref", "AWS::StackName"}});
    }
    if (auto v = optionalText(*envVars, "token", policy, name, runtimeKey)) {
      auto token = provider.find("token");
      if (token == provider.end() || !token->second.is_string())
        fail(policy, platform::Sprintf("Integration '%s' has no token", name));
      // The token's value is never printed.
      yaml::SetMapString(*variables, *v, token->second.get<std::string>());
    }
    if (auto v = optionalText(*envVars, "enabled", policy, name, runtimeKey)) {
      print(platform::Sprintf("Setting environment variable '%s' to 'true'\n", *v));
      yaml::SetMapString(*variables, *v, "true");
    }
  }

  if (auto handler = optionalText(settings, "handler", policy, name, runtimeKey)) {
    print(platform::Sprintf("Setting Handler property to %s\n", *handler));
    yaml::SetMapString(*properties, "Handler", *handler);
  }

  if (auto permissions = settings.find("permissions"); permissions != settings.end() && !permissions->is_null()) {
    if (!permissions->is_array()) badSettings(policy, name, runtimeKey, "'permissions' is not a list");
    yaml::Document entries = yaml::FromJSON(*permissions);
    auto policies = yaml::ConcatenateToArrayPath(properties, "Policies", entries.AsList(), true);
    if (!policies)
      fail(policy, platform::Sprintf("Failed to add policies of integration '%s' to '%s'", name, logicalID),
           policies.error().message);
  }
}

}  // namespace

bool addIntegrations(const yaml::Document& tmpl, const corbelixApi::IntegrationLayersInfo* layers,
                     const RulesPolicy& policy) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources)
    resourceFail(policy,
                 policy.secondPipelineTexts ? "Failed to find resources in template"
                                            : "Failed to find 'Resources' in template",
                 resources.error().message);
  bool imageFunction = false;
  if (!*resources) return imageFunction;
  for (const auto& [logicalID, resource] : **resources) {
    if (IsForEach(logicalID)) continue;
    auto type = yaml::GetMapStringExists(resource, "Type");
    if (!type)
      resourceFail(policy, platform::Sprintf("Failed to get Type for '%s'", logicalID), type.error().message);
    if (type->value_or("") != "AWS::Serverless::Function") continue;
    auto properties = yaml::GetMapMapping(resource, "Properties");
    if (!properties)
      resourceFail(policy, platform::Sprintf("No properties for function '%s'", logicalID),
                   properties.error().message);
    if (*properties) {
      auto image = properties->get()->find("ImageUri");
      if (image != properties->get()->end() && !image->second.IsNull()) imageFunction = true;
    }
    if (!layers) continue;
    // The runtime may come from Globals, as sam takes it.
    const std::string runtime = FunctionText(tmpl, *properties, "Runtime");
    for (const auto& [name, provider] : *layers) {
      std::string key;
      const Json* settings = matchingSettings(provider, runtime, key);
      if (!settings) continue;
      applyProvider(tmpl, name, provider, *settings, key, logicalID.str(), *properties, policy);
    }
  }
  return imageFunction;
}

}  // namespace buildutils
