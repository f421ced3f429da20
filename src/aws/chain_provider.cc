#include "aws/chain_provider.h"

namespace aws {

platform::Result<Credentials> ChainProvider::Retrieve() {
  answered_.reset();
  for (const ProviderPtr& provider : providers_) {
    auto got = provider->Retrieve();
    if (got) {
      answered_ = provider;
      return got;
    }
    if (got.error().code != NoCredentials) return got.error();
  }
  return platform::Error{"NoCredentials: no provider in the chain has credentials", NoCredentials};
}

}  // namespace aws
