// Authorisation of Git providers.
#pragma once

#include <string>

#include "corbelixApi/codec.h"

namespace corbelixApi {

struct GitProviderOauthGetResult {
  std::string AuthorizeUrl;
  std::string AuthType;  // "OAuth2" or "PersonalAccessToken"
};
void describe(codec::Fields& f, GitProviderOauthGetResult& r);

struct GitProviderOauthPostParams {
  std::string Code;
  std::string Secret;
  std::string Token;
  std::string User;
};

// GET /git/<provider>/oauth.
GitProviderOauthGetResult GitProviderOauthGet(const std::string& provider);
// POST /git/<provider>/oauth.
void GitProviderOauthPost(const std::string& provider, const GitProviderOauthPostParams& params);

}  // namespace corbelixApi
