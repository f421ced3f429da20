// The functions of a deployed stack, wherever its template puts them: the
// top stack, nested applications and nested CloudFormation stacks at any
// depth, and the functions of a Serverless Framework service. Every command
// that looks for a deployed function goes through this walk, so a shape one
// of them knows is known to all.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corbelixApi/contents.h"

namespace cmd {

struct StackFunction {
  std::string stackPath;  // logical IDs of the nested stacks from the top, "/" between; empty at the top
  std::string logicalId;
  std::string type;          // the template's resource type; the Serverless Framework's: empty
  std::string corbelixName;  // SAM: the CorbelixName metadata; Serverless Framework: the function's name
  std::string physicalId;    // empty when the resource was not deployed
  bool isEdgeFunction = false;

  // The CorbelixName, else the logical ID, with the stack path in front.
  std::string displayName() const;
  // The function's own path: the stack path and the logical ID.
  std::string idPath() const;
};

// Called with the contents of the stack that holds the function.
using StackFunctionVisitor =
    std::function<void(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& stack, const StackFunction&)>;

// Visits the functions of the SAM or Serverless Framework contents in map
// order, each nested stack's in its place. A non-empty search path (logical
// IDs, "/" between) enters at each depth only the nested stack its segment
// names, and none below its last segment. A nested stack that was never
// created (its Condition was false) has no physical resource: it is noted on
// standard error and skipped. request is the top contents' request; the
// nested fetches change its NestedArn and NestedResourcePath.
void ForEachStackFunction(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& top,
                          corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& request,
                          std::string_view searchPath, const StackFunctionVisitor& visit);

// The same walk, collected.
std::vector<StackFunction> StackFunctions(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& top,
                                          corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& request,
                                          std::string_view searchPath);

}  // namespace cmd
