// Parameter defaults fitted to the deployment: Parameter Store paths, tag
// texts, the deployment's number and time, network and image lookups, and
// the source revision.
#include <cstdlib>

#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"
#include "platform/format.h"
#include "utils/times.h"
#include "yaml/paths.h"

namespace buildutils {

namespace {

using rules::debug;
using rules::fail;
using rules::hasPrefix;
using rules::replaceAll;

constexpr std::string_view oldStylePrefix = "/Corbelix/Environments";
constexpr std::string_view environmentSegment = "/<EnvironmentName>/";
constexpr std::string_view oldStyleConfigSegment = "<CorbelixEnvId>/Config";
constexpr std::string_view environmentIdPlaceholder = "<CorbelixEnvId>";
constexpr std::string_view environmentNamePlaceholder = "<EnvironmentName>";

std::optional<std::string> envValue(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string ssmDefault(std::string d, const RulesContext& ctx, const RulesPolicy& policy) {
  const std::string envId = std::to_string(ctx.EnvironmentID);
  const std::string envTag = tagEscape(ctx.EnvironmentName);
  debug(policy, platform::Sprintf("Evaluating parameter default of '%s'", d));
  if (ctx.UseParamPrefix) {
    debug(policy, "Old-style environment...");
    if (!hasPrefix(d, oldStylePrefix) && d.find(environmentSegment) != std::string::npos) {
      debug(policy, "Parameter needs to be updated for old-style environment");
      d = replaceAll(std::string(oldStylePrefix) + d, environmentSegment, "/" + envId + "/Config/");
      debug(policy, platform::Sprintf("Updated parameter default = %s", d));
    }
  } else {
    debug(policy, "New-style environment...");
    if (hasPrefix(d, oldStylePrefix)) {
      debug(policy, "Parameter needs to be updated for new-style environment");
      d = d.substr(oldStylePrefix.size());
      debug(policy, d);
      d = replaceAll(d, oldStyleConfigSegment, envTag);
      debug(policy, platform::Sprintf("Updated parameter default = %s", d));
    }
  }
  d = replaceAll(d, environmentIdPlaceholder, envId);
  return replaceAll(d, environmentNamePlaceholder, envTag);
}

// The source the deployment was built from; none when nothing is known.
std::optional<std::string> sourceLocation() {
  if (auto url = envValue("CODECOMMIT_URL"); url && !url->empty()) return url;
  auto bucket = envValue("S3_BUCKET");
  if (!bucket || bucket->empty()) return std::nullopt;
  return platform::Sprintf("s3://%s/%s", *bucket, envValue("S3_KEY").value_or(""));
}

// The default a parameter of this name gets; none for other names, and for
// SourceLocation when nothing is known of the source.
std::optional<std::string> wellKnownDefault(const std::string& name, const RulesContext& ctx,
                                            const RulesPolicy& policy) {
  const std::string& tagName =
      !ctx.EphemeralID.empty() ? ctx.EphemeralID : ctx.EnvironmentName;
  if (name == "StackTagName" || name == "CorbelixStackTagName") return tagEscape(ctx.StackName);
  if (name == "EnvironmentTagName" || name == "CorbelixEnvironmentTagName") return tagEscape(tagName);
  if (name == "EnvironmentAPIGatewayStageName" || name == "CorbelixEnvironmentAPIGatewayStageName") {
    std::string stage = tagName;
    re2::RE2::GlobalReplace(&stage, *invalidAPIStageCharactersRE, "_");
    return stage;
  }
  if (name == "DeploymentNamespace" || name == "CorbelixDeploymentNamespace") return std::to_string(ctx.DeploymentID);
  if (name == "DeploymentTimestamp" || name == "CorbelixDeploymentTimestamp") {
    auto millis = deploymentTimestamp(ctx.StartTime);
    if (!millis)
      fail(policy, platform::Sprintf("Failed to parse deployment timestamp '%s'", ctx.StartTime),
           millis.error().message);
    return *millis;
  }
  if (name == "DefaultVPCId") return getDefaultVPC(ctx, policy).first;
  if (name == "DefaultVPCSubnets") return getDefaultVPC(ctx, policy).second;
  if (name == "AmazonLinux2ImageId") return getAmazonLinux2Image(ctx, policy);
  if (name == "SourceVersion") return envValue("GIT_REF").value_or("");
  if (name == "SourceLocation") return sourceLocation();
  return std::nullopt;
}

bool isWellKnown(const std::string& name) {
  static const char* const names[] = {"StackTagName",
                                      "CorbelixStackTagName",
                                      "EnvironmentTagName",
                                      "CorbelixEnvironmentTagName",
                                      "EnvironmentAPIGatewayStageName",
                                      "CorbelixEnvironmentAPIGatewayStageName",
                                      "DeploymentNamespace",
                                      "CorbelixDeploymentNamespace",
                                      "DeploymentTimestamp",
                                      "CorbelixDeploymentTimestamp",
                                      "DefaultVPCId",
                                      "DefaultVPCSubnets",
                                      "AmazonLinux2ImageId",
                                      "SourceVersion",
                                      "SourceLocation"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

platform::Result<std::optional<std::string>> parameterDefault(const yaml::MapRef& parameter) {
  using R = platform::Result<std::optional<std::string>>;
  if (!parameter) return std::optional<std::string>();
  auto it = parameter->find("Default");
  if (it == parameter->end() || it->second.IsNull()) return std::optional<std::string>();
  const yaml::Document& d = it->second;
  if (d.IsString()) return std::optional<std::string>(d.AsString());
  if (d.IsInt()) return std::optional<std::string>(std::to_string(d.AsInt()));
  if (d.IsUint()) return std::optional<std::string>(std::to_string(d.AsUint()));
  if (d.IsFloat()) return std::optional<std::string>(platform::FormatFloat(d.AsFloat()));
  if (d.IsBool()) return std::optional<std::string>(d.AsBool() ? "true" : "false");
  return R::Fail("not a string");
}

platform::Result<std::string> deploymentTimestamp(const std::string& startTime) {
  auto t = utils::ParseRFC3339(startTime);
  if (!t) return t.error();
  // Milliseconds, cut off towards zero.
  int64_t millis = t->seconds * 1000 + t->nanoseconds / 1000000;
  if (t->seconds < 0 && t->nanoseconds % 1000000 != 0) millis += 1;
  return std::to_string(millis);
}

void updateSamParameters(const yaml::Document& tmpl, const RulesContext& ctx, const RulesPolicy& policy) {
  auto parameters = yaml::GetMapMapping(tmpl, "Parameters");
  if (!parameters) fail(policy, "Failed to fetch 'Parameters'", parameters.error().message);
  if (!*parameters) return;
  for (const auto& [name, body] : **parameters) {
    auto parameter = yaml::GetMapMapping(*parameters, name);
    if (!parameter) fail(policy, platform::Sprintf("Parameter '%s' is not a map from string", name));
    updateParameter(name.str(), *parameter, ctx, policy);
  }
}

void updateParameter(const std::string& parameterId, const yaml::MapRef& parameter, const RulesContext& ctx,
                     const RulesPolicy& policy) {
  if (!parameter) {
    // No map to hold a default.
    if (isWellKnown(parameterId)) fail(policy, platform::Sprintf("Parameter '%s' is not a map from string", parameterId));
    return;
  }
  std::string type = yaml::GetMapString(parameter, "Type").value();
  auto def = parameterDefault(parameter);
  if (!def) fail(policy, platform::Sprintf("The default of parameter '%s' is not a string", parameterId));

  // A number or truth value stays as written unless a rule changes it.
  if (hasPrefix(type, "AWS::SSM::Parameter::") && *def && !(*def)->empty()) {
    std::string rewritten = ssmDefault(**def, ctx, policy);
    if (rewritten != **def) yaml::SetMapString(*parameter, "Default", rewritten);
  }

  if (auto known = wellKnownDefault(parameterId, ctx, policy)) yaml::SetMapString(*parameter, "Default", *known);
}

}  // namespace buildutils
