// One HTTP exchange over libcurl: proxies from the environment, an overall
// time limit and the process's read limit, redirects followed by hand so
// that credentials stay with the origin they were meant for. A request other
// than GET or HEAD is never sent twice by the transport.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace corbelixApi {

// Header names compare without regard to letter case.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using Header = std::map<std::string, std::vector<std::string>, HeaderNameLess>;

// "content-type" -> "Content-Type".
std::string CanonicalHeaderKey(std::string_view name);

struct Exchange {
  std::string method;
  std::string url;
  Header header;
  std::optional<std::string> body;
  bool http1Only = true;
  // Covers connecting, every redirect and reading the body; zero for none.
  std::chrono::milliseconds timeout{0};
};

struct ExchangeReply {
  int status = 0;
  Header header;
  std::string body;
};

// Failure stages, in the error's code.
inline constexpr const char* kCreateFailed = "create";    // the address does not parse
inline constexpr const char* kSendFailed = "send";        // no reply
inline constexpr const char* kSendTimedOut = "timeout";   // no reply headers within the limit
inline constexpr const char* kReadFailed = "read";        // reply headers came, the body did not

// Sends one request. Redirects (301, 302, 303, 307, 308 with a Location)
// are followed up to ten times; 301 to 303 turn into a GET without a body.
// Authorization leaves the header set for good once a redirect goes to
// another origin (scheme, host or port).
platform::Result<ExchangeReply> Send(const Exchange& exchange);

// "Get", "Post", ...: the operation word of a failure text.
std::string OperationWord(std::string_view method);

}  // namespace corbelixApi
