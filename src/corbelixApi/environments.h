// Environments: the records, creation, deletion and deployment history.
#pragma once

#include <string>
#include <vector>

#include "corbelixApi/codec.h"
#include "corbelixApi/deployments.h"
#include "platform/result.h"

namespace corbelixApi {

struct Environment {
  std::string Name;
  std::string Region;
  std::string AccountID;
  std::string Owner;
};
void describe(codec::Fields& f, Environment& e);

struct EnvironmentsPostParams {
  std::string Name;
  std::string Region;
  std::string AccountId;
};

struct EnvironmentsPostResult {
  std::string Owner;
  std::string Name;
  std::string Region;
  std::string AccountId;
};
void describe(codec::Fields& f, EnvironmentsPostResult& r);

// An environment's name and the organisation ID.
struct EnvironmentsDeleteParams {
  std::string Name;
  std::string Owner;
};
struct EnvironmentsDeploymentsGetParams {
  std::string Name;
  std::string Owner;
};

// One stack's deployments in an environment.
struct EnvironmentStackDeployments {
  std::string Name;
  std::string Link;
  std::vector<Deployment> Deployments;
};
void describe(codec::Fields& f, EnvironmentStackDeployments& e);
using EnvironmentDeployments = std::vector<EnvironmentStackDeployments>;

// GET /environments/<owner>/<name>; failures go back to the caller.
platform::Result<Environment> GetEnvironment(const std::string& name, const std::string& owner);
// GET /environments.
std::vector<Environment> EnvironmentsGet();
// POST /environments.
EnvironmentsPostResult EnvironmentsPost(const EnvironmentsPostParams& params);
// DELETE /environments/<Owner>/<Name>.
void EnvironmentsDelete(const EnvironmentsDeleteParams& params);
// GET /environments/<Owner>/<Name>/deployments.
EnvironmentDeployments EnvironmentsDeploymentsGet(const EnvironmentsDeploymentsGetParams& params);

}  // namespace corbelixApi
