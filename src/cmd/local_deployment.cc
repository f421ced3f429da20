// Local runs: the deployment a run is made against, the first one the
// service lists for the stack in the environment.
#include "cmd/local_deployment.h"
#include "cmd/colour_text.h"
#include "corbelixApi/deployments.h"
#include "fatal/fatal.h"

namespace cmd {

DeploymentContents getFirstDeploymentContents(const std::string& orgId, const std::string& stackName,
                                              const std::string& envName) {
  auto deployments = corbelixApi::StacksEnvironmentsDeploymentsGet({orgId, stackName, envName, ""});
  if (deployments.Deployments.empty()) {
    colorOutput(yellowText.Wrap("The stack has no deployments with this environment\n"));
    fatal::Exit(0);
  }
  DeploymentContents d;
  d.request.OrgID = orgId;
  d.request.StackName = stackName;
  d.request.EnvironmentName = envName;
  d.request.DeploymentId = deployments.Deployments.front().ID;
  d.contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(d.request).first;
  if (d.contents.Format != "SAM") {
    fatal::Error("Only SAM-format stacks are supported by this command\n");
    fatal::Exit(1);
  }
  return d;
}

}  // namespace cmd
