#include "platform/url_host.h"

namespace platform {

std::string UrlHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos || (!host.empty() && host.front() == '[')) return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

}  // namespace platform
