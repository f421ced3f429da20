#include "config/params.h"

#include "platform/format.h"

namespace config {

platform::Error RequiredParameter(const std::string& name) {
  return {platform::Sprintf("The required flag '%s' was not provided", name), ""};
}

platform::Error DisallowedParameter(const std::string& name, const std::string& other) {
  return {platform::Sprintf("The flag '%s' cannot be used with '%s'", name, other), ""};
}

}  // namespace config
