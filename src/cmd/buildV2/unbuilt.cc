// Stage actions not in this build yet: reaching one fails its step instead
// of reporting work that never happened.
#include "cmd/buildV2/actions.h"
#include "cmd/buildV2/runner.h"

namespace buildV2 {

namespace {
[[noreturn]] void unbuilt(const std::string& stage) {
  buildError("not available in this build", stage, std::nullopt, "");
}
}  // namespace

void addIntegrations(const std::string&, const std::string&, StageInfo&) { unbuilt("add-integrations"); }
void addEnvironmentContext(const std::string&, const std::string&, StageInfo&) {
  unbuilt("add-environment-context");
}
void convertEdgeFunctions(StageInfo&) { unbuilt("convert-edge-functions"); }
void restoreEdgeFunctions(StageInfo&) { unbuilt("restore-edge-functions"); }

}  // namespace buildV2
