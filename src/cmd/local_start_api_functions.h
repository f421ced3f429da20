// The functions local start-api serves: the walk of the deployed stack tree
// and the check that every local function is deployed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "aws/session.h"
#include "aws/sts.h"
#include "cmd/local_sam.h"
#include "cmd/local_template.h"
#include "corbelixApi/contents.h"

namespace cmd {

// What the walk of the deployed stack tree collects.
struct StartApiWalk {
  std::shared_ptr<aws::Session> session;
  aws::GetCallerIdentityOutput identity;
  bool assumeRole = false;
  // Resource path of every deployed function but the edge functions: Fn
  // at the top, Api/Fn in the nested stack Api.
  std::set<std::string> deployedFunctions;
  // Logical ID -> role ARN, for the functions with a physical resource.
  std::map<std::string, std::string> functionRoles;
  // Logical ID -> variables of the env-vars document.
  FunctionsEnv environment;
  ParameterOverrides parameterOverrides;
  bool anyPolicyUpdated = false;
  // The contents request; each nested fetch sets its nested fields.
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams contentsRequest;
};

// Walks the deployed contents and their nested stacks of both kinds: every
// function's configuration (with assumeRole the caller added to its role's
// trust policy), role, variables and its stack's parameters.
void recurseAndUpdateFunctionConfigs(StartApiWalk& walk,
                                     const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents);
// Returns only when every function (edge functions aside) of the local
// template tree is in the deployed set; otherwise the process ends with
// status 1.
void verifyFunctionsDeployed(const std::string& templatePath, const std::set<std::string>& deployedFunctions);

}  // namespace cmd
