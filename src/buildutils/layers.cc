// Layer references: a {Ref: parameter} in a Layers list becomes the layer
// ARN that the Parameter Store holds under the parameter's default.
#include "buildutils/for_each.h"
#include "aws/ssm.h"
#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"
#include "yaml/paths.h"

namespace buildutils {

using rules::fail;

platform::Result<std::string> fetchParameterByName(const yaml::Document& tmpl, const std::string& name,
                                                   const aws::Session& session) {
  using R = platform::Result<std::string>;
  auto parameters = yaml::GetMapMapping(tmpl, "Parameters");
  if (!parameters) return parameters.error();
  if (!*parameters) return R::Fail(platform::Sprintf("no parameter '%s'", name));
  auto parameter = yaml::GetMapMapping(*parameters, name);
  if (!parameter) return parameter.error();
  if (!*parameter) return R::Fail(platform::Sprintf("no parameter '%s'", name));
  auto def = parameterDefault(*parameter);
  if (!def) return def.error();
  if (!*def || (*def)->empty()) return R::Fail(platform::Sprintf("parameter '%s' has no default", name));
  aws::SSM ssm(session);
  auto reply = ssm.GetParameter({**def, true});
  if (!reply) return reply.error();
  return reply->parameter.Value;
}

void substituteLayers(const yaml::Document& tmpl, const yaml::Document& layers, const aws::Session* session) {
  if (!session || !layers.IsList()) return;
  for (auto& entry : layers.AsList()) {
    if (!entry.IsMap()) continue;
    auto ref = entry.AsMap().find("Ref");
    if (ref == entry.AsMap().end() || !ref->second.IsString()) continue;
    auto arn = fetchParameterByName(tmpl, std::string(ref->second.AsString()), *session);
    // A failed lookup, or one without a value, leaves the reference.
    if (arn && !arn->empty()) entry = yaml::Document(*arn);
  }
}

void substituteLayerArnParameters(const yaml::Document& tmpl, const aws::Session* session,
                                  const RulesPolicy& policy) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) fail(policy, "Failed to find 'Resources' in template", resources.error().message);
  if (auto globals = yaml::Get(tmpl, "$.Globals.Function.Layers"); globals) substituteLayers(tmpl, *globals, session);
  if (!*resources) return;
  for (const auto& [logicalID, resource] : **resources) {
    if (IsForEach(logicalID)) continue;
    auto type = yaml::GetMapStringExists(resource, "Type");
    if (!type) fail(policy, platform::Sprintf("Failed to get Type for '%s'", logicalID), type.error().message);
    if (type->value_or("") != "AWS::Serverless::Function") continue;
    auto properties = yaml::GetMapMapping(resource, "Properties");
    if (!properties)
      fail(policy, platform::Sprintf("No properties for function '%s'", logicalID), properties.error().message);
    if (!*properties) continue;
    auto layers = yaml::Get(yaml::Document(*properties), "Layers");
    if (layers) substituteLayers(tmpl, *layers, session);
  }
}

}  // namespace buildutils
