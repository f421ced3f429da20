// The request frame of the service's REST API: base address, sign-in check,
// authentication, transport settings, retries and the mapping of replies to
// errors. Every endpoint function sends through it.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "corbelixApi/codec.h"
#include "corbelixApi/transport.h"
#include "fatal/printers.h"
#include "platform/result.h"

namespace corbelixApi {

// Requests go over the frame's own HTTP/1.1 transport while this is on.
// Both are read and set from any thread.
extern std::atomic<bool> DisableHTTP2;
// Set by the first version check of the process.
extern std::atomic<bool> CLIVersionChecked;

// The error body of the service.
struct corbelixStatusMessage {
  int64_t StatusCode = 0;
  std::string Error;
  std::string Message;
};
void describe(codec::Fields& f, corbelixStatusMessage& m);

// The latest-version document of the update host.
struct corbelixVersions {
  std::string Version;
  std::string Sha256;
};
void describe(codec::Fields& f, corbelixVersions& v);

// The refusal returned when nobody has signed in, and its error code (a
// reply of the service carrying the same text does not have the code).
inline constexpr const char* kNotLoggedIn =
    "Attempting to access Corbelix before logging in. Please run `corbelix login` first.";
inline constexpr const char* kNotLoggedInCode = "NotLoggedIn";

// The printers of the frame's own lines.
inline const fatal::Printer& errorText = fatal::ErrorText;
inline const fatal::Printer& yellowText = fatal::YellowText;

// Format and arguments on the colour-aware standard error.
template <typename... A>
void colorError(std::string_view format, const A&... args) {
  fatal::ColorError(format, args...);
}

// The base address chosen by the setting `env`, followed by the resource
// (path and query, beginning with "/"). A deployment name that is not a
// host label is refused.
platform::Result<std::string> url(std::string_view resource);

// A request body: none, a value encoded as JSON (Encode), or raw bytes (the
// header map then names the Content-Type). An encoding that failed travels
// with the body, and the frame returns it before anything is sent.
class Body {
 public:
  Body() = default;
  static Body Json(std::string encoded) { return Body(std::move(encoded)); }
  static Body Json(platform::Result<std::string> encoded) {
    if (!encoded) {
      Body b;
      b.fault_ = encoded.error();
      return b;
    }
    return Body(std::move(*encoded));
  }
  static Body Raw(std::string bytes) { return Body(std::move(bytes)); }
  bool present() const { return bytes_.has_value(); }
  const std::string& bytes() const { return *bytes_; }
  const std::optional<platform::Error>& fault() const { return fault_; }

 private:
  explicit Body(std::string b) : bytes_(std::move(b)) {}
  std::optional<std::string> bytes_;
  std::optional<platform::Error> fault_;
};

struct Reply {
  std::string body;
  Header header;
};

// Sends one request to the service and maps its reply; on failure the
// error's text is one of the frame's fixed texts.
platform::Result<Reply> httpRequest(std::string_view method, std::string_view resource, const Body& body,
                                    const std::optional<Header>& headers, bool allowUnauthorized,
                                    std::string_view authorization);

// The thin forms every endpoint function sends through.
platform::Result<std::string> request(std::string_view method, std::string_view resource, const Body& body,
                                      bool allowUnauthorized);
platform::Result<std::string> requestWithAuthorization(std::string_view method, std::string_view resource,
                                                       const Body& body, bool allowUnauthorized,
                                                       std::string_view authorization);
platform::Result<Reply> requestWithHeaders(std::string_view method, std::string_view resource, const Body& body,
                                           const std::optional<Header>& headers, bool allowUnauthorized = false);

// Checks once per process whether a newer client has been published.
void CheckCLIVersion();

// The organisation ID that heads stack and environment paths.
std::string GetOrgID();

// The time limit of one exchange with the service; tests shorten it.
std::chrono::milliseconds RequestTimeout();
void SetRequestTimeout(std::chrono::milliseconds limit);  // zero restores 35 s

}  // namespace corbelixApi
