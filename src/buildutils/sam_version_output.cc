// The version in the output of `sam --version`.
#include "buildutils/sam_version.h"

#include <optional>
#include <string>

#include <re2/re2.h>

namespace buildutils {

re2::LazyRE2 samVersionRE = {R"(version (\d.+))"};

std::optional<std::string> SamVersionOf(const std::string& output) {
  std::string version;
  if (!re2::RE2::PartialMatch(output, *samVersionRE, &version)) return std::nullopt;
  return "v" + version;
}

}  // namespace buildutils
