// The reply of the container credentials endpoint.
#include "aws/container_provider.h"
#include "utils/aws_creds.h"

namespace utils {

bool parseEcsCreds(const std::string& body, EcsCreds& out, std::string& error) {
  aws::ContainerReply reply;
  if (auto st = aws::DecodeContainerReply(body, reply); !st) {
    error = st.error().message;
    return false;
  }
  out = EcsCreds{reply.RoleArn, reply.AccessKeyId, reply.SecretAccessKey, reply.Token, reply.Expiration};
  return true;
}

}  // namespace utils
