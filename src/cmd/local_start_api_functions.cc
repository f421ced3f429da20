// local start-api: the functions of the deployed stack tree with their
// configurations and roles, and the check that every function of the local
// templates is deployed.
#include <set>
#include <string>

#include "cmd/local_role.h"
#include "cmd/local_sam.h"
#include "cmd/local_start_api_functions.h"
#include "buildutils/template_io.h"
#include "cmd/colour_text.h"
#include "cmd/function_types.h"
#include "cmd/stack_functions.h"
#include "corbelixApi/contents.h"
#include "fatal/fatal.h"
#include "yaml/yaml.h"

namespace cmd {

namespace {

std::string childPath(const std::string& parent, const std::string& id) {
  return parent.empty() ? id : parent + "/" + id;
}

}  // namespace

void recurseAndUpdateFunctionConfigs(StartApiWalk& walk,
                                     const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  ForEachStackFunction(contents, walk.contentsRequest, "",
                       [&](const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& stack,
                           const StackFunction& f) {
                         // sam serves no edge function: it runs in us-east-1 behind CloudFront.
                         if (f.isEdgeFunction) return;
                         walk.deployedFunctions.insert(f.idPath());
                         if (f.physicalId.empty()) return;
                         updateParameterOverrides(stack, walk.parameterOverrides);
                         auto [config, changed] =
                             getUpdateFunctionConfig(*walk.session, walk.identity, f.physicalId, walk.assumeRole);
                         if (changed) walk.anyPolicyUpdated = true;
                         walk.functionRoles[f.logicalId] = config.Role;
                         std::map<std::string, std::string> variables;
                         for (const auto& [name, value] : config.EnvironmentVariables) variables[name] = value;
                         walk.environment[f.logicalId] = std::move(variables);
                       });
}

void verifyFunctionsDeployed(const std::string& templatePath, const std::set<std::string>& deployedFunctions) {
  platform::Status st =
      yaml::ForEachNestedStack(templatePath, true, [&](const std::string& resourcePath, const std::string& path) {
        const std::string prefix = resourcePath.empty() ? "" : resourcePath.substr(1);
        auto doc = buildutils::LoadTemplate(path);
        if (!doc) fatal::Fail("Failed to load template '%s': %s\n", path, doc.error().message);
        if (!doc->IsMap())
          fatal::Fail("Failed to get Resources: %s\n", std::string("The input is not a map from string"));
        auto resources = yaml::GetMapMapping(*doc, "Resources");
        if (!resources) fatal::Fail("Failed to get Resources: %s\n", resources.error().message);
        if (!*resources) return;
        for (const auto& [id, resource] : **resources) {
          auto type = yaml::GetMapStringExists(resource, "Type");
          if (!type) fatal::Fail("Failed to get Type for resource '%s': %s\n", id, type.error().message);
          const std::string kind = type->value_or("");
          if (!isFunctionType(kind) || isEdgeFunctionType(kind)) continue;
          const std::string function = childPath(prefix, id.str());
          if (deployedFunctions.count(function)) continue;
          colorOutput(redText.Wrap(
                          "Error: the function '%s' was found in the local template but not in the deployed template\n"),
                      function);
          fatal::Exit(1);
        }
      });
  if (!st.ok()) fatal::Fail("Error parsing template: %s\n", st.error().message);
}

}  // namespace cmd
