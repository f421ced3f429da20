// API key creation with the sign-in's access token: a request of its own,
// outside the request frame.
#pragma once

#include <string>
#include <utility>

namespace corbelixApi {

// The new key's ID and secret. Every failure ends the run with status 1.
std::pair<std::string, std::string> CreateAPIKey(const std::string& description, const std::string& accessToken);

}  // namespace corbelixApi
