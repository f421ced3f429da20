// Credentials of the container credentials endpoint, found as the SDKs find
// it: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI under the endpoint's address,
// else AWS_CONTAINER_CREDENTIALS_FULL_URI (https, or a loopback or the
// container hosts' own address), with AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE
// or AWS_CONTAINER_AUTHORIZATION_TOKEN as the Authorization header.
#pragma once

#include <string>

#include "aws/credentials.h"
#include "aws/transport.h"

namespace aws {

// The endpoint's reply; members match by name in any letter case, an exact
// name winning.
struct ContainerReply {
  std::string RoleArn;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string Token;
  std::string Expiration;
};
// A null reply leaves every member empty; the error says what is wrong.
platform::Status DecodeContainerReply(const std::string& body, ContainerReply& out);

// The keys of a reply (the instance metadata's too); a reply without both
// keys is refused.
platform::Result<Credentials> DecodeContainerCredentials(const std::string& body);

// `profile` names the profile in messages; the endpoint is read at each
// Retrieve.
ProviderPtr NewContainerProvider(const std::string& profile, const TransportOptions& transport);

// The default chain's container step: the endpoint's address plus
// `relativeUri` (which may only add a path), asked without a token. A reply
// without keys gives empty keys, which the session then refuses. The
// failures' messages name the address, ready to be shown.
ProviderPtr NewContainerEndpointProvider(const std::string& relativeUri);

}  // namespace aws
