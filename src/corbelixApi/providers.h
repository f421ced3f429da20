// Linked cloud accounts.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "corbelixApi/codec.h"

namespace corbelixApi {

struct Provider {
  std::string Type;
  std::string AccountID;
  std::string ExternalID;
  std::string Region;
  std::string Status;  // "AVAILABLE" when provisioned and ready
  std::string Version;
};
void describe(codec::Fields& f, Provider& p);

// GET /account/providers: AWS account ID -> provider.
std::map<std::string, Provider> GetProviders();
// POST /account/providers; an existing provider of the same type, account
// and region is returned with existed = true.
std::pair<Provider, bool> CreateProvider(const std::string& providerType, const std::string& accountID,
                                         const std::string& region);

}  // namespace corbelixApi
