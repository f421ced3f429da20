// corbelix describe against the fake service: the summary, verbose and JSON
// forms for the three contents formats, nested SAM stacks included, the
// filter, the argument checks and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "cmd/describe.h"
#include "config/credentials.h"
#include "corbelixApi/request.h"
#include "fake_service.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "quenlo/quenlo.h"
#include "serverless_names.h"
#include "version/version.h"

namespace {

using testsupport::FakeReply;
using testsupport::FakeRequest;
using Json = nlohmann::ordered_json;

const std::string kContents = "/stacks/o1/my-stack/environments/dev/deployments/7/contents";
const std::string kDeployments = "/stacks/o1/my-stack/environments/dev/deployments";
const std::string kEnvironment = "/environments/o1/dev";
const std::string kBackendArn = "arn:aws:cloudformation:eu-west-1:123456789012:stack/my-stack-Backend/1";
const std::string kJobsArn = "arn:aws:cloudformation:eu-west-1:123456789012:stack/my-stack-Jobs/3";

std::string dataDir() { return CMD_TESTDATA_DIR "/describe/"; }

std::string readData(const std::string& name) {
  std::ifstream in(dataDir() + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "@file" texts become the file's contents; "@tree" the root's nested tree.
void resolve(Json& j, const Json& tree) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "@tree") j = tree;
    else if (!s.empty() && s[0] == '@') j = readData(s.substr(1));
    return;
  }
  if (j.is_structured())
    for (auto& e : j) resolve(e, tree);
}

std::string fixture(const std::string& name) {
  Json root = Json::parse(readData("sam.json"));
  resolve(root, Json());
  Json j = Json::parse(readData(name));
  resolve(j, root["nested"]);
  return j.dump();
}

// The service's deployment list with one deployment.
std::string deploymentList(const std::string& status = "deployed") {
  return R"({"deployments":[{"id":7,"status":")" + status +
         R"(","finishedTimestamp":"2026-01-02T03:04:05Z","changeSet":"cs-1"},{"id":6,"status":"deployed"}],)"
         R"("cloudFormationStackName":"my-stack-dev"})";
}

class Describe : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.SetLatestVersion(version::Version);
    fake.On("GET", kDeployments, FakeReply::Json(deploymentList()));
    fake.On("GET", kEnvironment,
            FakeReply::Json(R"({"name":"dev","region":"eu-west-1","accountId":"123456789012","owner":"o1"})"));
  }

  // The root contents, and the nested stacks' replies by their ARNs.
  void Serve(const std::string& body) {
    std::string backend = fixture("backend.json"), jobs = fixture("jobs.json");
    fake.On("GET", kContents, [body, backend, jobs](const FakeRequest& r) {
      if (r.query.find("my-stack-Backend") != std::string::npos) return FakeReply::Json(backend);
      if (r.query.find("my-stack-Jobs") != std::string::npos) return FakeReply::Json(jobs);
      return FakeReply::Json(body);
    });
  }

  testsupport::RunResult Run(std::vector<std::string> extra) {
    testsupport::RunOptions o;
    o.args = {"describe", "-n", "my-stack", "-e", "dev"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = {{"_CORBELIX_API_BASE", fake.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", fake.BaseUrl()},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"},
             {"CORBELIX_ORG_ID", "o1"}};
    o.home = home.path();
    return testsupport::Run(o);
  }

  // The nestedArn values of the contents requests, in order ("" for the root).
  std::vector<std::string> NestedRequests() {
    std::vector<std::string> out;
    for (const FakeRequest& r : fake.RequestsTo("GET", kContents)) out.push_back(r.query);
    return out;
  }

  testsupport::FakeService fake;
  testsupport::TempDir home;
};

void ExpectGolden(const testsupport::RunResult& r, const std::string& golden) {
  EXPECT_EQ(r.out, readData(golden)) << golden;
}

TEST_F(Describe, SamSummaryWalksNestedStacksOncePerSection) {
  Serve(fixture("sam.json"));
  auto r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "sam_summary.txt");
  EXPECT_EQ(r.err, "No physical ID for node Missing\n");
  std::string backend = "nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fmy-stack-Backend%252F1";
  std::string jobs = "nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fmy-stack-Jobs%252F3";
  EXPECT_EQ(NestedRequests(), (std::vector<std::string>{"", backend, jobs, backend, jobs}));
}

