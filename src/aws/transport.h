// HTTP transport of the AWS layer, on libcurl, with one connection kept per
// host for every request of the process (platform/curl_pool.h). Proxies come from the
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
  Body(std::shared_ptr<const void> owner, std::string_view bytes)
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
  std::shared_ptr<const void> owner_;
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
  // The whole request. With 0, the reply must be complete within the
  // process's attempt limit (platform::RequestAttemptLimit, 5 min) from the
  // end of sending the body, so that a long upload goes on.
  std::chrono::milliseconds timeout{0};
  // No byte for this long ends the request; 0 is the process's read limit
  // (platform::RequestReadLimit, 60 s).
  std::chrono::milliseconds readTimeout{0};
  // Sent side by side with others to the same host (an upload's parts): it
  // may open a connection of its own instead of waiting for the host's.
  bool sideBySide = false;
};

// The code of a reply that passed platform::kReplySizeLimit; it is not
// worth sending again.
inline constexpr const char* kReplyTooLarge = "ReplyTooLarge";

// Sends one request. A reply with any status is a value; only a failure to
// get a reply (refused connection, timeout, TLS) is an error, whose message
// is libcurl's or the limit's; its code is "Timeout" for a time limit or
// the read limit, kReplyTooLarge for the size limit and "BodyReadError"
// when the status arrived but the body did not. A PUT, DELETE or PATCH is
// never sent twice: a kept connection that drops under it is its failure.
platform::Result<HttpResponse> Send(const HttpRequest& request, const TransportOptions& options = {});

// The standard reason phrase of a status, for replies that carry none.
std::string ReasonPhrase(int status);

}  // namespace aws
