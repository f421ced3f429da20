#include "aws/sso_provider.h"

#include <nlohmann/json.hpp>

#include "aws/encoding.h"
#include "aws/rest_protocol.h"
#include "aws/shared_config.h"
#include "platform/clock.h"
#include "platform/read_file.h"

namespace aws {

namespace {

platform::Error loginError(const SsoParams& p, const std::string& what) {
  return platform::Error{"SSOTokenError: profile " + p.profile + ": the IAM Identity Center token of " + p.setting +
                             " " + what + "; run aws sso login --profile " + p.profile,
                         "SSOTokenError"};
}

}  // namespace

std::string SsoTokenCachePath(const std::string& cacheKey) {
  return HomeDir() + "/.aws/sso/cache/" + platform::Hex(platform::Sha1(cacheKey)) + ".json";
}

platform::Result<Credentials> SsoProvider::Retrieve() {
  std::string path = SsoTokenCachePath(params_.cacheKey);
  auto text = platform::ReadRegularFile(path, platform::kSettingsFileLimit);
  if (!text && platform::IsNotExist(text.error())) return loginError(params_, "is missing");
  if (!text) return loginError(params_, "cannot be read (" + text.error().message + ")");
  auto token = nlohmann::json::parse(*text, nullptr, false);
  std::string accessToken, expiresAt;
  if (token.is_object()) {
    accessToken = token.value("accessToken", nlohmann::json()).is_string() ? token["accessToken"].get<std::string>() : "";
    expiresAt = token.value("expiresAt", nlohmann::json()).is_string() ? token["expiresAt"].get<std::string>() : "";
  }
  auto expiry = ParseIso8601(expiresAt);
  if (accessToken.empty() || !expiry) return loginError(params_, "in " + path + " is not valid");
  if (platform::CurrentClock().Now() >= *expiry) return loginError(params_, "expired at " + Iso8601(*expiry));

  Session portal;
  portal.region = params_.region;
  portal.transport = transport_;
  ServiceClient client(portal, SsoPortalService());
  RestRequest request;
  request.method = "GET";
  request.path = "/federation/credentials";
  request.query = {{"account_id", params_.accountId}, {"role_name", params_.roleName}};
  request.headers = {{"x-amz-sso_bearer_token", accessToken}};
  auto reply = RestJsonCall(client, request, false);
  if (!reply && reply.error().code == "UnauthorizedException") return loginError(params_, "was refused");
  if (!reply)
    return platform::Error{"SSOProviderError: profile " + params_.profile + ": GetRoleCredentials for role " +
                               params_.roleName + " in account " + params_.accountId + ": " + reply.error().message,
                           "SSOProviderError"};
  const nlohmann::json& rc = reply->body.value("roleCredentials", nlohmann::json::object());
  Credentials c;
  auto text_of = [&](const char* name) {
    auto it = rc.find(name);
    return it != rc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  c.accessKeyId = text_of("accessKeyId");
  c.secretAccessKey = text_of("secretAccessKey");
  c.sessionToken = text_of("sessionToken");
  if (auto e = rc.find("expiration"); e != rc.end() && e->is_number_integer())
    c.expiration = std::chrono::system_clock::time_point(std::chrono::milliseconds(e->get<long long>()));
  if (c.accessKeyId.empty() || c.secretAccessKey.empty())
    return platform::Error{"SSOProviderError: profile " + params_.profile + ": GetRoleCredentials gave no keys",
                           "SSOProviderError"};
  return c;
}

}  // namespace aws
