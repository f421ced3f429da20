#include "aws/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "platform/curl.h"
#include "platform/curl_pool.h"

namespace aws {

namespace {

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or a proxy's reply) starts over.
    response->headers.clear();
    response->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) response->reason = trim(rest.substr(sp2 + 1));
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * n;
}

}  // namespace

platform::Result<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options) {
  // The handle keeps its connection to the host for the next request.
  platform::CurlLease lease(request.url,
                            options.sideBySide ? platform::CurlLease::Use::SideBySide : platform::CurlLease::Use::Shared);
  CURL* curl = lease.get();
  if (!curl) return platform::Result<HttpResponse>::Fail("cannot create an HTTP handle");
  HttpResponse response;
  platform::CurlHeaderList headers;
  // curl adds these unless told not to; a signed request must carry exactly
  // what was signed.
  headers.Suppress("Expect");
  if (HeaderValue(request.headers, "Content-Type").empty()) headers.Suppress("Content-Type");
  if (HeaderValue(request.headers, "Accept").empty()) headers.Suppress("Accept");
  for (const auto& [k, v] : request.headers) {
    if (platform::Status st = headers.Add(k, v); !st)
      return platform::Result<HttpResponse>::Fail(request.method + " \"" + request.url + "\": " + st.error().message,
                                                  "InvalidHeader");
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "corbelix");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  if (options.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  } else {
    lease.SetAttemptLimit(platform::RequestAttemptLimit());
  }
  if (options.readTimeout.count() > 0) lease.SetReadLimit(options.readTimeout);
  // Query and JSON calls, reads among them, all travel as POST; libcurl may
  // send them again when a kept connection drops, and the retry policy
  // decides about their failures. A REST change is never resent by libcurl.
  if (request.method == "PUT" || request.method == "DELETE" || request.method == "PATCH") lease.SendOnce();
  if (const char* ca = std::getenv("AWS_CA_BUNDLE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Never null: curl would read a null body from standard input. The
    // bytes are sent from where they lie, not copied.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  lease.ReadReplyInto(response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    platform::LeaseEnd ended = lease.Ended();
    std::string cause = ended != platform::LeaseEnd::None ? lease.EndedText() : *errbuf ? errbuf : curl_easy_strerror(rc);
    // A failure after the status line arrived is one of reading the body.
    const char* code = ended == platform::LeaseEnd::Oversized ? kReplyTooLarge
                       : rc == CURLE_OPERATION_TIMEDOUT || ended == platform::LeaseEnd::Stalled ||
                               ended == platform::LeaseEnd::AttemptLimit
                           ? "Timeout"
                       : status > 0 ? "BodyReadError"
                                    : "";
    return platform::Result<HttpResponse>::Fail(request.method + " \"" + request.url + "\": " + cause, code);
  }
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace aws
