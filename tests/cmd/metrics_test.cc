// corbelix metrics against moto (metric data put first, signatures checked)
// and the fake service; the repeated cycles against the fake AWS with the
// clock seam.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/encoding.h"
#include "aws/iam.h"
#include "aws/query_protocol.h"
#include "aws/services.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "cmd/command.h"
#include "cmd/metrics.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fake_aws.h"
#include "fake_service.h"
#include "fatal/colour.h"
#include "fatal/fatal.h"
#include "fork_runner.h"
#include "moto_server.h"
#include "moto_user.h"
#include "nested_cfn_stack.h"
#include "plain_lambda_stack.h"
#include "platform/clock.h"
#include "serverless_list_forms.h"
#include "serverless_names.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace {

using nlohmann::json;
using std::chrono::system_clock;
using testsupport::FakeReply;

// The template is built around naming traps. Lonely gets no physicalId in the reply below, so it
// yields a message rather than a row. Fn is shown under its CorbelixName, "Root fn". RootApp is
// named App, like the nested application, so the path App/Fn can meet both.
const char* kRootStack = R"(Resources:
  App:
    Type: AWS::Serverless::Application
    Properties:
      Location: app/template.yaml
  Edge:
    Type: Custom::CorbelixEdgeFunction
  Fn:
    Type: AWS::Serverless::Function
    Metadata:
      CorbelixName: Root fn
  Lonely:
    Type: AWS::Serverless::Function
  RootApp:
    Type: AWS::Serverless::Function
    Metadata:
      CorbelixName: App
)";

// Its function has the same logical ID as Fn in the root template; the nested application's ID in
// front, App/Fn, tells the two apart in the table.
const char* kAppStack = R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Metadata:
      CorbelixName: Fn
)";

// One environment in us-west-2 and six stacks: SAM with a nested
// application (api), CloudFormation (cfn), Serverless Framework (sls,
// orders), graph (web), none deployed (empty).
void serveStacks(testsupport::FakeService& service) {
  service.SetLatestVersion("5.1.11");
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-west-2", "accountId": "123456789012"})"));
  // Deployment 12 comes first in each list, and contents are served for 12 alone, so a command
  // that picked 11 would find nothing to measure.
  for (const char* stack : {"api", "cfn", "sls", "orders", "web", "cdk", "slslist"})
    service.On("GET", std::string("/stacks/org1/") + stack + "/environments/*",
               FakeReply::Json(R"({"deployments": [{"id": 12}, {"id": 11}]})"));
  nestedcfn::serve(service, "/stacks/org1/cdk/environments/prod/deployments/12/contents", "us-west-2",
                   "123456789012");
  service.On("GET", "/stacks/org1/empty/environments/prod/deployments", FakeReply::Json(R"({"deployments": []})"));
  // One handler answers both levels: a request without nestedArn gets the root template, one with
  // it gets the nested one. The value of the ARN is not looked at, which is enough while this
  // stack has a single nested application.
  service.On("GET", "/stacks/org1/api/environments/prod/deployments/12/contents",
             [](const testsupport::FakeRequest& r) {
               json reply = {{"format", "SAM"}, {"awsAccountId", "123456789012"}, {"region", "us-west-2"}};
               if (r.target.find("nestedArn=") == std::string::npos) {
                 reply["stack"] = kRootStack;
                 reply["resources"] = {{"App", {{"physicalId", "arn:aws:cloudformation:us-west-2:123456789012:stack/api-App/1"}}},
                                       {"Edge", {{"physicalId", "api-Edge"}}},
                                       {"Fn", {{"physicalId", "api-Fn"}}},
                                       {"RootApp", {{"physicalId", "api-RootApp"}}}};
               } else {
                 reply["stack"] = kAppStack;
                 reply["resources"] = {{"Fn", {{"physicalId", "api-App-Fn"}}}};
                 reply["nested"] = {{"App", {{"stack", kAppStack}}}};
               }
               return FakeReply::Json(reply.dump());
             });
  // The framework builds a logical ID by spelling "-" as "Dash" and capitalising the first letter,
  // so hello-world becomes HelloDashworldLambdaFunction. The resource keys must follow that rule,
  // or the functions named in the stack text would not be matched to their physical IDs.
  service.On("GET", "/stacks/org1/sls/environments/prod/deployments/12/contents",
             FakeReply::Json(json{{"format", "serverless"},
                                  {"stack", "service: sls\nfunctions:\n  hello-world:\n    handler: h.main\n  other:\n"
                                            "    handler: o.main\n"},
                                  {"resources",
                                   {{"HelloDashworldLambdaFunction", {{"physicalId", "sls-prod-hello-world"}}},
                                    {"OtherLambdaFunction", {{"physicalId", "sls-prod-other"}}}}}}
                                 .dump()));
  service.On("GET", "/stacks/org1/slslist/environments/prod/deployments/12/contents",
             FakeReply::Json(slslists::contents("prod").dump()));
  service.On("GET", "/stacks/org1/orders/environments/prod/deployments/12/contents",
             FakeReply::Json(slsnames::contents("us-west-2", "123456789012", "prod").dump()));
  service.On("GET", "/stacks/org1/cfn/environments/prod/deployments/12/contents",
             FakeReply::Json(plainlambda::contents().dump()));
  // Site is a node but not a function, so that selecting it by ID can be shown to fail. The
  // worker's name in AWS comes from deploymentInfo and not from a resources map as in the other
  // formats.
  service.On("GET", "/stacks/org1/web/environments/prod/deployments/12/contents",
             FakeReply::Json(R"({"format": "corbelix", "stack": {"nodes": [
                 {"id": "Site", "type": "website", "name": "site"},
                 {"id": "Fn1", "type": "function", "name": "worker",
                  "deploymentInfo": {"functionAwsName": "web-worker"}}]}})"));
}

