#include "platform/mask.h"

namespace platform {

std::string MaskSecret(std::string_view value) { return value.empty() ? std::string() : std::string("********"); }

}  // namespace platform
