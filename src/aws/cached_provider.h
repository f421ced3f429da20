// Keeps what another provider returned until shortly before it expires.
#pragma once

#include <optional>

#include "aws/credentials.h"

namespace aws {

class CachedProvider : public CredentialsProvider {
 public:
  explicit CachedProvider(ProviderPtr inner) : inner_(std::move(inner)) {}
  platform::Result<Credentials> Retrieve() override;
  std::string RoleArn() const override { return inner_->RoleArn(); }

 private:
  ProviderPtr inner_;
  std::optional<Credentials> cached_;
};

}  // namespace aws