// TZ is fixed to UTC because the tests compare the printed clock time with seconds of the UTC day.
// The values are optional so that a caller can also put in nullopt for a variable, as the cycle
// tests do.
std::map<std::string, std::optional<std::string>> serviceEnv(const testsupport::FakeService& service) {
  return {{"_CORBELIX_API_BASE", service.BaseUrl()},
          {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
          {"CORBELIX_KEY", "AKID"},
          {"CORBELIX_SECRET", "s3cret"},
          {"CORBELIX_ORG_ID", "org1"},
          {"TZ", "UTC"}};
}

// This is the uncoloured form, with an empty alias. Tests cut the output at this text's length, so
// any change to what the command prints here has to be made in this constant too.
const std::string kHeader =
    "Locating credentials...\n\n--> Verifying AWS account information... \n"
    "\tAlias:      \n\tAccount ID: 123456789012\n\tRegion:     us-west-2\n";

// The metrics table of a run: its output after the credentials' header and
// the cycle's first line.
std::string tableRows(const testsupport::RunResult& r) {
  // The header is cut by length without being compared, and substr throws if the output is shorter
  // than it, so callers first assert a status of 0. If no line break follows, npos + 1 wraps to 0
  // and the whole rest is returned.
  std::string rest = r.out.substr(kHeader.size());
  return rest.substr(rest.find('\n') + 1);
}

// Seconds of the UTC day.
int64_t secondOfDay(system_clock::time_point t) {
  // For example, 1559385020 % 86400 is 37820, which is 10:30:20.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() % 86400;
}

// The cycle's first line names the window's start, an hour (or the since
// text's span) and a minute before a moment between before and after.
void expectTimespan(const std::string& out, const std::string& since, int64_t spanSeconds,
                    system_clock::time_point before, system_clock::time_point after) {
  std::string prefix = "timespan " + since + " starting ";
  // A fatal assertion leaves only this helper; the calling test goes on. It is needed here because
  // the fixed offsets below make sense only after a matching prefix.
  ASSERT_EQ(out.substr(0, prefix.size()), prefix) << out;
  std::string clock = out.substr(prefix.size(), 8);
  int64_t at = std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 + std::stoi(clock.substr(6, 2));
  // The extra second, 61 and not 60, covers fractions: before is cut to whole seconds, and a span
  // such as 90.5 s is passed in as 90. Adding a day before the modulo keeps the result from going
  // negative just after midnight.
  int64_t lo = (secondOfDay(before) - spanSeconds - 61 + 86400) % 86400;
  int64_t hi = (secondOfDay(after) - spanSeconds - 60 + 86400) % 86400;
  // When the bounds fall on either side of midnight, lo is greater than hi and the allowed range
  // is in two pieces. With a span of 3600, before at 01:01:00 and after at 01:01:01, lo is 86399
  // and hi is 1, so 23:59:59, 00:00:00 and 00:00:01 pass.
  EXPECT_TRUE(lo <= hi ? (lo <= at && at <= hi) : (at >= lo || at <= hi)) << clock;
  EXPECT_EQ(out[prefix.size() + 8], '\n');
}

// Runs the real binary against two servers: the fake service says which functions a stack has, and
// moto holds their metrics. A test seeds data with put, calls run, then checks the timespan line
// and the table separately, since only the former depends on the time of day.
class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    serveStacks(service);
    // The three set-up requests are the only ones moto takes unsigned.
    moto = std::make_unique<testsupport::MotoServer>(3);
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    // The call takes no address, so the endpoint variable must already be set in this process. If
    // the assertion below fails, gtest skips the test body but still calls TearDown.
    auto user = testsupport::CreateAllowAllUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    keyId = user.keyId;
    secret = user.secret;
  }
  // The variable belongs to the whole test process, so left in place it would point later tests at
  // a moto server that is gone.
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL"); }

  // One data point of a Lambda metric of the function, two minutes ago.
  void put(const std::string& region, const std::string& function, const std::string& metric, const std::string& value) {
    aws::ServiceClient cw(aws::NewStaticSession(keyId, secret, "", region), aws::CloudWatchService());
    // The window ends a minute before now, so a point stamped now would be missed. Two minutes ago
    // lies inside even the shortest window that has to find data: 90 s reaches from 150 to 60
    // seconds ago.
    auto r = aws::QueryCall(cw, "PutMetricData", "2010-08-01",
                            {{"Namespace", "AWS/Lambda"},
                             {"MetricData.member.1.MetricName", metric},
                             {"MetricData.member.1.Value", value},
                             {"MetricData.member.1.Unit", metric == "Duration" ? "Milliseconds" : "Count"},
                             {"MetricData.member.1.Timestamp", aws::Iso8601(system_clock::now() - std::chrono::minutes(2))},
                             {"MetricData.member.1.Dimensions.member.1.Name", "FunctionName"},
                             {"MetricData.member.1.Dimensions.member.1.Value", function}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  testsupport::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "metrics");
    auto env = serviceEnv(service);
    env["AWS_ENDPOINT_URL"] = moto->url();
    env["CORBELIX_ACCESS_KEY_ID"] = keyId;
    env["CORBELIX_SECRET_ACCESS_KEY"] = secret;
    // The two stamps enclose the child's own reading of the clock, which gives expectTimespan its
    // bounds. Each run overwrites them, so check the timespan before calling run again.
    before = system_clock::now();
    auto r = testsupport::RunCorbelix(args, env);
    after = system_clock::now();
    return r;
  }

  testsupport::FakeService service;
  std::unique_ptr<testsupport::MotoServer> moto;
  // The user's key pair from SetUp. Both put and the binary sign with it, so the seeded points and
  // the requests belong to the same account.
  std::string keyId, secret;
  system_clock::time_point before, after;
};

