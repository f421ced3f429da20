// Keeps what another provider returned until shortly before it expires.
// Safe to share between threads (the event monitors sign from their own).
#pragma once

#include <mutex>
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
  std::mutex mu_;
  std::optional<Credentials> cached_;
};

}  // namespace aws
