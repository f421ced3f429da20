// Host names in addresses: an IPv6 literal goes in brackets ("[::1]").
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The host as an address writes it: an IPv6 literal in brackets, anything
// else (brackets already there included) as it is.
std::string UrlHost(std::string_view host);

// The host without the brackets of an IPv6 literal, as the resolver takes it.
std::string BareHost(std::string_view host);

}  // namespace platform
