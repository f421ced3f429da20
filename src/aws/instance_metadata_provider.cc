#include "aws/instance_metadata_provider.h"

#include <cstdlib>
#include <strings.h>

#include "aws/container_provider.h"
#include "aws/transport.h"

namespace aws {

namespace {

class InstanceMetadataProvider : public CredentialsProvider {
 public:
  explicit InstanceMetadataProvider(std::string profile) : profile_(std::move(profile)) {}

  platform::Result<Credentials> Retrieve() override {
    if (const char* off = std::getenv("AWS_EC2_METADATA_DISABLED"); off && strcasecmp(off, "true") == 0)
      return fail("AWS_EC2_METADATA_DISABLED is true");
    const char* configured = std::getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    std::string base = configured && *configured ? configured : "http://169.254.169.254";
    while (!base.empty() && base.back() == '/') base.pop_back();
    TransportOptions limits;
    limits.connectTimeout = std::chrono::seconds(1);
    limits.timeout = std::chrono::seconds(2);

    HttpRequest tokenRequest{"PUT", base + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, ""};
    auto token = Send(tokenRequest, limits);
    if (!token) return fail("no instance metadata at " + base + " (" + token.error().message + ")");
    if (token->status != 200) return fail("PUT " + tokenRequest.url + ": " + token->StatusLine());
    auto get = [&](const std::string& path) -> platform::Result<std::string> {
      HttpRequest r{"GET", base + path, {{"X-aws-ec2-metadata-token", token->body}}, ""};
      auto reply = Send(r, limits);
      if (!reply) return fail("GET " + r.url + ": " + reply.error().message);
      if (reply->status != 200) return fail("GET " + r.url + ": " + reply->StatusLine());
      return reply->body;
    };
    const std::string prefix = "/latest/meta-data/iam/security-credentials/";
    auto roles = get(prefix);
    if (!roles) return roles.error();
    std::string role = roles->substr(0, roles->find('\n'));
    if (role.empty()) return fail("the instance has no role");
    auto body = get(prefix + role);
    if (!body) return body.error();
    auto c = DecodeContainerCredentials(*body);
    if (!c) return fail(c.error().message);
    return c;
  }

 private:
  platform::Error fail(const std::string& what) const {
    return platform::Error{"EC2RoleRequestError: profile " + profile_ + ": credential_source Ec2InstanceMetadata: " + what,
                           "EC2RoleRequestError"};
  }
  std::string profile_;
};

}  // namespace

ProviderPtr NewInstanceMetadataProvider(const std::string& profile) {
  return std::make_shared<InstanceMetadataProvider>(profile);
}

}  // namespace aws
