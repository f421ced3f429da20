// The README's "Using corbelix" section shows only command lines that a
// test runs through the built binary against the fakes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readme.h"

namespace {

TEST(Readme, UsageShowsOnlyCommandsTheTestsRun) {
  // Each line with the test that runs it (by testsupport::ReadmeCommand).
  const std::vector<std::string> run = {
      "corbelix login",   // Login.PromptsForMissingValues
      "corbelix whoami",  // Login.Whoami
      // DeployMoto.TheReadmesRemoteDeploymentDeploysTheReference
      "corbelix deploy -n app -e prod -r main --non-interactive",
      // Pipeline1Deploy.TheReadmesLocalDeploymentDeploysTheProject
      "corbelix deploy -n app -e prod --strategy local -t template.yaml --non-interactive",
  };
  EXPECT_EQ(testsupport::ReadmeUsageCommands(), run);
}

}  // namespace
