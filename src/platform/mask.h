// The one form in which a secret (an API secret, an AWS secret key or
// session token, a password, a token, a build-environment or secret value)
// may reach any output line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A fixed mask that tells neither the value nor its length; an empty value
// stays empty, so that a line still shows that nothing was set.
std::string MaskSecret(std::string_view value);

}  // namespace platform
