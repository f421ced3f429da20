#include "aws/static_provider.h"

namespace aws {

platform::Result<Credentials> StaticProvider::Retrieve() {
  if (credentials_.accessKeyId.empty() || credentials_.secretAccessKey.empty())
    return platform::Result<Credentials>::Fail("EmptyStaticCreds: static credentials are empty", "EmptyStaticCreds");
  return credentials_;
}

ProviderPtr NewStaticProvider(Credentials credentials) {
  return std::make_shared<StaticProvider>(std::move(credentials));
}

}  // namespace aws
