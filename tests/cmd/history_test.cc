// corbelix history against the fake service: the tables of a stack across
// its environments and of an environment across its stacks.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fake_service.h"

namespace {

using testsupport::FakeReply;

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/stacks/org1/api/environments/deployments",
               FakeReply::Json(R"({"environments": [{"name": "dev"}, {"name": "prod"}, {"name": "qa"}]})"));
    service.On("GET", "/environments/org1/prod/deployments",
               FakeReply::Json(R"({"deployments": [{"name": "api", "deployments": [{"id": 99}]}, {"name": "web"}]})"));
    service.On("GET", "/stacks/org1/api/environments/dev/deployments", FakeReply::Json(R"({"deployments": [
        {"id": 3, "timestamp": "2019-08-03T10:00:00Z", "version": "v3", "status": "SUCCEEDED",
         "message": "Third", "changeSet": "cs-3", "codebuild": {"id": "build:3"}},
        {"id": 1, "timestamp": "2019-07-31T23:59:59Z", "version": "v1", "status": "SUCCEEDED", "message": "Old"}]})"));
    service.On("GET", "/stacks/org1/api/environments/prod/deployments", FakeReply::Json(R"({"deployments": [
        {"id": 7, "timestamp": "2019-08-31T00:00:00Z", "version": "v9", "status": "SUCCEEDED", "message": "At the end"},
        {"id": 6, "timestamp": "2019-08-05T08:30:00.250Z", "version": "", "status": "FAILED",
         "message": "A deployment message long enough to wrap in its cell"}]})"));
    service.On("GET", "/stacks/org1/api/environments/qa/deployments", FakeReply::Json(R"({"deployments": [
        {"id": 2, "timestamp": "2019-08-01T00:00:00Z", "version": "v2", "status": "SUCCEEDED", "message": "First"}]})"));
    service.On("GET", "/stacks/org1/web/environments/prod/deployments", FakeReply::Json(R"({"deployments": [
        {"id": 4, "timestamp": "2019-08-04T12:00:00-07:00", "version": "w1", "status": "SUCCEEDED", "message": "Web"}]})"));
  }
  testsupport::RunResult run(std::vector<std::string> args) {
    return testsupport::RunCorbelix(args, {{"_CORBELIX_API_BASE", service.BaseUrl()},
                                           {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                                           {"CORBELIX_KEY", "AKID"},
                                           {"CORBELIX_SECRET", "s3cret"},
                                           {"CORBELIX_ORG_ID", "org1"},
                                           {"TZ", "UTC"}});
  }
  testsupport::FakeService service;
};

// Every environment of the stack in one table, newest first; the window
// keeps its start and leaves out its end.
TEST_F(History, StackAcrossEnvironments) {
  auto r = run({"history", "-n", "api", "--start-time", "2019-08-01T00:00:00+00:00", "--end-time",
                "2019-08-31T00:00:00Z", "-c", "envName,status,timestamp,version,changeSet,codeBuildId"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "+------------------+-----------+--------------------------+---------+------------+--------------+\n"
            "| ENVIRONMENT NAME |  STATUS   |      FINISHED TIME       | VERSION | CHANGE SET | CODEBUILD ID |\n"
            "+------------------+-----------+--------------------------+---------+------------+--------------+\n"
            "| prod             | FAILED    | 2019-08-05T08:30:00.250Z |       - |            |              |\n"
            "| dev              | SUCCEEDED | 2019-08-03T10:00:00Z     | v3      | cs-3       | build:3      |\n"
            "| qa               | SUCCEEDED | 2019-08-01T00:00:00Z     | v2      |            |              |\n"
            "+------------------+-----------+--------------------------+---------+------------+--------------+\n");
}

// The stacks of one environment, in the default columns.
TEST_F(History, EnvironmentAcrossStacks) {
  auto r = run({"history", "-e", "prod", "--start-time", "2019-08-02"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "+------------+------------------+--------------------------------+-----------+---------------------------+---------+\n"
            "| STACK NAME | ENVIRONMENT NAME |            MESSAGE             |  STATUS   |       FINISHED TIME       | VERSION |\n"
            "+------------+------------------+--------------------------------+-----------+---------------------------+---------+\n"
            "| api        | prod             | At the end                     | SUCCEEDED | 2019-08-31T00:00:00Z      | v9      |\n"
            "| api        | prod             | A deployment message long      | FAILED    | 2019-08-05T08:30:00.250Z  |       - |\n"
            "|            |                  | enough to wrap in its cell     |           |                           |         |\n"
            "| web        | prod             | Web                            | SUCCEEDED | 2019-08-04T12:00:00-07:00 | w1      |\n"
            "+------------+------------------+--------------------------------+-----------+---------------------------+---------+\n");
}

TEST_F(History, NoDeploymentInTheWindow) {
  auto r = run({"history", "-n", "api", "-e", "qa", "--since", "2h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "The stack or environment has no deployments\n");
}

}  // namespace
