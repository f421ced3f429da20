// Tries providers in order, as the SDKs' default chain does: the first that
// returns credentials answers; one that fails with NoCredentials gives way
// to the next, any other failure ends the search with that failure.
#pragma once

#include <vector>

#include "aws/credentials.h"

namespace aws {

class ChainProvider : public CredentialsProvider {
 public:
  explicit ChainProvider(std::vector<ProviderPtr> providers) : providers_(std::move(providers)) {}
  platform::Result<Credentials> Retrieve() override;
  std::string RoleArn() const override { return answered_ ? answered_->RoleArn() : std::string(); }
  // The provider that answered the last Retrieve; none until one has.
  const ProviderPtr& Answered() const { return answered_; }

 private:
  std::vector<ProviderPtr> providers_;
  ProviderPtr answered_;
};

}  // namespace aws
