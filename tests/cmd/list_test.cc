// corbelix list against the fake service: the stack table in the default
// and in chosen columns, and its argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "fake_service.h"

namespace {

using testsupport::FakeReply;

// Runs the list command as a separate process against a fake HTTP service and compares exit
// status, printed text and recorded requests. SetUp registers three stacks that differ in owner,
// tags, template path and deployed environment, so one reply yields filled, partly filled and
// empty cells. Tests go through run(), which points the program at the service and supplies its
// credentials. A test can register a route again before run() to change a reply. Recorded requests
// add up over the runs of one test, so deploymentRequests() has to be read before a second run
// adds to it.
class List : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    // The api tags arrive as team before env, so the sorted output differs from the reply's order.
    // The web tag is a number, and web has neither a template path nor a remote link.
    service.On("GET", "/stacks", FakeReply::Json(R"([
        {"name": "api", "id": 12, "owner": "org1", "tags": {"team": "core", "env": "prod"},
         "latestDeployedEnvironment": "prod", "templatePath": "template.yaml",
         "remoteLink": "https://git.example/org1/api"},
        {"name": "draft", "id": 7, "owner": "org1", "tags": {}, "templatePath": "sam.yaml"},
        {"name": "web", "id": 3, "owner": "org2", "tags": {"size": 3},
         "latestDeployedEnvironment": "dev"}])"));
    // The table takes the first entry, 5. Taking the last would show FAILED and cs-4 instead.
    service.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Json(R"({"deployments": [
        {"id": 5, "status": "SUCCEEDED", "changeSet": "cs-5"}, {"id": 4, "status": "FAILED", "changeSet": "cs-4"}]})"));
    // The run's own organisation is org1, so this route under org2 is reached only when the
    // stack's owner goes into the path.
    service.On("GET", "/stacks/org2/web/environments/dev/deployments", FakeReply::Json(R"({"deployments": []})"));
  }
  testsupport::RunResult run(std::vector<std::string> args) {
    // The vector is taken by value, so the subcommand can be put in front without changing the
    // caller's list.
    args.insert(args.begin(), "list");
    return testsupport::RunCorbelix(args, {{"_CORBELIX_API_BASE", service.BaseUrl()},
                                           {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                                           {"CORBELIX_KEY", "AKID"},
                                           {"CORBELIX_SECRET", "s3cret"},
                                           {"CORBELIX_ORG_ID", "org1"}});
  }
  size_t deploymentRequests() const {
    size_t n = 0;
    for (const auto& r : service.Requests())
      if (r.path.find("/deployments") != std::string::npos) ++n;
    return n;
  }
  testsupport::FakeService service;
};

// The default columns cost no deployment request; tags are sorted pairs,
// "-" when there are none.
TEST_F(List, DefaultColumns) {
  auto r = run({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The whole table is compared, so widths count too: the longest tags cell has 23 characters, and
  // one space on each side gives 25 dashes. A lone "-" is right-aligned while text is
  // left-aligned.
  EXPECT_EQ(r.out,
            "+------------+-------------------------+------------------------------+---------------+\n"
            "| STACK NAME |          TAGS           |           GIT REPO           | TEMPLATE PATH |\n"
            "+------------+-------------------------+------------------------------+---------------+\n"
            "| api        | [env: prod][team: core] | https://git.example/org1/api | template.yaml |\n"
            "| draft      |                       - |                              | sam.yaml      |\n"
            "| web        | [size: 3]               |                              |               |\n"
            "+------------+-------------------------+------------------------------+---------------+\n");
  EXPECT_EQ(deploymentRequests(), 0u);
}

// Deployment columns ask once per stack with a latest deployed
// environment, in that stack's owner; deployed-only leaves out the rest.
TEST_F(List, DeploymentColumnsAndDeployedOnly) {
  auto r = run({"-c", "stackId,stackName,latestDeployedEnvironment,latestDeployedStatus,latestDeployedChangeSet"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Two different reasons lead to "-": draft has no deployed environment, while web has one, dev,
  // whose deployment list is empty.
  EXPECT_EQ(r.out,
            "+----------+------------+-----------------------------+------------------------+---------------------------+\n"
            "| STACK ID | STACK NAME | LATEST DEPLOYED ENVIRONMENT | LATEST DEPLOYED STATUS | LATEST DEPLOYED CHANGESET |\n"
            "+----------+------------+-----------------------------+------------------------+---------------------------+\n"
            "|       12 | api        | prod                        | SUCCEEDED              | cs-5                      |\n"
            "|        7 | draft      |                           - |                      - |                         - |\n"
            "|        3 | web        | dev                         |                      - |                         - |\n"
            "+----------+------------+-----------------------------+------------------------+---------------------------+\n");
  // Status and change set share one reply per stack: api and web give 2 requests, not 4, and draft
  // gives none.
  EXPECT_EQ(deploymentRequests(), 2u);

  // A column named twice is printed twice; the list is not reduced to distinct names.
  auto only = run({"--deployed-only", "-c", "stackName,stackName"});
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_EQ(only.out,
            "+------------+------------+\n"
            "| STACK NAME | STACK NAME |\n"
            "+------------+------------+\n"
            "| api        | api        |\n"
            "| web        | web        |\n"
            "+------------+------------+\n");
}

// An empty name between two commas counts as an unsupported column and is not skipped.
TEST_F(List, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"extra"}, "no positional arguments are accepted"},
      {{"-c", "stackName,nope"}, "'nope' is not a supported column name."},
      {{"--columns", "stackName,,tags"}, "'' is not a supported column name."},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and further text may follow the message.
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
  }
}

// A failed deployment request ends the run before any table is printed.
TEST_F(List, FailedDeploymentRequest) {
  // Registering the route again replaces the successful reply from SetUp.
  service.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Text("boom", 500));
  auto r = run({"-c", "stackName,latestDeployedStatus"});
  EXPECT_EQ(r.status, 1);
  // Even the header stays unprinted, so the rows have to be complete before output begins.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("ERROR: Failed to get stack: ", 0), 0u) << r.err;
}

}  // namespace
