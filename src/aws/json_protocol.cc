#include "aws/json_protocol.h"

#include "platform/compact_json.h"

namespace aws {

platform::Result<nlohmann::json> JsonCall(const ServiceClient& client, const std::string& targetPrefix,
                                          const std::string& operation, const nlohmann::json& input, bool sign,
                                          const std::string& jsonVersion) {
  auto endpoint = client.ResolvedEndpoint();
  if (!endpoint) return endpoint.error();
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint->url + "/";
  request.headers.emplace_back("Content-Type", "application/x-amz-json-" + jsonVersion);
  request.headers.emplace_back("X-Amz-Target", targetPrefix + "." + operation);
  if (input.is_null()) {
    request.body = "{}";
  } else {
    platform::Result<std::string> body = platform::DumpJson(input);
    if (!body)
      return platform::Error{"SerializationError: failed to encode " + operation + " JSON request: " + body.error().message,
                             body.error().code};
    request.body = std::move(*body);
  }
  auto reply = client.Call(request, sign);
  if (!reply) return reply.error();
  if (reply->body.empty()) return nlohmann::json::object();
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  // An operation's output is an object, whose members the decoders read.
  if (doc.is_discarded() || !doc.is_object())
    return platform::Error{"SerializationError: failed to decode " + operation + " JSON reply", "SerializationError"};
  return doc;
}

}  // namespace aws
