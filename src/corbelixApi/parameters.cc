/*
 * Reads and writes an environment's configuration document together with its version. The read
 * takes the current version from a reply header, and the write sends the version the caller
 * expects in a request header. Reads prefer the build token, while writes go out with the stored
 * key. EnvironmentsConfigPut wraps TryEnvironmentsConfigPut and turns its failure into an exit.
 */
#include "corbelixApi/parameters.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

namespace {
constexpr const char* kCurrentVersionHeader = "X-Corbelix-Parameters-Current-Version";
constexpr const char* kExpectedVersionHeader = "X-Corbelix-Parameters-Expected-Version";
}  // namespace

EnvironmentsConfigGetResult EnvironmentsConfigGet(const EnvironmentsConfigGetParams& params) {
  std::string resource = environmentPath(params.Owner, params.Name) + "/config";
  EnvironmentsConfigGetResult result;
  std::string body;
  std::string token = codeBuildToken();
  if (!token.empty()) {
    // This form hands no reply headers back, so the version stays empty.
    platform::Result<std::string> r =
        requestWithAuthorization("GET", resource, Body(), false, platform::Sprintf("CodeBuildToken %s", token));
    if (!r) fatalError("ERROR: Failed to get environment config: %s\n", r.error().message);
    body = std::move(*r);
  } else {
    platform::Result<Reply> r = requestWithHeaders("GET", resource, Body(), std::nullopt);
    if (!r) fatalError("ERROR: Failed to get environment config: %s\n", r.error().message);
    auto it = r->header.find(kCurrentVersionHeader);
    // A header holds a list of values and the first one counts. With no such header the version
    // stays empty.
    if (it != r->header.end() && !it->second.empty()) result.CurrentVersion = it->second.front();
    body = std::move(r->body);
  }
  // Re-indenting doubles as the check that the reply is JSON: a body that does not parse ends the
  // process.
  platform::Result<std::string> indented = IndentJson(body);
  if (!indented) fatalError("Failed to parse GET /environments/.../config response: %s\n", indented.error().message);
  result.Config = std::move(*indented);
  return result;
}

platform::Status TryEnvironmentsConfigPut(const EnvironmentsConfigPutParams& params) {
  Header headers;
  headers["Content-Type"] = {"application/json"};
  // With an empty version the header is left out, so the write names no version to compare.
  if (!params.ExpectedVersion.empty()) headers[kExpectedVersionHeader] = {params.ExpectedVersion};
  platform::Result<Reply> r = requestWithHeaders("PUT", environmentPath(params.Owner, params.Name) + "/config",
                                                 Body::Raw(params.Config), headers);
  if (!r) {
    const char* format = "ERROR: Failed to put environment config: %s\n";
    return platform::Status::Fail(platform::Sprintf(format, r.error().message));
  }
  return platform::Status::Ok();
}

void EnvironmentsConfigPut(const EnvironmentsConfigPutParams& params) {
  platform::Status st = TryEnvironmentsConfigPut(params);
  // The message already carries its "ERROR:" prefix and line break, so it is printed through a
  // bare "%s".
  if (!st) fatalError("%s", st.error().message);
}

}  // namespace corbelixApi
