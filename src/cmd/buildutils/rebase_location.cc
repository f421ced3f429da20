#include "cmd/buildutils/rebase_location.h"

namespace buildutils {

void RebaseLocation(yaml::Map& properties, const std::string& key,
                    const std::function<std::string(const std::string&)>& rebased) {
  auto it = properties.find(key);
  if (it == properties.end() || !it->second.IsString()) return;
  const std::string location = it->second.AsString();
  if (location.empty() || location[0] == '/' || location.rfind("s3://", 0) == 0) return;
  it->second = yaml::Document(rebased(location));
}

}  // namespace buildutils
