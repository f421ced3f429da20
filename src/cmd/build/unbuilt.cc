// Steps not in this build yet: reaching one ends the run with an error
// instead of reporting work that never happened.
#include "cmd/build/actions.h"
#include "cmd/build/runner.h"

namespace build {

namespace {
[[noreturn]] void unbuilt(const std::string& phase) {
  buildError("not available in this build", phase, std::nullopt, "");
}
}  // namespace

void updateTemplate(const std::string&, const std::string&, ExtendedStageInfo&) { unbuilt("Update Template"); }

}  // namespace build
