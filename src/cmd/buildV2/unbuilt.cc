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

void packageStage(StageInfo&) { unbuilt("package"); }
void submitChangeSet(StageInfo&) { unbuilt("submit-change-set"); }

}  // namespace buildV2
