// How this pipeline applies the shared template rules.
#include <memory>

#include "buildV2/template_stages.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace buildV2 {

buildutils::RulesContext rulesContext(const StageInfo& info) {
  buildutils::RulesContext ctx;
  ctx.StackName = info.StackName;
  ctx.EnvironmentName = info.EnvironmentName;
  ctx.EphemeralID = info.EphemeralID;
  ctx.Region = info.Region;
  ctx.StartTime = info.StartTime;
  ctx.EnvironmentID = info.EnvironmentID;
  ctx.DeploymentID = info.DeploymentID;
  ctx.DeploymentTag = info.DeploymentTag;
  ctx.UseParamPrefix = info.UseParamPrefix;
  return ctx;
}

buildutils::RulesPolicy rulesPolicy(const std::string& stage, const StageInfo& info) {
  buildutils::RulesPolicy policy;
  policy.fail = [stage](const std::string& message, const std::optional<std::string>& err) {
    buildError(message, stage, err, "");
  };
  policy.debug = [info](const std::string& text) { debug(info, text); };
  const std::string region = info.Region;
  // Credentials are chosen anew for each lookup (this may ask the user);
  // the first session of the process serves every later one.
  policy.lookupSession = [region]() {
    utils::AwsCreds creds = utils::GetAWSCreds();
    return *utils::CreateAWSSession(creds, region);
  };
  policy.markerNeedsMapBodies = true;
  policy.strictSecretsNamespace = true;
  policy.secondPipelineTexts = true;
  return policy;
}

}  // namespace buildV2
