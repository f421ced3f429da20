#include "corbelixApi/contents.h"

#include <map>

#include "corbelixApi/contents_decode.h"

namespace corbelixApi {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

std::string pathSegment(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$') out += ch;
    else percent(out, c);
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (unreserved(c)) out += ch;
    else if (c == ' ') out += '+';
    else percent(out, c);
  }
  return out;
}

}  // namespace

std::string contentsResource(const StacksEnvironmentsDeploymentsContentsGetParams& params) {
  std::string resource = "/stacks/" + pathSegment(params.OrgID) + "/" + pathSegment(params.StackName) +
                         "/environments/" + pathSegment(params.EnvironmentName) + "/deployments/" +
                         std::to_string(params.DeploymentId) + "/contents";
  std::map<std::string, std::string> query;
  if (!params.NestedArn.empty()) query["nestedArn"] = pathSegment(params.NestedArn);
  if (!params.EphemeralID.empty()) query["ephemeralId"] = params.EphemeralID;
  char sep = '?';
  for (const auto& [key, value] : query) {
    resource += sep + queryEscape(key) + "=" + queryEscape(value);
    sep = '&';
  }
  return resource;
}

}  // namespace corbelixApi