TEST_F(Describe, SamVerboseDescribesNestedStacksInPlace) {
  Serve(fixture("sam.json"));
  auto r = Run({"--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "sam_verbose.txt");
  EXPECT_EQ(r.err, "No physical ID for node Missing\n");
}

TEST_F(Describe, SamJsonOfNestedStacksHoldsEachNestedReply) {
  Serve(fixture("sam.json"));
  auto r = Run({"--json", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "sam_nested.json");
  EXPECT_EQ(r.err, "");
}

TEST_F(Describe, SamVerboseDetailLinesPerResourceType) {
  Serve(fixture("types.json"));
  auto r = Run({"--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "types_verbose.txt");
  EXPECT_EQ(r.err, "");
}

// A SAM function takes what it does not set from the template's Globals; a
// setting that neither has is left out, and a plain Lambda function takes
// nothing from Globals.
TEST_F(Describe, SamVerboseFunctionSettingsFromGlobals) {
  Serve(fixture("globals.json"));
  auto r = Run({"--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "globals_verbose.txt");
  EXPECT_EQ(r.err, "");
}

TEST_F(Describe, JsonWithoutNestedStacksIsTheReplyAsServed) {
  Serve(readData("graph.json"));
  auto r = Run({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectGolden(r, "graph_served.json");

  // A SAM reply with an empty nested object is the reply itself; the
  // ephemeral ID goes with both requests.
  Serve(R"({"format":"SAM","stack":"","nested":{},"n":1.0,"s":"\u003c\/"})");
  fake.ClearRequests();
  auto sam = Run({"--json", "--ephemeral-id", "e1"});
  ASSERT_EQ(sam.status, 0) << sam.err;
  EXPECT_EQ(sam.out, "{\n  \"format\": \"SAM\",\n  \"stack\": \"\",\n  \"nested\": {},\n  \"n\": 1.0,\n  \"s\": \"\\u003c\\/\"\n}\n");
  ASSERT_EQ(NestedRequests().size(), 1u);
  EXPECT_EQ(NestedRequests()[0], "ephemeralId=e1");
  ASSERT_EQ(fake.RequestsTo("GET", kDeployments).size(), 1u);
  EXPECT_EQ(fake.RequestsTo("GET", kDeployments)[0].query, "ephemeralId=e1");
}

TEST_F(Describe, ServerlessSummaryAndVerbose) {
  Serve(fixture("serverless.json"));
  auto summary = Run({});
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectGolden(summary, "serverless_summary.txt");
  auto verbose = Run({"--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  ExpectGolden(verbose, "serverless_verbose.txt");
  EXPECT_EQ(verbose.err, "");
}

// The same service with its functions and resources written as the lists
// sls merges item by item (an empty item and an unresolved ${file(...)}
// among them) is described exactly as the map form.
TEST_F(Describe, ServerlessListFormsReadAsSlsMergesThem) {
  Serve(fixture("serverless_lists.json"));
  auto summary = Run({});
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectGolden(summary, "serverless_summary.txt");
  auto verbose = Run({"--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  ExpectGolden(verbose, "serverless_verbose.txt");
  EXPECT_EQ(verbose.err, "");
}

// Functions named with "-", "_", digits and capitals, and the bucket and
// topic of their events, found under the logical IDs that sls gave them.
TEST_F(Describe, ServerlessResourcesByTheFrameworksLogicalIds) {
  Serve(slsnames::contents("eu-west-1", "123456789012", "dev").dump());
  auto summary = Run({});
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectGolden(summary, "serverless_names_summary.txt");
  auto verbose = Run({"--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  ExpectGolden(verbose, "serverless_names_verbose.txt");
  EXPECT_EQ(verbose.err, "");
}

TEST_F(Describe, GraphSummaryAndVerbose) {
  Serve(readData("graph.json"));
  auto summary = Run({});
  ASSERT_EQ(summary.status, 0) << summary.err;
  ExpectGolden(summary, "graph_summary.txt");
  auto verbose = Run({"--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  ExpectGolden(verbose, "graph_verbose.txt");
}

TEST_F(Describe, FiltersPrintOnlyTheMatchesWithoutStatusOrTitles) {
  struct Case {
    const char* fixture;
    const char* filter;
    const char* golden;
  } cases[] = {
      {"graph.json", "id=ep1", "filter_graph_id.txt"},
      {"graph.json", "NAME=getUser", "filter_graph_name.txt"},
      {"graph.json", "type=function", "filter_graph_type.txt"},
      {"sam.json", "id=Table", "filter_sam_id.txt"},
      {"sam.json", "name=api-handler", "filter_sam_name.txt"},
      {"sam.json", "type=AWS::Serverless::Application", "filter_sam_type.txt"},
      {"serverless.json", "name=getUser", "filter_serverless_name.txt"},
      {"serverless.json", "type=AWS::Serverless::Api", "filter_serverless_type.txt"},
      {"serverless.json", "id=Extra", "filter_serverless_id.txt"},
  };
  for (const Case& c : cases) {
    std::string name = c.fixture;
    Serve(name == "graph.json" ? readData(name) : fixture(name));
    auto r = Run({"--filter", c.filter});
    EXPECT_EQ(r.status, 0) << c.filter << ": " << r.err;
    EXPECT_EQ(r.out, readData(c.golden)) << c.filter;
    EXPECT_EQ(r.err, "") << c.filter;
  }
}

TEST_F(Describe, FilterThatMatchesNothingFails) {
  struct Case {
    const char* fixture;
    const char* filter;
    const char* err;
    const char* out = "";
  } cases[] = {
      {"graph.json", "type=Function", "No node found matching \"Function\"\n"},
      {"sam.json", "type=Custom::Thing", "No resource found matching \"Custom::Thing\"\n"},
      {"sam.json", "id=Worker", "No resource found matching \"Worker\"\n"},
      // The empty line that ends the functions section; event resources
      // cannot prevent the failure.
      {"serverless.json", "id=S3BucketPhotos", "No resource found matching \"S3BucketPhotos\"\n", "\n"},
  };
  for (const Case& c : cases) {
    std::string name = c.fixture;
    Serve(name == "graph.json" ? readData(name) : fixture(name));
    auto r = Run({"--filter", c.filter});
    EXPECT_EQ(r.status, 1) << c.filter;
    EXPECT_EQ(r.out, c.out) << c.filter;
    EXPECT_EQ(r.err, c.err) << c.filter;
  }
}

TEST_F(Describe, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"extra"}, "no positional arguments are accepted"},
      {{"--filter", "type"}, "Specify a filter field and value as field=value"},
      {{"--filter", "type", "--json"}, "Specify a filter field and value as field=value"},
      {{"--filter", "a=b=c"}, "Specify a filter field and value as field=value"},
      {{"--filter", "id=x", "--json"}, "--json and --filter are mutually exclusive."},
      {{"--filter", "Name="}, "Specify a value to filter \"name\" for."},
      {{"--filter", "arn=x"}, "The supported filter fields are \"id\", \"name\", and \"type\""},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err.rfind(std::string("Error: ") + c.message + "\nUsage:\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, std::string(c.message) + "\n");
  }
  EXPECT_TRUE(fake.ServiceRequests().empty());

  testsupport::RunOptions o;
  o.home = home.path();
  o.args = {"describe", "-e", "dev"};
  auto noStack = testsupport::Run(o);
  EXPECT_NE(noStack.err.find("Error: The required flag 'stack-name' was not provided\n"), std::string::npos) << noStack.err;
  o.args = {"describe", "-n", "my-stack"};
  auto noEnv = testsupport::Run(o);
  EXPECT_NE(noEnv.err.find("Error: The required flag 'env-name' was not provided\n"), std::string::npos) << noEnv.err;
}

TEST_F(Describe, DeploymentStatesAndEmptyContents) {
  Serve(fixture("sam.json"));
  fake.On("GET", kDeployments, FakeReply::Json(R"({"deployments":[]})"));
  auto none = Run({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "The stack has no deployments with this environment\n");

  fake.On("GET", kDeployments, FakeReply::Json(deploymentList("failed")));
  auto failed = Run({});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.out,
            "\tStatus: failed\n\tFinished: 2026-01-02T03:04:05Z\n\tChangeSet: cs-1\n\tRegion: eu-west-1\n"
            "\tAWS stack name: my-stack-dev\n");
  auto failedVerbose = Run({"--verbose"});
  EXPECT_EQ(failedVerbose.out,
            "Status: failed\nFinished: 2026-01-02T03:04:05Z\nChangeSet: cs-1\nRegion: eu-west-1\n"
            "AWS stack name: my-stack-dev\n\n");

  fake.On("GET", kDeployments, FakeReply::Json(deploymentList()));
  Json old = Json::parse(fixture("sam.json"));
  old["isLastDeployment"] = false;
  Serve(old.dump());
  auto superseded = Run({"--verbose"});
  EXPECT_EQ(superseded.status, 0);
  EXPECT_EQ(superseded.out,
            "Status: deployed\nFinished: 2026-01-02T03:04:05Z\nChangeSet: cs-1\nRegion: eu-west-1\n"
            "AWS stack name: my-stack-dev\n\nThis is not the current deployment\n");

  Serve(R"({"format":""})");
  for (auto args : {std::vector<std::string>{}, {"--json"}, {"--verbose"}}) {
    auto empty = Run(args);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
  }
}

TEST_F(Describe, ServiceFailuresEndWithStatusOne) {
  Serve(fixture("sam.json"));
  fake.On("GET", kEnvironment, FakeReply::Json(R"({"message":"no such environment"})", 404));
  auto env = Run({});
  EXPECT_EQ(env.status, 1);
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(env.err.rfind("Failed to get environment details: ", 0), 0u) << env.err;
  auto envFiltered = Run({"--filter", "id=Table"});
  EXPECT_EQ(envFiltered.status, 1);
  EXPECT_EQ(envFiltered.err.rfind("Failed to get environment details: ", 0), 0u) << envFiltered.err;

  fake.On("GET", kContents, FakeReply::Json(R"({"message":"boom"})", 500));
  auto contents = Run({});
  EXPECT_EQ(contents.status, 1);
  EXPECT_EQ(contents.err.rfind("ERROR: Failed to get stack contents: ", 0), 0u) << contents.err;

  Json broken = Json::parse(fixture("sam.json"));
  broken["nested"]["Backend"].erase("stack");
  Serve(broken.dump());
  auto json = Run({"--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, "Unable to get $.nested.Backend.stack: key error: stack not found in object\n");
}

// What the deploy command relies on: with ignoreErrors a failed request of
// the deployments, the contents or the environment prints only its
// warning, and the call returns.
TEST_F(Describe, DeployCallWarnsAndReturnsOnAFailedRequest) {
  struct Case {
    std::string route, warning;
  } cases[] = {
      {kContents, "WARNING: Failed to get stack contents: "},
      {kDeployments, "WARNING: Failed to get stack: Corbelix API responded with status code: 500\n"},
      {kEnvironment, "WARNING: Failed to get environment details: "},
  };
  for (const Case& c : cases) {
    SetUp();
    Serve(fixture("sam.json"));
    fake.On("GET", c.route, FakeReply::Json(R"({"message":"boom"})", 500));
    testsupport::ForkOptions o;
    o.env = {{"_CORBELIX_API_BASE", fake.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", fake.BaseUrl()},
             {"HOME", home.path()},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"}};
    auto r = testsupport::RunForked(
        [] {
          (void)quenlo::BindEnv("env", "_CORBELIX_ENV");
          quenlo::SetDefault("env", "prod");
          (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
          (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
          (void)quenlo::BindEnv("corbelixOrgID", "CORBELIX_ORG_ID");
          quenlo::SetDefault("corbelixOrgID", "o1");
          config::ResetForTests();
          fatal::SetColourEnabled(false);
          cmd::stackDescribeArgs.stackName = "my-stack";
          cmd::stackDescribeArgs.envName = "dev";
          cmd::stackDescribeArgs.verbose = false;
          cmd::stackDescribeArgs.ignoreErrors = true;
          cmd::stackDescribe();
          std::printf("returned\n");
          return 0;
        },
        o);
    EXPECT_EQ(r.status, 0) << c.route << r.err;
    EXPECT_EQ(r.out, "returned\n") << c.route;
    EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << c.route << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.route << r.err;
  }
}

}  // namespace
