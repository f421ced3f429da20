// Stacks: the list, one stack's record, creation, deletion, renaming, the
// repository link, settings and branches.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corbelixApi/codec.h"
#include "platform/result.h"

namespace corbelixApi {

struct StackInfo {
  std::string StackName;
  int64_t StackID = 0;
  std::string Link;
  std::string OrgID;
  std::map<std::string, Json> Tags;
  std::string LatestDeployedEnvironment;
  std::string BuildImage;
  std::string TemplatePath;
  std::string Framework;
  std::string DeploymentHooksDirectory;
  std::string DeploymentStrategy;
  std::string RemoteLink;
  std::string CodebuildSamCliVersion;
};
void describe(codec::Fields& f, StackInfo& s);

// The same fields as StackInfo, as GET of one stack answers.
struct StacksStackGetResult : StackInfo {};
void describe(codec::Fields& f, StacksStackGetResult& s);

struct StacksStackGetParams {
  std::string OrgID;
  std::string StackName;
};

struct StacksStackDeleteParams {
  std::string Owner;
  std::string StackName;
};

struct StacksStackBranchesGetParams {
  std::string Owner;
  std::string StackName;
};

struct StacksStackRemotePutParams {
  std::string Owner;
  std::string StackName;
  std::string Remote;
  std::string AwsAccountId;
};

struct StacksStackRenamePostParams {
  std::string Owner;
  std::string StackName;
  std::string NewName;
};

struct StacksStackPutParams {
  std::string Owner;
  std::string StackName;
  std::string BuildImage;
  std::string TemplatePath;
  std::string Framework;
  bool SetDeploymentHooksDirectory = false;
  std::string DeploymentHooksDirectory;
  bool SetCodebuildSamCliVersion = false;
  std::string CodebuildSamCliVersion;
  std::string DeploymentStrategy;
};

struct StacksStackBranchesGetResult {
  struct Branch {
    std::string Name;
    std::string Reference;
  };
  std::vector<Branch> Branches;
  std::string DefaultBranch;
};
void describe(codec::Fields& f, StacksStackBranchesGetResult::Branch& b);
void describe(codec::Fields& f, StacksStackBranchesGetResult& r);

struct SourceDescription {
  std::string Repository;
  std::string Reference;
  std::string Blueprint;
};

struct StacksPostParams {
  std::string AwsAccount;
  bool Clone = false;
  std::string Name;
  std::string Provider;
  std::string Location;
  std::string Private;
  std::string Project;
  std::optional<SourceDescription> Source;
};

struct StacksPostResult {
  struct Error {
    std::string Type;
    std::string Message;
  };
  std::vector<Error> Errors;
  std::optional<corbelixApi::StackInfo> StackInfo;
};
void describe(codec::Fields& f, StacksPostResult::Error& e);
void describe(codec::Fields& f, StacksPostResult& r);

// GET /stacks.
std::vector<StackInfo> StacksGet();
// GET /stacks/<OrgID>/<StackName>.
StacksStackGetResult StacksStackGet(const StacksStackGetParams& params);
// The same request; any request failure means the stack is not there.
std::optional<StackInfo> StacksStackCheck(const StacksStackGetParams& params);
// DELETE /stacks/<Owner>/<StackName>.
void StacksStackDelete(const StacksStackDeleteParams& params);
// PUT /stacks/<Owner>/<StackName>/remote.
void StacksStackRemotePut(const StacksStackRemotePutParams& params);
// POST /stacks/<Owner>/<StackName>/rename.
void StacksStackRenamePost(const StacksStackRenamePostParams& params);
// PUT /stacks/<Owner>/<StackName> with the settings that are set.
void StacksStackPut(const StacksStackPutParams& params);
// GET /stacks/<Owner>/<StackName>/branches.
StacksStackBranchesGetResult StacksStackBranchesGet(const StacksStackBranchesGetParams& params);
// POST /stacks; a request failure goes back to the caller.
platform::Result<StacksPostResult> StacksPost(const StacksPostParams& params);

}  // namespace corbelixApi
