// Fixed keys, given in code or typed by the user.
#pragma once

#include "aws/credentials.h"

namespace aws {

class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  platform::Result<Credentials> Retrieve() override;

 private:
  Credentials credentials_;
};

ProviderPtr NewStaticProvider(Credentials credentials);

}  // namespace aws
