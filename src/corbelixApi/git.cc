/*
 * Authorises a Git provider over one path, /git/<provider>/oauth, using the stored key: the GET
 * fetches the URL and the kind of authorisation, the POST hands over the credentials, and a
 * failure of either ends the process.
 */
#include "corbelixApi/git.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

void describe(codec::Fields& f, GitProviderOauthGetResult& r) {
  f.record("GitProviderOauthGetResult").add("authorizeUrl", r.AuthorizeUrl).add("authType", r.AuthType);
}

GitProviderOauthGetResult GitProviderOauthGet(const std::string& provider) {
  platform::Result<std::string> body = request("GET", "/git/" + segment(provider) + "/oauth", Body(), false);
  if (!body) fatalError("ERROR: Failed to get Git provider OAuth URL: %s\n", body.error().message);
  return decodeOrExit<GitProviderOauthGetResult>(*body, "Failed to unmarshal server response: %s\n",
                                                 "GitProviderOauthGetResult");
}

void GitProviderOauthPost(const std::string& provider, const GitProviderOauthPostParams& params) {
  Json j = Json::object();
  // Empty fields are left out rather than sent as "", so a call with only Token set sends one key
  // and a call with nothing set sends {}.
  if (!params.Code.empty()) j["code"] = params.Code;
  if (!params.Secret.empty()) j["secret"] = params.Secret;
  if (!params.Token.empty()) j["token"] = params.Token;
  if (!params.User.empty()) j["user"] = params.User;
  platform::Result<std::string> body =
      request("POST", "/git/" + segment(provider) + "/oauth", Body::Json(Encode(j)), false);
  if (!body) fatalError("ERROR: Failed to post Git provider OAuth: %s\n", body.error().message);
}

}  // namespace corbelixApi
