// HTTP transport of the AWS layer, on libcurl. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy), the trust store from
// AWS_CA_BUNDLE when it is set.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace aws {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; empty when absent.
std::string HeaderValue(const Headers& headers, std::string_view name);
void SetHeader(Headers& headers, std::string name, std::string value);

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, path and query already percent-encoded
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // "Not Found"
  Headers headers;
  std::string body;

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  // "404 Not Found"
  std::string StatusLine() const;
};

struct TransportOptions {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds timeout{0};  // whole request; 0 is none
};

// Sends one request. A reply with any status is a value; only a failure to
// get a reply (refused connection, timeout, TLS) is an error, whose message
// is libcurl's; its code is "Timeout" for the time limit and
// "BodyReadError" when the status arrived but the body did not.
platform::Result<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options = {});

// The standard reason phrase of a status, for replies that carry none.
std::string ReasonPhrase(int status);

}  // namespace aws
