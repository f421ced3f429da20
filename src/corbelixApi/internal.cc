/*
 * Escapes names and query values, picks the credentials for a request and ends the process on
 * failure. requestWithToken reads the build token and goes through requestWithAuthorization or
 * request, which both lead to httpRequest. That function in turn takes the key pair from
 * storedCredentials.
 */
#include "corbelixApi/internal.h"

#include "config/credentials.h"
#include "platform/query_escape.h"
#include "quenlo/quenlo.h"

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

}  // namespace

std::string segment(std::string_view name) {
  // A name of only dots would be read as a relative path step.
  if (name == "." || name == "..") return name == "." ? "%2E" : "%2E%2E";
  std::string out;
  // Escaping goes byte by byte, so a UTF-8 "é" becomes "%C3%A9". A slash becomes "%2F" and cannot
  // start a new segment.
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += ch;
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view value) { return platform::QueryEscape(std::string(value)); }

std::string codeBuildToken() { return quenlo::GetString("corbelixCodeBuildToken"); }

platform::Result<std::string> requestWithToken(std::string_view method, std::string_view resource,
                                               const Body& body) {
  std::string token = codeBuildToken();
  if (!token.empty()) {
    // A non-empty authorization also passes the login check in httpRequest, so this route works
    // with no stored key.
    return requestWithAuthorization(method, resource, body, false, platform::Sprintf("CodeBuildToken %s", token));
  }
  return request(method, resource, body, false);
}

void fatalError(std::string_view format, const std::string& cause) {
  // The cause goes in as an argument, so a percent sign inside it is not read as part of the
  // format.
  fatal::Error(format, cause);
  fatal::Exit(1);
}

storedKey storedCredentials() {
  config::Config c = config::Get();
  return storedKey{c.Corbelix.Key, c.Corbelix.Secret};
}

}  // namespace corbelixApi
