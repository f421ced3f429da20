// HTTP transport of the AWS layer, on libcurl, with connections kept per
// host for later requests (platform/curl_pool.h). Proxies come from the
// environment (http_proxy, https_proxy, no_proxy), the trust store from
// AWS_CA_BUNDLE when it is set.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace aws {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; empty when absent.
std::string HeaderValue(const Headers& headers, std::string_view name);
void SetHeader(Headers& headers, std::string name, std::string value);

// The bytes a request sends. Copies share them: a request copied into
// another form, or sent again on a retry, never copies its payload.
class Body {
 public:
  Body() = default;
  Body(std::string text);
  Body(const char* text) : Body(std::string(text)) {}
  // `bytes` lie within `owner`, which keeps them alive.
  Body(std::shared_ptr<const std::string> owner, std::string_view bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  // Bytes [offset, offset + length) of this body, sharing its storage.
  Body Slice(std::size_t offset, std::size_t length) const;

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string str() const { return std::string(bytes_); }

  friend bool operator==(const Body& a, std::string_view b) { return a.bytes_ == b; }

 private:
  std::shared_ptr<const std::string> owner_;
  std::string_view bytes_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute, path and query already percent-encoded
  Headers headers;
  Body body;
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
  // No byte for this long ends the request; 0 is the process's read limit
  // (platform::RequestReadLimit, 60 s).
  std::chrono::milliseconds readTimeout{0};
};

// Sends one request. A reply with any status is a value; only a failure to
// get a reply (refused connection, timeout, TLS) is an error, whose message
// is libcurl's; its code is "Timeout" for a time limit or the read limit and
// "BodyReadError" when the status arrived but the body did not. A request
// other than GET or HEAD is never sent twice: it goes on a new connection,
// and a connection that drops is its failure.
platform::Result<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options = {});

// The standard reason phrase of a status, for replies that carry none.
std::string ReasonPhrase(int status);

}  // namespace aws
