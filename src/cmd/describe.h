// Stack inspection: the options record of `describe`, its main flow
// (which the deploy command runs after a deployment to print the summary),
// the selection that applies the --filter option and the views that the
// flow hands over to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corbelixApi/contents.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/codec.h"

namespace cmd {

struct StackDescribeArgs {
  std::string stackName;
  std::string envName;
  bool asJson = false;
  std::string filterField;  // "id", "name" or "type"; empty: no filter
  std::string filterValue;  // compared exactly
  bool verbose = false;
  bool ignoreErrors = false;  // a failed request of the summary only warns
  std::string ephemeralID;
  std::string orgId;         // set by stackDescribe unless given, for the nested requests
  int64_t deploymentId = 0;  // set by stackDescribe, for the nested requests
};
extern StackDescribeArgs stackDescribeArgs;

// Prints what the latest deployment of stackDescribeArgs.stackName in
// envName consists of: JSON, the verbose view or the summary. With
// ignoreErrors (after a deployment, whose outcome is the stack's) a failed
// request of the deployments, the contents or the environment prints its
// warning and returns. Other failures end the process.
void stackDescribe();

// One row of a type table: the type to match and the section title.
struct nodeTypeWithFriendly {
  std::string nodeType;
  std::string nodeFriendlyType;
};
// The type of a table's last row: what no other row names.
inline constexpr const char* kNoneOfTheAbove = "none-of-the-above";
// The title of the rows that are never shown.
inline constexpr const char* kIgnoreResourceType = "ignore-resource-type";

// The nodes of one row of the table, or, with a filter, every match
// whatever the row ("id": the first match only).
std::vector<corbelixApi::StackResourceNode> selectNodes(const std::vector<corbelixApi::StackResourceNode>& stackNodes,
                                                        const std::vector<nodeTypeWithFriendly>& resourcesOrder,
                                                        const std::string& resourceType);

// The same over template resources; custom resources other than edge
// functions are never selected.
std::map<std::string, corbelixApi::CloudFormationResource> selectSamResources(
    const std::map<std::string, corbelixApi::CloudFormationResource>& stackNodes,
    const std::vector<nodeTypeWithFriendly>& resourcesOrder, const std::string& resourceType);

// The summaries.
void describeCorbelixStackSummary(const std::string& orgId, const corbelixApi::Deployment& deployment,
                                  const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                  const std::string& cloudFormationStackName);
void describeSamStackSummary(const std::string& orgId,
                             const corbelixApi::StacksEnvironmentsDeploymentsGetResult& deployments,
                             const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                             corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsRequestParams);
void describeServerlessStackSummary(const std::string& orgId,
                                    const corbelixApi::StacksEnvironmentsDeploymentsGetResult& deployments,
                                    const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents);

// The JSON document of a SAM stack with nested stacks: the root reply with
// every nested entry replaced by the nested stack's own reply.
corbelixApi::Json gatherSamNestedJson(corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsGetParams,
                                      const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                      const corbelixApi::Json& rootReply);

// The CloudFormation resource view. The callback prints the implicit
// resources of a row and returns how many it printed.
using implicitResourcePrinter = std::function<int(const nodeTypeWithFriendly&)>;
void describeCfResources(const std::string& nestedStackPath,
                         const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                         int resourcesDisplayed, const implicitResourcePrinter& displayServerlessImplicit);
corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult describeNestedCfResources(const std::string& resourcePath,
                                                                                    const std::string& physicalId);

// The Serverless Framework view.
void describeServerlessStack(const std::string& orgId, const corbelixApi::Deployment& deployment,
                             const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents);

}  // namespace cmd
