// The deployment marker of the top template: a wait-condition handle named
// after the deployment that every other resource depends on, and the
// history output holding the deployment tag.
#include "buildutils/for_each.h"
#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"
#include "yaml/paths.h"

namespace buildutils {

using rules::fail;

std::string deploymentMarkerId(const std::string& deploymentTag) { return "DeploymentMarkerTag" + deploymentTag; }

void updateSamResourcesWaitCondition(const yaml::Document& tmpl, const std::string& markerId,
                                     const RulesPolicy& policy) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) fail(policy, "Failed to find 'Resources' in template", resources.error().message);
  if (!*resources) return;
  for (auto& [logicalID, body] : **resources) {
    // A resource may not depend on itself.
    if (logicalID == markerId || IsForEach(logicalID)) continue;
    if (body.IsNull()) fail(policy, platform::Sprintf("Invalid resource '%s'", logicalID));
    if (!body.IsMap()) {
      if (!policy.markerNeedsMapBodies) continue;
      fail(policy, platform::Sprintf("Failed to get resource '%s'", logicalID),
           yaml::GetMapMapping(*resources, logicalID).error().message);
    }
    yaml::Map& resource = body.AsMap();
    auto it = resource.find("DependsOn");
    if (it == resource.end() || it->second.IsNull()) {
      resource["DependsOn"] = yaml::Document(markerId);
    } else if (it->second.IsList()) {
      yaml::List& list = it->second.AsList();
      bool present = false;
      for (const auto& d : list) present = present || (d.IsString() && d.AsString() == markerId);
      if (!present) list.emplace_back(markerId);
    } else if (it->second.IsString()) {
      if (it->second.AsString() != markerId) it->second = yaml::List{it->second, yaml::Document(markerId)};
    } else if (policy.secondPipelineTexts) {
      fail(policy, platform::Sprintf("Unexpected type of DependsOn in resource '%s': %T", logicalID, it->second.Arg()));
    } else {
      fail(policy,
           platform::Sprintf("Unexpected type of DependsOn in resource '%s': %T\n", logicalID, it->second.Arg()));
    }
  }
}

void insertSamWaitCondition(const yaml::Document& tmpl, const std::string& markerId, const RulesPolicy& policy) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources) fail(policy, "Failed to find 'Resources' in template", resources.error().message);
  yaml::MapRef map = *resources;
  if (!map) {
    yaml::Document created = yaml::Document::NewMap();
    yaml::SetMapInterface(tmpl.AsMap(), "Resources", created);
    map = created.MapRef();
  }
  yaml::SetMapInterface(*map, markerId, yaml::Map{{"Type", "AWS::CloudFormation::WaitConditionHandle"}});
}

void updateSamOutputs(const yaml::Document& tmpl, const std::string& deploymentTag, const RulesPolicy& policy) {
  auto outputs = yaml::GetMapMapping(tmpl, "Outputs");
  if (!outputs)
    fail(policy, policy.secondPipelineTexts ? "Failed to fetch Outputs" : "Failed to fetch 'Outputs'",
         outputs.error().message);
  yaml::MapRef map = *outputs;
  if (!map) {
    yaml::Document created = yaml::Document::NewMap();
    yaml::SetMapInterface(tmpl.AsMap(), "Outputs", created);
    map = created.MapRef();
  }
  yaml::SetMapInterface(*map, "DeploymentHistoryTag",
                        yaml::Map{{"Description", "Corbelix Deployment History Tag"}, {"Value", deploymentTag}});
}

}  // namespace buildutils
