// Stack creation, shared with the deployment setup that creates a stack
// without a Git repository.
#pragma once

#include <string>

namespace cmd {

struct StackCreateArgs {
  std::string name;
  std::string repoName;
  std::string gitProvider;  // the provider's name as the service knows it
  bool public_ = false;
  std::string blueprintUrl;
  std::string blueprintReference;
  std::string blueprintName;
  std::string codecommitAccount;
  std::string codecommitRegion;
  std::string githubOrg;
  std::string gitlabGroup;
  std::string bitbucketOwner;
  std::string bitbucketProject;
  bool nonInteractive = false;
  bool clone = false;  // a new repository; false uses an existing one
  // "none", "github", "gitlab", "bitbucket", "codecommit" or a private
  // provider's type.
  std::string providerType;
};

// Creates the stack that the record describes and prints its record; every
// failure ends the process.
void stackCreate(StackCreateArgs& a);

}  // namespace cmd
