// A session: the credentials and region every client made from it uses. A
// copy with another region shares the credentials (and their cache).
#pragma once

#include <string>

#include "aws/credentials.h"
#include "aws/retry.h"
#include "aws/transport.h"

namespace aws {

struct Session {
  ProviderPtr credentials;
  std::string region;
  std::string profile;  // the shared-files profile it was built from, if any
  TransportOptions transport;
  RetryOptions retry;

  Session WithRegion(std::string other) const {
    Session s = *this;
    s.region = std::move(other);
    return s;
  }
};

// A session on fixed keys; an empty region falls back to AWS_REGION.
Session NewStaticSession(const std::string& accessKeyId, const std::string& secretAccessKey,
                         const std::string& sessionToken, const std::string& region);

}  // namespace aws
