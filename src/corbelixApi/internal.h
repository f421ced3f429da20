// Helpers shared by the endpoint files.
#pragma once

#include <string>
#include <string_view>

#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/result.h"

namespace corbelixApi {

// The stored API key, from the environment or the credentials file.
struct storedKey {
  std::string Key;
  std::string Secret;
};
storedKey storedCredentials();

// A name percent-encoded as one path segment.
std::string segment(std::string_view name);
// "/environments/<owner>/<name>" with both names escaped.
std::string environmentPath(const std::string& owner, const std::string& name);
// "/stacks/<owner>/<stack>" with both names escaped.
std::string stackPath(const std::string& owner, const std::string& stack);
// Form encoding of a query value (space as "+"): platform::QueryEscape.
std::string queryEscape(std::string_view value);

// The build token setting, read at each call.
std::string codeBuildToken();

// Sends with "CodeBuildToken <token>" when the token is set, else with the
// stored key.
platform::Result<std::string> requestWithToken(std::string_view method, std::string_view resource,
                                               const Body& body);

// Reports a failure through the fatal error printer and ends with status 1.
[[noreturn]] void fatalError(std::string_view format, const std::string& cause);

// Decodes a reply or ends with status 1 through the given format.
template <typename T>
T decodeOrExit(const std::string& body, std::string_view format, std::string_view typeName) {
  T out{};
  platform::Status st = Decode(body, out, typeName);
  if (!st) fatalError(format, st.error().message);
  return out;
}

}  // namespace corbelixApi
