// The walk down nested SAM stacks by a resource path such as App/Inner/Fn:
// each nested application or stack on the way is fetched with its physical
// ID as the nested ARN, and the template locations are joined.
#pragma once

#include <string>
#include <string_view>

#include "corbelixApi/contents.h"
#include "platform/result.h"

namespace corbelixApi {

// The two resource types that nest a stack: SAM's nested application and
// CloudFormation's nested stack (what a CDK NestedStack becomes).
inline bool IsNestedStackType(std::string_view type) {
  return type == "AWS::Serverless::Application" || type == "AWS::CloudFormation::Stack";
}

struct NestedStackWalk {
  // The contents of the stack that holds the path's last element.
  StacksEnvironmentsDeploymentsContentsGetResult contents;
  // The innermost nested template's path: each location taken from the
  // directory of the template that names it, cleaned; empty when the last
  // element is in the top stack or the locations were not needed.
  std::string templatePath;
};

// The failures of the walk; each message names the element.
inline constexpr const char* kNoSuchNestedStack = "nested.noSuchStack";
inline constexpr const char* kNotNestedApplication = "nested.notApplication";
inline constexpr const char* kNoNestedLocation = "nested.noLocation";
inline constexpr const char* kNoNestedResourceNode = "nested.noResourceNode";

// Whether the walk needs each nested stack's template location: a local
// run reads the nested templates from the project, a remote one only
// follows the deployed contents (where an application from the Serverless
// Application Repository has no template path).
enum class NestedTemplates { Located, NotNeeded };

// The contents of the nested stack logicalId, one of the resources of sam:
// fetched with its physical ID as NestedArn and the logical ID as
// NestedResourcePath (both left in params). A nested stack without a
// physical ID was never created (its Condition was false): the error
// kNoNestedResourceNode, and nothing is fetched.
platform::Result<StacksEnvironmentsDeploymentsContentsGetResult> FetchNestedStack(
    StacksEnvironmentsDeploymentsContentsGetParams& params,
    const SamStacksEnvironmentsDeploymentsContentsGetResult& sam, const std::string& logicalId);

// Walks from the top contents down every element of resourcePath but the
// last. params is the request of the top contents; the nested requests set
// its NestedArn and NestedResourcePath (the element alone). A failed
// request ends the run as the contents request does.
platform::Result<NestedStackWalk> WalkNestedStacks(StacksEnvironmentsDeploymentsContentsGetParams params,
                                                   StacksEnvironmentsDeploymentsContentsGetResult contents,
                                                   std::string_view resourcePath, NestedTemplates templates);

}  // namespace corbelixApi
