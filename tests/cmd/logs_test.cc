// corbelix logs and pluck-event against moto (log groups and events put
// first, signatures checked) and the fake service; the streaming loop's
// waits and retries against the fake AWS with the clock seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/iam.h"
#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "aws/services.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "cmd/command.h"
#include "cmd/logs.h"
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
#include "utils/times.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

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
)";

const char* kAppStack = R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
)";

// The fake service's side: one environment in us-west-2 and five stacks,
// a SAM stack with a nested application (api), a CloudFormation stack
// (cfn), two Serverless Framework stacks (sls, orders) and a graph stack
// (web).
void serveStacks(testsupport::FakeService& service) {
  service.SetLatestVersion("5.1.11");
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-west-2", "accountId": "123456789012"})"));
  for (const char* stack : {"api", "cfn", "sls", "orders", "web", "cdk", "slslist"})
    service.On("GET", std::string("/stacks/org1/") + stack + "/environments/prod/deployments",
               FakeReply::Json(R"({"deployments": [{"id": 12}, {"id": 11}]})"));
  nestedcfn::serve(service, "/stacks/org1/cdk/environments/prod/deployments/12/contents", "us-west-2",
                   "123456789012");
  service.On("GET", "/stacks/org1/empty/environments/prod/deployments", FakeReply::Json(R"({"deployments": []})"));
  service.On("GET", "/environments/org1/other",
             FakeReply::Json(R"({"name": "other", "region": "us-west-2", "accountId": "999999999999"})"));
  service.On("GET", "/stacks/org1/api/environments/prod/deployments/12/contents",
             [](const testsupport::FakeRequest& r) {
               json reply = {{"format", "SAM"}, {"awsAccountId", "123456789012"}, {"region", "us-west-2"}};
               if (r.query.find("nestedArn=") == std::string::npos) {
                 reply["stack"] = kRootStack;
                 reply["resources"] = {{"App", {{"physicalId", "arn:aws:cloudformation:us-west-2:123456789012:stack/api-App/1"}}},
                                       {"Edge", {{"physicalId", "api-Edge"}}},
                                       {"Fn", {{"physicalId", "api-Fn"}}}};
               } else {
                 reply["stack"] = kAppStack;
                 reply["resources"] = {{"Fn", {{"physicalId", "api-App-Fn"}}}};
                 reply["nested"] = {{"App", {{"stack", kAppStack}}}};
               }
               return FakeReply::Json(reply.dump());
             });
  service.On("GET", "/stacks/org1/sls/environments/prod/deployments/12/contents",
             FakeReply::Json(json{{"format", "serverless"},
                                  {"awsAccountId", "123456789012"},
                                  {"region", "us-west-2"},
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
  service.On("GET", "/stacks/org1/web/environments/prod/deployments/12/contents",
             FakeReply::Json(R"({"format": "corbelix", "awsAccountId": "123456789012", "region": "us-west-2",
               "stack": {"nodes": [{"id": "Site", "type": "website", "name": "site"},
                 {"id": "Fn1", "type": "function", "name": "worker", "deploymentInfo": {
                   "arn": "arn:aws:lambda:us-west-2:123456789012:function:web-worker",
                   "functionAwsName": "web-worker"}}]}})"));
}

std::map<std::string, std::optional<std::string>> serviceEnv(const testsupport::FakeService& service) {
  return {{"_CORBELIX_API_BASE", service.BaseUrl()},
          {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
          {"CORBELIX_KEY", "AKID"},
          {"CORBELIX_SECRET", "s3cret"},
          {"CORBELIX_ORG_ID", "org1"},
          {"TZ", "UTC"}};
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string local(int64_t millis) { return utils::FormatLocalTime(millis); }

std::string rfc3339(int64_t millis) { return utils::FormatRFC3339({millis / 1000, 0, 0}); }

// One notice line whose local time is the run's window start: at or a few
// seconds after the test's own reading.
void expectNotice(const std::string& text, const std::string& prefix, int64_t earliest) {
  ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
  ASSERT_EQ(text.back(), '\n');
  auto at = utils::ParseLocalTime(text.substr(prefix.size(), text.size() - prefix.size() - 1));
  ASSERT_TRUE(at.ok()) << text;
  EXPECT_GE(*at, earliest) << text;
  EXPECT_LE(*at, earliest + 60000) << text;
}

class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    tzset();
    serveStacks(service);
    // The three set-up requests are the only ones moto takes unsigned.
    moto = std::make_unique<testsupport::MotoServer>(3);
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    auto user = testsupport::CreateAllowAllUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    keyId = user.keyId;
    secret = user.secret;
  }
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL"); }

  // A log group in moto with events at the given times.
  void putEvents(const std::string& region, const std::string& group,
                 const std::vector<std::pair<int64_t, std::string>>& events) {
    aws::ServiceClient logs(aws::NewStaticSession(keyId, secret, "", region), aws::CloudWatchLogsService());
    auto created = aws::JsonCall(logs, "Logs_20140328", "CreateLogGroup", {{"logGroupName", group}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    ASSERT_TRUE(aws::JsonCall(logs, "Logs_20140328", "CreateLogStream", {{"logGroupName", group}, {"logStreamName", "s1"}})
                    .ok());
    appendEvents(region, group, events);
  }

  // More events in the group's stream, in batches of at most 10,000.
  void appendEvents(const std::string& region, const std::string& group,
                    const std::vector<std::pair<int64_t, std::string>>& events) {
    aws::ServiceClient logs(aws::NewStaticSession(keyId, secret, "", region), aws::CloudWatchLogsService());
    for (size_t from = 0; from < events.size(); from += 10000) {
      json list = json::array();
      for (size_t i = from; i < events.size() && i < from + 10000; ++i)
        list.push_back({{"timestamp", events[i].first}, {"message", events[i].second}});
      auto put = aws::JsonCall(logs, "Logs_20140328", "PutLogEvents",
                               {{"logGroupName", group}, {"logStreamName", "s1"}, {"logEvents", list}});
      ASSERT_TRUE(put.ok()) << put.error().message;
    }
  }

  testsupport::RunResult run(const std::vector<std::string>& args) {
    auto env = serviceEnv(service);
    env["AWS_ENDPOINT_URL"] = moto->url();
    env["CORBELIX_ACCESS_KEY_ID"] = keyId;
    env["CORBELIX_SECRET_ACCESS_KEY"] = secret;
    return testsupport::RunCorbelix(args, env);
  }

  const std::string header =
      "Locating credentials...\n\n--> Verifying AWS account information... \n"
      "\tAlias:      \n\tAccount ID: 123456789012\n\tRegion:     us-west-2\n";
  const int64_t now = nowMillis() / 1000 * 1000;
  testsupport::FakeService service;
  std::unique_ptr<testsupport::MotoServer> moto;
  std::string keyId, secret;
};

// --function-id App/Fn descends into App and also takes the root function
// Fn, whose logical ID is the path's last segment.
TEST_F(Logs, SinceReadsAFunctionInANestedStack) {
  putEvents("us-west-2", "/aws/lambda/api-App-Fn",
            {{now - 3 * 3600000, "too old"}, {now - 600000, "first\r\nline"}, {now - 540000, "second\n"}});
  putEvents("us-west-2", "/aws/lambda/api-Fn", {{now - 3 * 3600000, "too old"}});
  auto r = run({"logs", "-n", "api", "-e", "prod", "-f", "App/Fn", "--since", "2h"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::string events = header + "\n--> arn:aws:lambda:us-west-2:123456789012:function:api-App-Fn\n" +
                       local(now - 600000) + " first\n\nline\n" + local(now - 540000) + " second\n";
  ASSERT_EQ(r.out.substr(0, events.size()), events);
  // The window starts two hours before the run's current second.
  expectNotice(r.out.substr(events.size()), "No logs for function Root fn since ", now - 7200000);
}

// A window with both ends over every function of the stack: the edge
// function is read in us-east-1, a group that does not exist gets its
// notice, a function without a physical ID is reported and skipped.
TEST_F(Logs, StartAndEndTimeOverEveryFunction) {
  putEvents("us-west-2", "/aws/lambda/api-App-Fn", {{now - 600000, "in"}, {now - 60000, "after the end"}});
  putEvents("us-east-1", "/aws/lambda/api-Edge", {{now - 500000, "edge"}});
  auto r = run({"logs", "-n", "api", "-e", "prod", "--start-time", rfc3339(now - 900000), "--end-time",
                rfc3339(now - 300000)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "No physical ID for resource Lonely\n");
  EXPECT_EQ(r.out, header + "\n--> arn:aws:lambda:us-west-2:123456789012:function:api-App-Fn\n" + local(now - 600000) +
                       " in\n" + "\n--> arn:aws:lambda:us-east-1:123456789012:function:api-Edge\n" +
                       local(now - 500000) + " edge\n" + "No logs for function Root fn\n");
}

// A Serverless Framework function picked by name: its logical ID as the
// framework spells it finds the physical name.
TEST_F(Logs, ServerlessFrameworkFunction) {
  putEvents("us-west-2", "/aws/lambda/sls-prod-hello-world", {{now - 120000, "hello"}});
  putEvents("us-west-2", "/aws/lambda/sls-prod-other", {{now - 120000, "other"}});
  auto r = run({"logs", "-n", "sls", "-e", "prod", "--function-name", "hello-world"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, header + "\n--> arn:aws:lambda:us-west-2:123456789012:function:sls-prod-hello-world\n" +
                       local(now - 120000) + " hello\n");
}

// A service whose functions and resources are lists that sls merges is
// read as the map form is.
TEST_F(Logs, ServerlessListForms) {
  putEvents("us-west-2", "/aws/lambda/sls-prod-other", {{now - 120000, "other"}});
  auto r = run({"logs", "-n", "slslist", "-e", "prod"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header + "No logs for function hello-world\n" +
                       "\n--> arn:aws:lambda:us-west-2:123456789012:function:sls-prod-other\n" +
                       local(now - 120000) + " other\n");
}

// Functions named with "-", "_", digits and capitals, by name, by ID and
// all of them, under the logical IDs that sls gave them.
TEST_F(Logs, ServerlessFunctionsByTheFrameworksLogicalIds) {
  putEvents("us-west-2", "/aws/lambda/orders-prod-create-order", {{now - 120000, "created"}});
  putEvents("us-west-2", "/aws/lambda/orders-prod-list_orders", {{now - 110000, "listed"}});
  std::string created = "\n--> arn:aws:lambda:us-west-2:123456789012:function:orders-prod-create-order\n" +
                        local(now - 120000) + " created\n";
  std::string listed = "\n--> arn:aws:lambda:us-west-2:123456789012:function:orders-prod-list_orders\n" +
                       local(now - 110000) + " listed\n";
  auto byId = run({"logs", "-n", "orders", "-e", "prod", "-f", "create-order"});
  EXPECT_EQ(byId.status, 0) << byId.err;
  EXPECT_EQ(byId.err, "");
  EXPECT_EQ(byId.out, header + created);
  auto byName = run({"logs", "-n", "orders", "-e", "prod", "--function-name", "list_orders"});
  EXPECT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byName.out, header + listed);

  auto all = run({"logs", "-n", "orders", "-e", "prod"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out, header + "No logs for function 2fa-check\nNo logs for function UPPER_case\n"
                              "No logs for function a1-b2_c3\n" + created + "No logs for function getV2Items\n" +
                              listed + "No logs for function v2\n");
}

// A plain Lambda function of a CloudFormation template is read as a SAM
// function is.
TEST_F(Logs, PlainLambdaFunction) {
  putEvents("us-west-2", "/aws/lambda/cfn-HandlerFn1A2B3C4D-x1", {{now - 60000, "plain"}});
  std::string events = header + "\n--> arn:aws:lambda:us-west-2:123456789012:function:cfn-HandlerFn1A2B3C4D-x1\n" +
                       local(now - 60000) + " plain\n";
  for (std::vector<std::string> selector : {std::vector<std::string>{}, {"-f", "HandlerFn1A2B3C4D"}}) {
    std::vector<std::string> args = {"logs", "-n", "cfn", "-e", "prod"};
    args.insert(args.end(), selector.begin(), selector.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, events);
  }
}

// Functions of nested CloudFormation stacks, at any depth, are read as
// those of nested applications are, by the whole walk and by a path; a
// nested application that was never created is noted and skipped.
TEST_F(Logs, NestedCloudFormationStacks) {
  putEvents("us-west-2", "/aws/lambda/cdk-Inner-Worker",
            {{now - 130000, "START RequestId: 1 Version: $LATEST"}, {now - 120000, "worker\t{\"n\": 1}"}});
  putEvents("us-west-2", "/aws/lambda/cdk-Deep-DeepFn", {{now - 110000, "deep"}});
  const std::string arn = "\n--> arn:aws:lambda:us-west-2:123456789012:function:";
  const std::string worker = arn + "cdk-Inner-Worker\n" + local(now - 130000) + " START RequestId: 1 Version: $LATEST\n" +
                             local(now - 120000) + " worker\t{\"n\": 1}\n";
  const std::string deep = arn + "cdk-Deep-DeepFn\n" + local(now - 110000) + " deep\n";
  const std::string skipped = "No physical ID for node ProdOnly -- skipping\n";

  auto all = run({"logs", "-n", "cdk", "-e", "prod"});
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(all.err, skipped);
  EXPECT_EQ(all.out, header + deep + worker + "No logs for function TopFn\n");

  auto byId = run({"logs", "-n", "cdk", "-e", "prod", "-f", "Inner/Worker"});
  ASSERT_EQ(byId.status, 0) << byId.out << byId.err;
  EXPECT_EQ(byId.err, "");
  EXPECT_EQ(byId.out, header + worker);
  auto deepest = run({"logs", "-n", "cdk", "-e", "prod", "-f", "Inner/Deep/DeepFn"});
  ASSERT_EQ(deepest.status, 0) << deepest.out << deepest.err;
  EXPECT_EQ(deepest.out, header + deep);

  auto plucked = run({"pluck-event", "-n", "cdk", "-e", "prod", "-f", "Inner/Worker"});
  ASSERT_EQ(plucked.status, 0) << plucked.out << plucked.err;
  EXPECT_EQ(plucked.out, "{\"n\": 1}\n");
  EXPECT_EQ(plucked.err, "");

  // A path into the stack that was not created finds nothing, and says so.
  auto gone = run({"logs", "-n", "cdk", "-e", "prod", "-f", "ProdOnly/Fn"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, skipped + "Function with ID 'ProdOnly/Fn' not found\n");
}

TEST_F(Logs, NothingToRead) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"-e", "prod", "-n", "api", "-f", "Nope"}, header, "Function with ID 'Nope' not found\n"},
      {{"-e", "prod", "-n", "api", "--function-name", "App/Nope"}, header, "Function 'App/Nope' not found\n"},
      {{"-e", "prod", "-n", "web", "--function-name", "nope"}, header, "Cannot locate function"},
      {{"-e", "prod", "-n", "empty"}, header + "Logs are not available until the stack has been deployed", ""},
      {{"-e", "other", "-n", "api"},
       "Locating credentials...\n\n--> Verifying AWS account information... \n"
       "The AWS account associated with environment doesn't match the provided AWS account.\n"
       "\tEnvironment Account ID: 999999999999\n\tAWS Credentials Account ID: 123456789012\n\n"
       "Please provide the correct AWS account credentials.\n",
       ""},
      {{"-e", "missing", "-n", "api"}, "", "Failed to get region for environment missing:\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"logs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << args[2] << " " << args[4];
    EXPECT_EQ(r.out, c.out) << args[2] << " " << args[4];
    if (c.out.empty())
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    else
      EXPECT_EQ(r.err, c.err) << args[2] << " " << args[4];
  }
}

// The plucked event is the JSON text after the last START line; stdout
// holds nothing else.
TEST_F(Logs, PluckEvent) {
  putEvents("us-west-2", "/aws/lambda/web-worker",
            {{now - 7200000, "START RequestId: 1 Version: $LATEST"},
             {now - 7100000, "2019-06-01T18:00:00.000Z\t1\tINFO\t{\"old\": true}"},
             {now - 3600000, "START RequestId: 2 Version: $LATEST"},
             {now - 3500000, "2019-06-01T18:00:00.000Z\t2\tINFO\t{\"key\":\r\"value\"}"},
             {now - 3400000, "END RequestId: 2"}});
  auto r = run({"pluck-event", "-n", "web", "-e", "prod", "--function-name", "worker"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"key\":\n\"value\"}\n");
  EXPECT_EQ(r.err, "");

  auto outside = run({"pluck-event", "-n", "web", "-e", "prod", "-f", "Fn1", "--since", "20m"});
  EXPECT_EQ(outside.status, 0);
  expectNotice(outside.out, "No logs for function worker since ", now - 1200000);
}

// A window of more than one page (moto's pages hold 10,000 events): the
// invocation plucked is the newest, on the last page, not the first page's.
TEST_F(Logs, PluckEventReadsToTheNewestPage) {
  std::vector<std::pair<int64_t, std::string>> events = {
      {now - 3600000, "START RequestId: 1 Version: $LATEST"}, {now - 3599000, "x\t{\"old\": true}"}};
  for (int i = 0; i < 10000; ++i) events.push_back({now - 3000000 + i, "filler"});
  events.push_back({now - 600000, "START RequestId: 2 Version: $LATEST"});
  events.push_back({now - 599000, "x\t{\"new\": true}"});
  events.push_back({now - 598000, "END RequestId: 2"});
  putEvents("us-west-2", "/aws/lambda/web-worker", events);
  auto r = run({"pluck-event", "-n", "web", "-e", "prod", "--function-name", "worker"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"new\": true}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Logs, PluckOutcomesWithoutAnEvent) {
  struct Case {
    std::vector<std::pair<int64_t, std::string>> events;
    std::string err;
  } cases[] = {
      {{{-2000, "no start here"}}, "No likely events found since " +
                                       utils::FormatLocalTime((nowMillis() / 1000 - 48 * 3600) * 1000,
                                                              utils::LocalLayout::DateTimeZone) +
                                       "\n"},
      {{{-2000, "x"}, {-1000, "START RequestId: 9"}}, "No event found; START is the last logged event.\n"},
      {{{-2000, "START RequestId: 9"}, {-1000, "plain text"}}, "No event found; event after START has no curly brace\n"},
  };
  int i = 0;
  for (auto& c : cases) {
    std::string name = "fn" + std::to_string(i++);
    for (auto& e : c.events) e.first += now;
    putEvents("us-west-2", "/aws/lambda/" + name, c.events);
    service.On("GET", "/stacks/org1/web/environments/prod/deployments/12/contents",
               FakeReply::Json(json{{"format", "corbelix"},
                                    {"awsAccountId", "123456789012"},
                                    {"region", "us-west-2"},
                                    {"stack",
                                     {{"nodes",
                                       {{{"id", "F"}, {"type", "function"}, {"deploymentInfo", {{"functionAwsName", name}}}}}}}}}
                                   .dump()));
    auto r = run({"pluck-event", "-n", "web", "-e", "prod", "-f", "F"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, "") << name;
    // The "since" second can differ by one from the test's own reading.
    EXPECT_EQ(r.err.substr(0, 20), c.err.substr(0, 20)) << r.err;
    EXPECT_EQ(r.err.size(), c.err.size()) << r.err;
  }
}

// ---- the streaming loop, in a child of the test with the clock seam --------

// A fake clock that ends the run at the given wait of the reading loop (the
// client's own retry waits are pinned to zero and not counted).
class EndingClock : public platform::FakeClock {
 public:
  EndingClock(std::chrono::system_clock::time_point start, size_t endAt) : FakeClock(start), endAt_(endAt) {}
  void Sleep(std::chrono::milliseconds d) override {
    FakeClock::Sleep(d);
    if (d.count() == 0) return;
    waits_.push_back(d.count());
    if (waits_.size() < endAt_) return;
    std::string text = "waits:";
    for (long long w : waits_) text += " " + std::to_string(w);
    std::printf("%s\n", text.c_str());
    fatal::Exit(0);
  }

 private:
  size_t endAt_;
  std::vector<long long> waits_;
};

const int64_t t0 = 1559412000000;  // 2019-06-01 18:00:00 UTC

// The fake AWS with the account lookups answered, the fake service, and the
// command run in a child of the test on a clock that starts at t0.
class LogsStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    tzset();
    serveStacks(service);
    fake.ServeAccount();
  }
  testsupport::RunResult run(const std::vector<std::string>& args, size_t endAtWait) {
    testsupport::ForkOptions o;
    o.env = serviceEnv(service);
    o.env["HOME"] = home.path();
    o.env["AWS_ENDPOINT_URL"] = fake.Url();
    o.env["CORBELIX_ACCESS_KEY_ID"] = "AKIDSTREAM";
    o.env["CORBELIX_SECRET_ACCESS_KEY"] = "stream-secret";
    o.env["AWS_PROFILE"] = std::nullopt;
    o.env["AWS_REGION"] = std::nullopt;
    o.cwd = home.path();
    return testsupport::RunForked(
        [&]() -> int {
          tzset();
          fatal::InitColour();
          config::InitParamConfig();
          static EndingClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(t0)), endAtWait);
          platform::SetClock(&clock);
          // The process's one session, made first so its retry waits are zero.
          auto session = utils::CreateAWSSession(utils::GetAWSCreds(), "us-west-2");
          session->retry.jitter = [] { return 0.0; };
          cmd::logsArgs = cmd::LogsArgs{};  // links the command in
          cmd::RunRegistrations();
          cmd::Execute(args);
          return 3;
        },
        o);
  }
  testsupport::FakeService service;
  testsupport::FakeAws fake;
  testsupport::TempDir home;
};

TEST_F(LogsStream, ThrottlingDoublesTheWaitAndResetsAreRetried) {
  int calls = 0;
  fake.On("FilterLogEvents", [&](const testsupport::AwsRequest& request) {
    if (request.Json()["logGroupName"] != "/aws/lambda/api-App-Fn")
      return testsupport::AwsReply::Json({{"events", json::array()}});
    ++calls;
    // Two throttled rounds of the client's three attempts, a page, then a
    // round of reset connections and the next page. The first reset meets a
    // kept connection, which the transport tries once more on a new one.
    if (calls <= 6) return testsupport::AwsReply::Error("ThrottlingException", "Rate exceeded");
    if (calls == 7)
      return testsupport::AwsReply::Json({{"events", {{{"timestamp", t0 - 60000}, {"message", "one"}},
                                                      {{"timestamp", t0 - 30000}, {"message", "two"}}}}});
    if (calls <= 11) return testsupport::AwsReply::Reset();
    if (calls == 12) return testsupport::AwsReply::Json({{"events", {{{"timestamp", t0 + 5000}, {"message", "three"}}}}});
    return testsupport::AwsReply::Json({{"events", json::array()}});
  });
  auto r = run({"logs", "-n", "api", "-e", "prod", "--function-id", "App/Fn", "--stream"}, 6);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // Waits: two throttles (2 s, 4 s), then at the doubled wait the pauses
  // after each pass and the retry after the reset. The function's notice
  // comes in the third pass, which finds nothing new.
  EXPECT_EQ(r.out,
            "Locating credentials...\n\n--> Verifying AWS account information... \n"
            "\tAlias:      team\n\tAccount ID: 123456789012\n\tRegion:     us-west-2\n"
            "\n--> arn:aws:lambda:us-west-2:123456789012:function:api-App-Fn\n"
            "2019-06-01 17:59:00 one\n2019-06-01 17:59:30 two\n"
            "No logs for function Root fn since 2019-06-01 17:55:00\n"
            "Error: Connection reset by peer; retrying...\n"
            "2019-06-01 18:00:05 three\n"
            "No logs for function App/Fn since 2019-06-01 18:00:05\n"
            "waits: 2000 4000 4000 4000 4000 4000\n");
  // The second pass resumed after the last event printed.
  std::vector<testsupport::AwsRequest> requests;
  for (auto& q : fake.RequestsFor("FilterLogEvents"))
    if (q.Json()["logGroupName"] == "/aws/lambda/api-App-Fn") requests.push_back(q);
  ASSERT_EQ(requests.size(), 13u);
  EXPECT_EQ(requests[6].Json()["startTime"], t0 - 300000);
  EXPECT_EQ(requests[11].Json()["startTime"], t0 - 30000 + 1);
  EXPECT_EQ(requests[11].Json()["logGroupName"], "/aws/lambda/api-App-Fn");
  EXPECT_EQ(requests[11].Json()["interleaved"], true);
}

}  // namespace

namespace {

// Without streaming a reset connection ends the run.
TEST_F(LogsStream, ResetWithoutStreamingEndsTheRun) {
  fake.On("FilterLogEvents", testsupport::AwsReply::Reset());
  auto r = run({"logs", "-n", "sls", "-e", "prod"}, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("\n\nError: Failed to get logs: RequestError: send request failed\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("eset by peer"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("retrying"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// Runs corbelix with standard output on a SOCK_SEQPACKET socket, which keeps
// the bytes of each write together as one message: the writes as the
// program made them.
std::vector<std::string> writesOf(const std::vector<std::string>& args, const testsupport::EnvOverrides& env,
                                  const std::string& home, int& status) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return {};
  std::vector<std::string> argv = {testsupport::CorbelixBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = testsupport::ChildEnvironment(home, env);
  auto argp = testsupport::CStrings(argv);
  auto envp = testsupport::CStrings(envTexts);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(sv[1]);
  std::vector<std::string> writes;
  if (rc == 0) {
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = recv(sv[0], buf.data(), buf.size(), 0)) > 0;) writes.emplace_back(buf.data(), n);
    waitpid(pid, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(sv[0]);
  return writes;
}

// A pipe sees each page of events whole: the function's heading and the
// page's events come in one write, and no write holds two pages.
TEST_F(LogsStream, EachPageOfEventsIsOneWrite) {
  auto firstPages = std::make_shared<std::atomic<int>>(0);
  fake.On("FilterLogEvents", [firstPages](const testsupport::AwsRequest& request) {
    if (request.Json()["logGroupName"] != "/aws/lambda/api-App-Fn")
      return testsupport::AwsReply::Json({{"events", json::array()}});
    std::string token = request.Json().value("nextToken", "");
    // The first page is served once: a reader that drops the token ends
    // instead of reading it again and again.
    if (token.empty() && firstPages->fetch_add(1) > 0) return testsupport::AwsReply::Json({{"events", json::array()}});
    int page = token.empty() ? 0 : std::stoi(token);
    json events = json::array();
    for (int i = 0; i < 3; ++i)
      events.push_back({{"timestamp", t0 + page * 60000 + i * 1000}, {"message", "p" + std::to_string(page) + "e" + std::to_string(i)}});
    json reply = {{"events", events}};
    if (page < 2) reply["nextToken"] = std::to_string(page + 1);
    return testsupport::AwsReply::Json(reply);
  });
  auto env = serviceEnv(service);
  env["AWS_ENDPOINT_URL"] = fake.Url();
  env["CORBELIX_ACCESS_KEY_ID"] = "AKIDPAGES";
  env["CORBELIX_SECRET_ACCESS_KEY"] = "pages-secret";
  env["AWS_PROFILE"] = std::nullopt;
  env["AWS_REGION"] = std::nullopt;
  int status = -1;
  auto writes = writesOf({"logs", "-n", "api", "-e", "prod", "-f", "App/Fn", "--start-time", "2019-06-01T17:00:00Z",
                          "--end-time", "2019-06-01T19:00:00Z"},
                         env, home.path(), status);
  ASSERT_EQ(status, 0);
  // Each page after the first is asked for with the token of the one before.
  std::vector<std::string> tokens;
  for (const auto& q : fake.RequestsFor("FilterLogEvents"))
    if (q.Json()["logGroupName"] == "/aws/lambda/api-App-Fn") tokens.push_back(q.Json().value("nextToken", ""));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "1", "2"}));
  std::vector<std::string> pages;
  for (const auto& w : writes)
    if (w.find(" p") != std::string::npos) pages.push_back(w);
  ASSERT_EQ(pages.size(), 3u) << ::testing::PrintToString(writes);
  EXPECT_EQ(pages[0],
            "\n--> arn:aws:lambda:us-west-2:123456789012:function:api-App-Fn\n"
            "2019-06-01 18:00:00 p0e0\n2019-06-01 18:00:01 p0e1\n2019-06-01 18:00:02 p0e2\n");
  EXPECT_EQ(pages[1], "2019-06-01 18:01:00 p1e0\n2019-06-01 18:01:01 p1e1\n2019-06-01 18:01:02 p1e2\n");
  EXPECT_EQ(pages[2], "2019-06-01 18:02:00 p2e0\n2019-06-01 18:02:01 p2e1\n2019-06-01 18:02:02 p2e2\n");
}

}  // namespace
