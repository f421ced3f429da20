// The rules that fit templates to an environment: parameter defaults, the
// deployment marker and history output, secrets namespaces, integration
// layers and layer references. Both local build pipelines apply them, each
// with its own policy; every edit works in place on a loaded document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "aws/ec2.h"
#include "aws/session.h"
#include "corbelixApi/prepares.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace buildutils {

// The deployment the templates are fitted to.
struct RulesContext {
  std::string StackName;
  std::string EnvironmentName;
  std::string EphemeralID;  // empty for a normal deployment
  std::string Region;
  std::string StartTime;  // RFC 3339
  int64_t EnvironmentID = 0;
  int64_t DeploymentID = 0;
  std::string DeploymentTag;
  bool UseParamPrefix = false;  // old-style environment: parameter paths carry its number
};

// How one pipeline applies the rules. Pipeline 1 keeps the defaults; the
// comments give pipeline 2's values.
struct RulesPolicy {
  // Ends the run with the message (may be empty) and the underlying error;
  // never returns.
  std::function<void(const std::string& message, const std::optional<std::string>& err)> fail;
  // The integration rule's per-resource failures; unset: fail. Pipeline 2
  // prints "<message>: <error>\n" through the fatal printer instead.
  std::function<void(const std::string& message, const std::optional<std::string>& err)> integrationFail;
  // One debug line, already decided to be shown; unset: none.
  std::function<void(const std::string& text)> debug;
  // The session of the default VPC and image lookups, asked for on each
  // lookup (pipeline 2 resolves credentials anew each time).
  std::function<aws::Session()> lookupSession;
  // A resource body that is no map fails the marker edits with "Failed to
  // get resource '%s'" (pipeline 1 skips it).
  bool markerNeedsMapBodies = false;
  // A function's SECRETS_NAMESPACE must be a map whose Fn::Sub is rewritten
  // only when it is exactly the placeholder (pipeline 2).
  bool strictSecretsNamespace = false;
  // Pipeline 2's message texts: no line break after the DependsOn type,
  // "Failed to fetch Outputs", and "Failed to find resources in template"
  // in the integration rule.
  bool secondPipelineTexts = false;
};

// Compiled once for the process, on first use (*whitespaceRE).
extern re2::LazyRE2 whitespaceRE;
extern re2::LazyRE2 invalidTagCharactersRE;
extern re2::LazyRE2 invalidAPIStageCharactersRE;
extern re2::LazyRE2 oldLinuxImage;

// The secrets namespace placeholder template authors write in Fn::Sub texts.
inline constexpr std::string_view secretsNamespacePlaceholder = "/${EnvironmentTagName}/";

// A value as a tag may hold it: each character a tag may not hold becomes
// a space, then each run of white space one space.
std::string tagEscape(std::string_view value);

// ---- Parameter defaults -----------------------------------------------------

// A parameter's default as the rules read it: a text as it stands, a number
// or a truth value as its text (templates write Default: 128 for a Number);
// none when it has none. A list or a map is an error.
platform::Result<std::optional<std::string>> parameterDefault(const yaml::MapRef& parameter);

// Gives every parameter of the template its default for the deployment.
void updateSamParameters(const yaml::Document& tmpl, const RulesContext& ctx, const RulesPolicy& policy);
// One parameter; parameter is null for an empty body.
void updateParameter(const std::string& parameterId, const yaml::MapRef& parameter, const RulesContext& ctx,
                     const RulesPolicy& policy);
// The region's default VPC and its default subnets joined by ",".
std::pair<std::string, std::string> getDefaultVPC(const RulesContext& ctx, const RulesPolicy& policy);
// The newest Amazon Linux 2 image of the deployment's region.
std::string getAmazonLinux2Image(const RulesContext& ctx, const RulesPolicy& policy);
// Of the images, the one with the greatest name (2017 images skipped; the
// earliest of equal names); none when no image qualifies.
std::optional<aws::Image> newestAmazonLinux2Image(const std::vector<aws::Image>& images);
// The default of a timestamp parameter: the start time in Unix milliseconds.
platform::Result<std::string> deploymentTimestamp(const std::string& startTime);

// ---- Deployment marker and history output ----------------------------------

// Every resource of the template depends on the marker.
void updateSamResourcesWaitCondition(const yaml::Document& tmpl, const std::string& markerId,
                                     const RulesPolicy& policy);
// The marker resource itself, replacing one of the same ID.
void insertSamWaitCondition(const yaml::Document& tmpl, const std::string& markerId, const RulesPolicy& policy);
// The DeploymentHistoryTag output holding the deployment tag.
void updateSamOutputs(const yaml::Document& tmpl, const std::string& deploymentTag, const RulesPolicy& policy);
// "DeploymentMarkerTag" followed by the tag.
std::string deploymentMarkerId(const std::string& deploymentTag);

// ---- Secrets namespaces ----------------------------------------------------

// Points the template's secrets namespaces of an ephemeral deployment back
// at the environment's own.
void updateSamSecrets(const yaml::Document& tmpl, const RulesContext& ctx, const RulesPolicy& policy);
// Replaces every occurrence of from by to in the texts inside a map or list,
// in place; a value that is neither is left alone.
void substituteInValues(const yaml::Document& value, std::string_view from, std::string_view to);

// ---- Integration layers ----------------------------------------------------

// Adds the integrations' layers, variables, wrapper handlers and policies
// to every serverless function. Returns whether a serverless function is
// image-based.
bool addIntegrations(const yaml::Document& tmpl, const corbelixApi::IntegrationLayersInfo* layers,
                     const RulesPolicy& policy);

// ---- Layer references ------------------------------------------------------

// Replaces {Ref: parameter} entries of the Globals' and the serverless
// functions' Layers by the Parameter Store value the parameter's default
// names. A session of null leaves every entry as it is.
void substituteLayerArnParameters(const yaml::Document& tmpl, const aws::Session* session,
                                  const RulesPolicy& policy);
void substituteLayers(const yaml::Document& tmpl, const yaml::Document& layers, const aws::Session* session);
platform::Result<std::string> fetchParameterByName(const yaml::Document& tmpl, const std::string& name,
                                                   const aws::Session& session);

}  // namespace buildutils
