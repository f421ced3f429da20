#include "aws/container_provider.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "aws/encoding.h"
#include "platform/endpoints.h"
#include "platform/format.h"
#include "platform/read_file.h"

namespace aws {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool allowedFullUriHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "169.254.170.2" || host == "169.254.170.23" ||
      host == "[fd00:ec2::23]")
    return true;
  return host.rfind("127.", 0) == 0;
}

class ContainerProvider : public CredentialsProvider {
 public:
  ContainerProvider(std::string profile, TransportOptions transport)
      : profile_(std::move(profile)), transport_(std::move(transport)) {}

  platform::Result<Credentials> Retrieve() override {
    std::string address;
    if (std::string relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !relative.empty()) {
      // The relative address may only add a path to the endpoint's.
      if (relative[0] != '/') return fail("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not start with /");
      address = platform::ContainerCredentialsUrl() + relative;
    } else if (std::string full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI"); !full.empty()) {
      auto url = ParseUrl(full);
      if (!url || (url->scheme != "https" && !(url->scheme == "http" && allowedFullUriHost(url->host))))
        return fail("AWS_CONTAINER_CREDENTIALS_FULL_URI " + full + " is neither https nor a loopback address");
      address = full;
    } else {
      return fail("neither AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor AWS_CONTAINER_CREDENTIALS_FULL_URI is set");
    }
    HttpRequest request;
    request.url = address;
    std::string authorization = env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    if (std::string file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
      auto text = platform::ReadRegularFile(file, 64 << 10);
      if (!text) return fail(text.error().message);
      authorization = *text;
      while (!authorization.empty() && std::isspace(static_cast<unsigned char>(authorization.back())))
        authorization.pop_back();
    }
    if (!authorization.empty()) request.headers.push_back({"Authorization", authorization});
    TransportOptions limits = transport_;
    limits.connectTimeout = std::chrono::seconds(5);
    limits.timeout = std::chrono::seconds(30);
    auto reply = Send(request, limits);
    if (!reply) return fail("GET " + address + ": " + reply.error().message);
    if (reply->status != 200) return fail("GET " + address + ": " + reply->StatusLine());
    auto c = DecodeContainerCredentials(reply->body);
    if (!c) return fail(c.error().message);
    return c;
  }

 private:
  platform::Error fail(const std::string& what) const {
    return platform::Error{
        "ContainerCredentialsError: profile " + profile_ + ": credential_source EcsContainer: " + what,
        "ContainerCredentialsError"};
  }

  std::string profile_;
  TransportOptions transport_;
};

class ContainerEndpointProvider : public CredentialsProvider {
 public:
  explicit ContainerEndpointProvider(std::string relativeUri) : relativeUri_(std::move(relativeUri)) {}

  platform::Result<Credentials> Retrieve() override {
    std::string base = platform::ContainerCredentialsUrl();
    std::string address = base + relativeUri_;
    auto url = ParseUrl(address);
    auto baseUrl = ParseUrl(base);
    // "@host/..." would send the request to another peer.
    if (!url || !baseUrl || (url->scheme != "http" && url->scheme != "https") || relativeUri_.empty() ||
        relativeUri_[0] != '/' || url->Authority() != baseUrl->Authority())
      return platform::Error{"Failed to create http request: invalid address " + platform::Quote(address),
                             "InvalidAddress"};
    HttpRequest request;
    request.url = address;
    TransportOptions limits;
    limits.connectTimeout = std::chrono::seconds(5);
    limits.timeout = std::chrono::seconds(30);
    auto reply = Send(request, limits);
    if (!reply && reply.error().code == "BodyReadError")
      return platform::Error{"Failed to read creds from " + address + ": " + reply.error().message, "BodyReadError"};
    if (!reply)
      return platform::Error{"Failed to get creds from " + address + ": " + reply.error().message, reply.error().code};
    if (reply->status != 200)
      return platform::Error{"Failed to get creds from " + address + ": " + reply->StatusLine(), "HttpError",
                             reply->status};
    ContainerReply decoded;
    if (auto st = DecodeContainerReply(reply->body, decoded); !st)
      return platform::Error{"Failed to unmarshal creds from " + address + ": " + st.error().message, "Malformed"};
    return Credentials{decoded.AccessKeyId, decoded.SecretAccessKey, decoded.Token, std::nullopt};
  }

 private:
  std::string relativeUri_;
};

}  // namespace

platform::Status DecodeContainerReply(const std::string& body, ContainerReply& out) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return platform::Error{"invalid JSON in the reply", "Malformed"};
  if (doc.is_null()) return {};
  if (!doc.is_object())
    return platform::Error{std::string("the reply is a JSON ") + doc.type_name() + ", not an object", "Malformed"};
  std::pair<std::string, std::string*> fields[] = {{"RoleArn", &out.RoleArn},
                                                   {"AccessKeyId", &out.AccessKeyId},
                                                   {"SecretAccessKey", &out.SecretAccessKey},
                                                   {"Token", &out.Token},
                                                   {"Expiration", &out.Expiration}};
  // An exact name wins over one that differs in case only.
  for (const auto& [name, target] : fields) {
    const nlohmann::json* chosen = nullptr;
    std::string key;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (lower(it.key()) != lower(name)) continue;
      if (!chosen || it.key() == name) {
        chosen = &it.value();
        key = it.key();
      }
    }
    if (!chosen || chosen->is_null()) continue;
    if (!chosen->is_string())
      return platform::Error{"member " + platform::Quote(key) + " is a JSON " + chosen->type_name() + ", not a string",
                             "Malformed"};
    *target = chosen->get<std::string>();
  }
  return {};
}

platform::Result<Credentials> DecodeContainerCredentials(const std::string& body) {
  ContainerReply decoded;
  if (auto st = DecodeContainerReply(body, decoded); !st) return st.error();
  if (decoded.AccessKeyId.empty() || decoded.SecretAccessKey.empty())
    return platform::Error{"the reply holds no keys", "Malformed"};
  Credentials c{decoded.AccessKeyId, decoded.SecretAccessKey, decoded.Token, std::nullopt};
  if (!decoded.Expiration.empty()) c.expiration = ParseIso8601(decoded.Expiration);
  return c;
}

ProviderPtr NewContainerProvider(const std::string& profile, const TransportOptions& transport) {
  return std::make_shared<ContainerProvider>(profile, transport);
}

ProviderPtr NewContainerEndpointProvider(const std::string& relativeUri) {
  return std::make_shared<ContainerEndpointProvider>(relativeUri);
}

}  // namespace aws
