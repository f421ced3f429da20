// The HTTP proxy that the environment names for an address, chosen as the
// service client chooses it: HTTPS_PROXY for https, HTTP_PROXY for http
// (not under CGI), the lower-case names as well, NO_PROXY as libcurl reads
// it, and never for the loopback host.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace utils {

struct ProxyServer {
  std::string host, port;
  std::string authorization;  // the Proxy-Authorization value, or empty
};

// None: the request goes direct. An error names a proxy setting that
// cannot be used.
platform::Result<std::optional<ProxyServer>> ProxyFromEnvironment(const std::string& scheme, const std::string& host);

// Whether NO_PROXY's list (libcurl's reading) exempts host.
bool NoProxyMatches(const std::string& list, const std::string& host);

}  // namespace utils
