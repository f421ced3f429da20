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

void RunStages(const std::string&, const std::string&, const BuildStages&, const ExtendedStageInfo&, bool) {
  unbuilt("PreBuild");
}
void uploadRepo(ExtendedStageInfo&) { unbuilt("Upload Repo"); }
void convertEdgeFunctions(StageInfo&, const std::shared_ptr<aws::Session>&) { unbuilt("ConvertEdgeFunctions"); }
void convertContainerFunctions(StageInfo&, const std::shared_ptr<aws::Session>&) {
  unbuilt("ConvertContainerFunctions");
}
void build(StageInfo&, const std::shared_ptr<aws::Session>&) { unbuilt("Build"); }
void packageStage(StageInfo&, const std::shared_ptr<aws::Session>&) { unbuilt("Package"); }
void restoreContainerFunctions(StageInfo&, const std::shared_ptr<aws::Session>&) {
  unbuilt("RestoreContainerFunctions");
}
void restoreEdgeFunctions(StageInfo&, const std::shared_ptr<aws::Session>&) { unbuilt("RestoreEdgeFunctions"); }
void changeset(StageInfo&, const std::shared_ptr<aws::Session>&) { unbuilt("SubmitChangeset"); }

}  // namespace build
