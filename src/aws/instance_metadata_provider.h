// The instance role's credentials from EC2 instance metadata (IMDSv2: a
// session token first), asked for only by a role's
// `credential_source = Ec2InstanceMetadata`, with a short time limit. The
// address is AWS_EC2_METADATA_SERVICE_ENDPOINT, else the link-local one;
// AWS_EC2_METADATA_DISABLED=true refuses.
#pragma once

#include <string>

#include "aws/credentials.h"

namespace aws {

// `profile` names the profile in messages.
ProviderPtr NewInstanceMetadataProvider(const std::string& profile);

}  // namespace aws
