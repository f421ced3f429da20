// Git providers: the lookups that name a provider as the service knows it,
// and the OAuth setup of the public hosts.
#pragma once

#include <string>

#include "platform/result.h"

namespace cmd {

// Public hosts of the standard providers and CodeCommit's Git endpoints.
extern const char* const githubHost;
extern const char* const gitlabHost;
extern const char* const bitbucketHost;
extern const char* const codecommitHostPattern;

struct ProviderName {
  std::string name;
  std::string type;
};

// A standard provider's name, or a private provider by its display name
// (lower-cased); error "Invalid Git provider: %s\n".
platform::Result<ProviderName> getProviderType(const std::string& provider);
// The provider of a repository URL, by its host.
platform::Result<ProviderName> getProviderTypeByUrl(const std::string& url);

// Print the address at which the user authorises the service.
void githubSetup();
void gitlabSetup();
void bitbucketSetup();

}  // namespace cmd
