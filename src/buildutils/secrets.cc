// Secrets namespaces of an ephemeral deployment: policies and namespace
// variables point back at the environment's own secrets, and secrets the
// stack creates are named under the environment.
#include "buildutils/for_each.h"
#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"
#include "yaml/paths.h"

namespace buildutils {

namespace {

using rules::fail;

// The value at a dotted path below the resource; none when absent.
std::optional<yaml::Document> lookup(const yaml::Document& resource, std::string_view path) {
  auto v = yaml::Get(resource, path);
  if (!v || v->IsNull()) return std::nullopt;
  return *v;
}

void substituteAt(const yaml::Document& resource, std::string_view path, std::string_view to) {
  if (auto v = lookup(resource, path)) substituteInValues(*v, secretsNamespacePlaceholder, to);
}

// A function's namespace variable must be {Fn::Sub: text}; only the exact
// placeholder is replaced.
void strictNamespaceVariable(const yaml::Document& owner, std::string_view variablesPath, const std::string& ns,
                             const RulesPolicy& policy) {
  auto variables = lookup(owner, variablesPath);
  if (!variables || !variables->IsMap()) return;
  auto it = variables->AsMap().find("SECRETS_NAMESPACE");
  if (it == variables->AsMap().end()) return;
  auto sub = yaml::GetMapStringExists(it->second, "Fn::Sub");
  if (!sub) fail(policy, "Failed to get Fn::Sub of SECRETS_NAMESPACE", sub.error().message);
  if (*sub == secretsNamespacePlaceholder) it->second.AsMap()["Fn::Sub"] = yaml::Document(ns);
}

void containerNamespaces(const yaml::Document& resource, const std::string& ns) {
  auto definitions = lookup(resource, "Properties.ContainerDefinitions");
  if (!definitions || !definitions->IsList()) return;
  for (const auto& definition : definitions->AsList()) {
    if (!definition.IsMap()) continue;
    auto env = definition.AsMap().find("Environment");
    if (env == definition.AsMap().end() || !env->second.IsList()) continue;
    for (const auto& variable : env->second.AsList()) {
      if (!variable.IsMap()) continue;
      auto name = variable.AsMap().find("Name");
      if (name != variable.AsMap().end() && name->second.IsString() && name->second.AsString() == "SECRETS_NAMESPACE")
        substituteInValues(variable, secretsNamespacePlaceholder, ns);
    }
  }
}

// A text that holds no placeholder is left as it is, so it keeps the form it
// was written in.
void substituteInValue(yaml::Document& v, std::string_view from, std::string_view to) {
  if (!v.IsString()) return substituteInValues(v, from, to);
  std::string replaced = rules::replaceAll(std::string(v.AsString()), from, to);
  if (replaced != v.AsString()) v = yaml::Document(std::move(replaced));
}

}  // namespace

void substituteInValues(const yaml::Document& value, std::string_view from, std::string_view to) {
  if (value.IsMap()) {
    for (auto& [key, v] : value.AsMap()) substituteInValue(v, from, to);
  } else if (value.IsList()) {
    for (auto& v : value.AsList()) substituteInValue(v, from, to);
  }
}

void updateSamSecrets(const yaml::Document& tmpl, const RulesContext& ctx, const RulesPolicy& policy) {
  if (ctx.EphemeralID.empty()) return;
  const std::string tag = tagEscape(ctx.EnvironmentName);
  const std::string ns = platform::Sprintf("/%s/", tag);
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) fail(policy, "Failed to find resources in template", resources.error().message);
  // The Globals' variables reach every function that sets none of its own.
  if (auto globals = lookup(tmpl, "Globals.Function"); globals && globals->IsMap()) {
    if (policy.strictSecretsNamespace)
      strictNamespaceVariable(*globals, "Environment.Variables", ns, policy);
    else
      substituteAt(*globals, "Environment.Variables.SECRETS_NAMESPACE", ns);
  }
  if (!*resources) return;
  for (const auto& [logicalID, resource] : **resources) {
    if (IsForEach(logicalID)) continue;
    auto type = yaml::GetMapStringExists(resource, "Type");
    if (!type) fail(policy, platform::Sprintf("Failed to get Type for '%s'", logicalID), type.error().message);
    const std::string t = type->value_or("");
    if (t == "AWS::IAM::Role") {
      substituteAt(resource, "Properties.Policies", ns);
    } else if (t == "AWS::Lambda::Function" || t == "AWS::Serverless::Function") {
      if (policy.strictSecretsNamespace)
        strictNamespaceVariable(resource, "Properties.Environment.Variables", ns, policy);
      else
        substituteAt(resource, "Properties.Environment.Variables.SECRETS_NAMESPACE", ns);
      substituteAt(resource, "Properties.Policies", ns);
    } else if (t == "AWS::ECS::TaskDefinition") {
      containerNamespaces(resource, ns);
    } else if (t == "AWS::SecretsManager::Secret") {
      substituteAt(resource, "Properties.Name", platform::Sprintf("/%s/${EnvironmentTagName}/", tag));
    }
  }
}

}  // namespace buildutils
