/*
 * Fetches the contents of one deployment of a stack. contentsResource builds the path and query,
 * requestWithToken sends the request, and decodeStackContents turns the body into the result and
 * its text. A failure ends the run unless the caller asked to ignore request errors.
 */
#include "corbelixApi/contents.h"

#include <map>

#include "corbelixApi/contents_decode.h"
#include "corbelixApi/internal.h"
#include "fatal/fatal.h"

namespace corbelixApi {

std::string contentsResource(const StacksEnvironmentsDeploymentsContentsGetParams& params) {
  std::string resource = stackPath(params.OrgID, params.StackName) + "/environments/" +
                         segment(params.EnvironmentName) + "/deployments/" + std::to_string(params.DeploymentId) +
                         "/contents";
  std::map<std::string, std::string> query;
  // The ARN is escaped as a path segment, but a query value of only dots
  // is no path step.
  if (!params.NestedArn.empty()) {
    const std::string& arn = params.NestedArn;
    // Outside the dot cases the ARN is escaped twice, here as a segment and again by queryEscape
    // below.
    query["nestedArn"] = arn == "." || arn == ".." ? arn : segment(arn);
  }
  if (!params.EphemeralID.empty()) query["ephemeralId"] = params.EphemeralID;
  char sep = '?';
  // The map iterates in key order, so ephemeralId precedes nestedArn when both are set; the first
  // pair follows "?" and later ones "&".
  for (const auto& [key, value] : query) {
    resource += sep + queryEscape(key) + "=" + queryEscape(value);
    sep = '&';
  }
  return resource;
}

std::pair<StacksEnvironmentsDeploymentsContentsGetResult, std::string> StacksEnvironmentsDeploymentsContentsGet(
    const StacksEnvironmentsDeploymentsContentsGetParams& params) {
  platform::Result<std::string> body = requestWithToken("GET", contentsResource(params), Body());
  if (!body) {
    // IgnoreErrors covers the request alone: it yields an empty result and text, while a body that
    // does not decode still ends the run.
    if (params.IgnoreErrors) {
      fatal::Fprintf(stderr, "WARNING: Failed to get stack contents: %s\n", body.error().message);
      return {};
    }
    fatal::Error("ERROR: Failed to get stack contents: %s\n", body.error().message);
    fatal::Exit(1);
  }
  platform::Result<contentsReply> reply = decodeStackContents(*body, params.NestedResourcePath);
  if (!reply) {
    reportContentsFailure(reply.error());
    fatal::Exit(1);
  }
  return {std::move(reply->result), std::move(reply->text)};
}

}  // namespace corbelixApi
