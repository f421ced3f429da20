/*
 * Creates an API key with a single POST and returns its ID and secret. The request is built by
 * hand and passed to Send, and the reply goes through the codec's Decode. Each step checks its
 * result and ends the run through fatal::Fail, so the code after a check can use the value
 * directly.
 */
#include "corbelixApi/apikeys.h"

#include "corbelixApi/codec.h"
#include "corbelixApi/request.h"
#include "corbelixApi/transport.h"
#include "fatal/fatal.h"
#include "version/version.h"

namespace corbelixApi {

namespace {

struct apiKeyResponse {
  std::string ID;
  std::string Secret;
};

// Decode finds this through the record's type, so it must stay in the same namespace as the
// record. Names match without regard to case, so a member "id" fills ID.
void describe(codec::Fields& f, apiKeyResponse& r) { f.record("apiKeyResponse").add("ID", r.ID).add("Secret", r.Secret); }

}  // namespace

std::pair<std::string, std::string> CreateAPIKey(const std::string& description, const std::string& accessToken) {
  Json body = Json::object();
  body["description"] = description;

  platform::Result<std::string> target = url("/v1/apikeys");
  if (!target) fatal::Fail("Failed to create HTTPS request to Corbelix: %s\n", target.error().message);

  Exchange ex;
  ex.method = "POST";
  ex.url = *target;
  platform::Result<std::string> encoded = Encode(body);
  if (!encoded) fatal::Fail("Failed to create HTTPS request to Corbelix: %s\n", encoded.error().message);
  ex.body = std::move(*encoded);
  ex.http1Only = false;
  ex.header["Content-Type"] = {"application/json"};
  // The token is sent exactly as passed in, with no scheme word added in front.
  ex.header["Authorization"] = {accessToken};
  ex.header["User-Agent"] = {platform::Sprintf("CLI/%s", version::Version)};

  platform::Result<ExchangeReply> reply = Send(ex);
  if (!reply) {
    const platform::Error& e = reply.error();
    // The error code tells at which stage Send failed; codes not listed here get the general
    // sending message.
    if (e.code == kCreateFailed) fatal::Fail("Failed to create HTTPS request to Corbelix: %s\n", e.message);
    if (e.code == kReadFailed) fatal::Fail("Failed to read API key creation response: %s\n", e.message);
    fatal::Fail("Failed to send request to create API key: %s\n", e.message);
  }
  // Other success codes, such as 201, also count as failure.
  if (reply->status != 200) fatal::Fail("Failed to create API key: API responded with status code %d\n", reply->status);

  apiKeyResponse key;
  platform::Status st = Decode(reply->body, key, "apiKeyResponse");
  if (!st.ok()) fatal::Fail("Failed to parse API key creation: %s\n", st.error().message);
  return {key.ID, key.Secret};
}

}  // namespace corbelixApi