// Every function of a SAM stack, the nested one under its path, the edge
// function read in us-east-1, in a column as wide as the longest name.
TEST_F(Metrics, SamStackWithNestedAndEdgeFunctions) {
  put("us-west-2", "api-App-Fn", "Invocations", "3");
  // The Duration column is the sum divided by the invocations, rounded: (60 + 40) / 3 gives 33 ms,
  // and for Edge 51 / 2 = 25.5 gives 26 ms. With no invocations it shows 0.
  put("us-west-2", "api-App-Fn", "Duration", "60");
  put("us-west-2", "api-App-Fn", "Duration", "40");
  put("us-east-1", "api-Edge", "Invocations", "2");
  put("us-east-1", "api-Edge", "Errors", "1");
  put("us-east-1", "api-Edge", "Throttles", "4");
  put("us-east-1", "api-Edge", "Duration", "51");
  put("us-west-2", "api-Edge", "Invocations", "100");  // not the edge function's region
  auto r = run({"-n", "api", "-e", "prod"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A function without a physical ID costs one line on stderr and its row, but the run still
  // succeeds. The comparison is exact, so any further warning fails the test.
  EXPECT_EQ(r.err, "No physical ID for resource 'Lonely'\n");
  ASSERT_EQ(r.out.substr(0, kHeader.size()), kHeader);
  std::string rest = r.out.substr(kHeader.size());
  expectTimespan(rest, "1h", 3600, before, after);
  // Rows follow the logical IDs App, Edge, Fn, RootApp and not the names shown, which is why "Root
  // fn" stands before "App".
  EXPECT_EQ(tableRows(r),
            "App/Fn  Invocations:    3 Errors:    0 Throttles    0 Duration:   33ms\n"
            "Edge    Invocations:    2 Errors:    1 Throttles    4 Duration:   26ms\n"
            "Root fn Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "App     Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n");
}

// A name path selects the function inside its nested application, and the
// root function of that name too; a 90 s window holds the data point.
TEST_F(Metrics, NestedFunctionByNamePath) {
  put("us-west-2", "api-App-Fn", "Invocations", "7");
  put("us-west-2", "api-RootApp", "Invocations", "1");
  auto r = run({"-n", "api", "-e", "prod", "--function-name", "App/Fn", "--since", "90s"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string rest = r.out.substr(kHeader.size());
  expectTimespan(rest, "90s", 90, before, after);
  EXPECT_EQ(tableRows(r),
            "App/Fn  Invocations:    7 Errors:    0 Throttles    0 Duration:    0ms\n"
            "App     Invocations:    1 Errors:    0 Throttles    0 Duration:    0ms\n");
}

// Serverless Framework functions by their logical IDs as the framework
// spells them; a function ID does not filter them.
TEST_F(Metrics, ServerlessFrameworkFunctions) {
  put("us-west-2", "sls-prod-hello-world", "Invocations", "12");
  put("us-west-2", "sls-prod-hello-world", "Errors", "3");
  auto r = run({"-n", "sls", "-e", "prod", "-f", "other", "--since", "1m30.5s"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string rest = r.out.substr(kHeader.size());
  // The text is expected back as typed, while the span is given as whole seconds; the missing half
  // second is taken up by the slack in expectTimespan.
  expectTimespan(rest, "1m30.5s", 90, before, after);
  EXPECT_EQ(tableRows(r),
            "hello-world Invocations:   12 Errors:    3 Throttles    0 Duration:    0ms\n"
            "other       Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n");
}

// A service whose functions and resources are lists that sls merges is
// measured as the map form is.
TEST_F(Metrics, ServerlessListForms) {
  put("us-west-2", "sls-prod-other", "Invocations", "5");
  auto r = run({"-n", "slslist", "-e", "prod"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tableRows(r),
            "hello-world Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "other       Invocations:    5 Errors:    0 Throttles    0 Duration:    0ms\n");
}

// Functions named with "-", "_", digits and capitals, all of them and one
// by name, under the logical IDs that sls gave them.
TEST_F(Metrics, ServerlessFunctionsByTheFrameworksLogicalIds) {
  put("us-west-2", "orders-prod-create-order", "Invocations", "4");
  put("us-west-2", "orders-prod-list_orders", "Invocations", "2");
  auto all = run({"-n", "orders", "-e", "prod"});
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(all.err, "");
  // The order is by byte value: digits, then capitals, then small letters. The name column is as
  // wide as create-order, 12 characters.
  EXPECT_EQ(tableRows(all),
            "2fa-check    Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "UPPER_case   Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "a1-b2_c3     Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "create-order Invocations:    4 Errors:    0 Throttles    0 Duration:    0ms\n"
            "getV2Items   Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n"
            "list_orders  Invocations:    2 Errors:    0 Throttles    0 Duration:    0ms\n"
            "v2           Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n");

  auto one = run({"-n", "orders", "-e", "prod", "--function-name", "list_orders"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(one.err, "");
  // With one function selected, the column shrinks to that name's own 11 characters.
  EXPECT_EQ(tableRows(one),
            "list_orders Invocations:    2 Errors:    0 Throttles    0 Duration:    0ms\n");
}

// A plain Lambda function of a CloudFormation template is measured as a
// SAM function is.
TEST_F(Metrics, PlainLambdaFunction) {
  put("us-west-2", "cfn-HandlerFn1A2B3C4D-x1", "Invocations", "5");
  // The first element spells out its type because the loop's list type is deduced from it; a bare
  // braced list gives nothing to deduce from. Both selections must print the same table, as the
  // stack has this one function.
  for (std::vector<std::string> selector : {std::vector<std::string>{}, {"-f", "HandlerFn1A2B3C4D"}}) {
    std::vector<std::string> args = {"-n", "cfn", "-e", "prod"};
    args.insert(args.end(), selector.begin(), selector.end());
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tableRows(r),
              "HandlerFn1A2B3C4D Invocations:    5 Errors:    0 Throttles    0 Duration:    0ms\n");
  }
}

// Functions of nested CloudFormation stacks at any depth are measured; a
// nested application that was never created is noted and skipped.
TEST_F(Metrics, NestedCloudFormationStacks) {
  put("us-west-2", "cdk-Inner-Worker", "Invocations", "6");
  put("us-west-2", "cdk-Deep-DeepFn", "Invocations", "2");
  auto all = run({"-n", "cdk", "-e", "prod"});
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(all.err, "No physical ID for node ProdOnly -- skipping\n");
  // Sorting applies at each level: Deep comes before Worker although the inner template lists
  // Worker first, and the Inner functions come before TopFn.
  EXPECT_EQ(tableRows(all),
            "Inner/Deep/DeepFn Invocations:    2 Errors:    0 Throttles    0 Duration:    0ms\n"
            "Inner/Worker      Invocations:    6 Errors:    0 Throttles    0 Duration:    0ms\n"
            "TopFn             Invocations:    0 Errors:    0 Throttles    0 Duration:    0ms\n");

  // The ID of a nested function is the path of logical IDs that leads to it. Here stderr stays
  // empty: the note on ProdOnly appears when the whole stack is measured, not when the path leads
  // elsewhere.
  auto one = run({"-n", "cdk", "-e", "prod", "-f", "Inner/Worker"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(tableRows(one),
            "Inner/Worker Invocations:    6 Errors:    0 Throttles    0 Duration:    0ms\n");
}

TEST_F(Metrics, Failures) {
  // The rows show how far each run gets. An empty stack and an unknown environment stop before the
  // account header; bad selectors and timespans stop after it. A minus sign is put before the
  // since text ahead of parsing, hence "--1h" in the message. 500ms parses, so that run prints its
  // timespan line and fails at the metric request. An empty err accepts any stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // out after the account header; err a prefix
  } cases[] = {
      {{"-n", "empty", "-e", "prod"}, 0, "The stack has no deployments\n", ""},
      {{"-n", "api", "-e", "missing"}, 1, "", "Cannot get region details: "},
      {{"-n", "api", "-e", "prod", "-f", "Nope"}, 1, kHeader, "Function with ID 'Nope' not found\n"},
      {{"-n", "api", "-e", "prod", "--function-name", "Fn/Nope"}, 1, kHeader, "Function 'Fn/Nope' not found\n"},
      {{"-n", "sls", "-e", "prod", "--function-name", "nope"}, 1, kHeader, "Function 'nope' not found\n"},
      {{"-n", "web", "-e", "prod", "-f", "Site"}, 1, kHeader, "Function with ID 'Site' not found\n"},
      {{"-n", "web", "-e", "prod", "--since", "abc"}, 1, kHeader,
       "Failed to parse timespan 'abc'; use '1h', '35m', etc.\n"},
      {{"-n", "web", "-e", "prod", "--since", "-1h"}, 1, kHeader,
       "Failed to parse duration --1h: time: invalid duration \"--1h\"\n"},
      {{"-n", "web", "-e", "prod", "--since", "500ms"}, 1,
       kHeader + "timespan 500ms starting ", "Failed to get function statistics: InvalidParameter: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // A timespan line holds the current time, so the output cannot be compared whole; its start,
    // its middle and its end are checked instead. Here rfind with position 0 means "starts with".
    if (c.out.rfind("timespan") != std::string::npos) {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
      EXPECT_NE(r.out.find(" starting "), std::string::npos);
      // 22 is the length of the expected ending, with both its line breaks.
      EXPECT_EQ(r.out.substr(r.out.size() - 22), "\nerror from GetMetric\n") << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

// The argument checks, before anything is asked of a peer.
TEST(MetricsArguments, Refused) {
  // Each row breaks one rule and keeps the others, so the message can come from that check alone.
  // The value -1 follows its flag as a separate word and must still be read as the delay, not as
  // another flag.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"extra", "-n", "a", "-e", "b"}, "no positional arguments are accepted"},
      {{"-e", "b"}, "The stack-name parameter is required"},
      {{"-n", "a"}, "The env-name parameter is required"},
      {{"-n", "a", "-e", "b", "--repeat-delay", "-1"}, "Specify delay as a non-negative integer"},
      {{"-n", "a", "-e", "b", "--repeat-delay", "1.5"}, "Specify delay as a non-negative integer"},
      {{"-n", "a", "-e", "b", "--repeat-delay", "abc"}, "Specify delay as a non-negative integer"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"metrics"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The API base is a local port where no server is expected, so a request sent before the
    // checks would end in a different error. These refusals exit with 255, unlike the failures of
    // a started run, which exit with 1.
    auto r = testsupport::RunCorbelix(args, {{"_CORBELIX_API_BASE", "http://127.0.0.1:1"}});
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
  }
}

// ---- the cycles, in a child of the test with the clock seam ---------------

// Ends the run at the given wait of the cycles.
class EndingClock : public platform::FakeClock {
 public:
  // endAt is the number of the wait that ends the run, counted from 1. As a wait follows each
  // cycle, it is also the number of complete cycles the output holds.
  EndingClock(system_clock::time_point start, size_t endAt) : FakeClock(start), endAt_(endAt) {}
  void Sleep(std::chrono::milliseconds d) override {
    // The base class comes first so that the fake time moves on by the delay; the next cycle's
    // window is computed from it.
    FakeClock::Sleep(d);
    waits_.push_back(d.count());
    if (waits_.size() < endAt_) return;
    std::string text = "waits:";
    for (long long w : waits_) text += " " + std::to_string(w);
    std::printf("%s\n", text.c_str());
    // The repeat loop has no end of its own, so the process exits from inside the wait. The waits
    // are printed first because the parent can see them only through the child's output.
    fatal::Exit(0);
  }

 private:
  size_t endAt_;
  std::vector<long long> waits_;
};

const system_clock::time_point t0 = system_clock::time_point(std::chrono::seconds(1559385020));  // 2019-06-01 10:30:20 UTC

// Runs the command in a forked child, where the clock can be replaced, which is not possible with
// the separate binary. The fakes stay in the parent and are reached over HTTP, so the parent can
// inspect the recorded requests after the child has exited.
class MetricsCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    serveStacks(service);
    fake.ServeAccount();
    fake.On("GetMetricStatistics", [](const testsupport::AwsRequest& q) {
      // Errors and Throttles are above 0 to bring out their colours. Duration is chosen for
      // rounding: 100.5 / 3 is 33.5, shown as 34 ms.
      std::map<std::string, std::string> sums = {{"Invocations", "3"}, {"Errors", "2"}, {"Duration", "100.5"}, {"Throttles", "1"}};
      return testsupport::AwsReply::Xml(
          "<GetMetricStatisticsResponse><GetMetricStatisticsResult><Label>" + q.Param("MetricName") +
          "</Label><Datapoints><member><Sum>" + sums[q.Param("MetricName")] +
          "</Sum></member></Datapoints></GetMetricStatisticsResult></GetMetricStatisticsResponse>");
    });
  }
  testsupport::RunResult run(const std::vector<std::string>& args, size_t endAtWait) {
    testsupport::ForkOptions o;
    o.env = serviceEnv(service);
    // The home and working folders are a temporary one, and the profile and region are given as
    // nullopt, so that the settings of the machine running the tests do not steer the child.
    o.env["HOME"] = home.path();
    o.env["AWS_ENDPOINT_URL"] = fake.Url();
    o.env["CORBELIX_ACCESS_KEY_ID"] = "AKIDCYCLE";
    o.env["CORBELIX_SECRET_ACCESS_KEY"] = "cycle-secret";
    o.env["AWS_PROFILE"] = std::nullopt;
    o.env["AWS_REGION"] = std::nullopt;
    o.cwd = home.path();
    return testsupport::RunForked(
        [&]() -> int {
          // The C library may have read the time zone before the fork, so it has to take in the
          // child's TZ before any time is printed.
          tzset();
          fatal::InitColour();
          // Must come after InitColour, so that colour is on although the output is captured and
          // not a terminal.
          fatal::SetColourEnabled(true);
          config::InitParamConfig();
          // SetClock is given the address, so the clock must last until the process exits. A
          // static is set up once per process, and as each run forks anew, each gets its own start
          // and limit.
          static EndingClock clock(t0, endAtWait);
          platform::SetClock(&clock);
          cmd::metricsArgs = cmd::MetricsArgs{};  // links the command in
          cmd::RunRegistrations();
          cmd::Execute(args);
          // Reached only if Execute returns without ending the process; 3 differs from the 0 and 1
          // that the tests expect.
          return 3;
        },
        o);
  }
  testsupport::FakeService service;
  testsupport::FakeAws fake;
  testsupport::TempDir home;
};

// Each cycle has its own window, a minute before the clock and one period
// long; counts above 0 of errors and throttles are coloured.
TEST_F(MetricsCycles, RepeatWithDelay) {
  auto r = run({"metrics", "-n", "web", "-e", "prod", "--repeat-delay", "5"}, 2);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The colour codes enclose the padded count, so the padding is worked out on the digits alone
  // and the columns stay aligned.
  const std::string line =
      "worker Invocations:    3 Errors: \x1b[31m   2\x1b[0m Throttles \x1b[33m   1\x1b[0m Duration:   34ms\n";
  EXPECT_EQ(r.out,
            "Locating credentials...\n\n--> Verifying AWS account information... \n"
            "\tAlias:      \x1b[32mteam\x1b[0m\n\tAccount ID: \x1b[32m123456789012\x1b[0m\n"
            "\tRegion:     \x1b[32mus-west-2\x1b[0m\n"
            "\x1b[32mtimespan 1h starting 09:29:20\n\x1b[0m" + line + "\n"
            "\x1b[32mtimespan 1h starting 09:29:25\n\x1b[0m" + line + "\n"
            "waits: 5000 5000\n");
  auto requests = fake.RequestsFor("GetMetricStatistics");
  // Four metrics for one function over two cycles; the exit inside the second wait prevents a
  // third.
  ASSERT_EQ(requests.size(), 8u);
  std::vector<std::string> order;
  for (size_t i = 0; i < 4; ++i) order.push_back(requests[i].Param("MetricName") + "/" + requests[i].Param("Unit"));
  EXPECT_EQ(order, (std::vector<std::string>{"Invocations/Count", "Errors/Count", "Duration/Milliseconds", "Throttles/Count"}));
  EXPECT_EQ(requests[0].Param("Namespace"), "AWS/Lambda");
  EXPECT_EQ(requests[0].Param("Dimensions.member.1.Name"), "FunctionName");
  EXPECT_EQ(requests[0].Param("Dimensions.member.1.Value"), "web-worker");
  EXPECT_EQ(requests[0].Param("Statistics.member.1"), "Sum");
  EXPECT_EQ(requests[0].Param("Period"), "3600");
  // 3660 is the hour's period plus the minute the window lags behind the clock: 10:30:20 less
  // 01:01:00 is the printed 09:29:20. The period equals the window's length, so one sum covers it.
  EXPECT_EQ(requests[0].Param("StartTime"), aws::Iso8601(t0 - std::chrono::seconds(3660)));
  EXPECT_EQ(requests[0].Param("EndTime"), aws::Iso8601(t0 - std::chrono::seconds(60)));
  // Request 4 is the first of the second cycle. The clock has moved on by the 5 s delay, so its
  // start is 3660 - 5 seconds before t0.
  EXPECT_EQ(requests[4].Param("StartTime"), aws::Iso8601(t0 - std::chrono::seconds(3655)));
}

// A delay of 0 repeats at once; a failed metric request ends the run.
TEST_F(MetricsCycles, NoPauseAndAFailedRequest) {
  auto r = run({"metrics", "-n", "web", "-e", "prod", "--repeat-delay", "0", "--since", "10m"}, 3);
  ASSERT_EQ(r.status, 0) << r.err;
  // A delay of 0 still goes through the clock's Sleep, and this is what lets EndingClock stop the
  // loop. Three cycles of four metrics make the 12 requests below.
  EXPECT_NE(r.out.find("waits: 0 0 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(fake.RequestsFor("GetMetricStatistics").size(), 12u);
  EXPECT_EQ(fake.RequestsFor("GetMetricStatistics")[0].Param("Period"), "600");

  fake.ClearRequests();
  // This takes the place of the reply set in SetUp. The wait limit of 1 in the next run is a
  // backstop: a command that ignored the error and waited would exit with 0, not the expected 1.
  fake.On("GetMetricStatistics", testsupport::AwsReply::Error("AccessDenied", "no", 403));
  auto failed = run({"metrics", "-n", "web", "-e", "prod"}, 1);
  EXPECT_EQ(failed.status, 1);
  // The stdout text follows the timespan line directly, where the function's row would have been;
  // the cause goes to stderr.
  EXPECT_NE(failed.out.find("starting 09:29:20\n\x1b[0merror from GetMetric\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("Failed to get function statistics: AccessDenied: no\n"), std::string::npos) << failed.err;
}

}  // namespace
