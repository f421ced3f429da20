// corbelix invoke against the fake service (graph, SAM with nested
// applications and an edge function, Serverless Framework contents) and the
// fake AWS, which answers the account lookups and Lambda Invoke and records
// each invocation.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_service.h"
#include "platform/base64.h"
#include "nested_cfn_stack.h"
#include "serverless_names.h"

namespace {

using nlohmann::json;
using testsupport::AwsReply;
using testsupport::AwsRequest;
using testsupport::FakeReply;

std::string readData(const std::string& name) {
  std::ifstream in(CMD_TESTDATA_DIR "/invoke/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A contents reply whose "@file" stack texts are the files' contents.
json contentsFixture(const std::string& name) {
  json j = json::parse(readData(name));
  auto resolve = [](json& stack) {
    if (stack.is_string() && stack.get<std::string>().rfind('@', 0) == 0)
      stack = readData(stack.get<std::string>().substr(1));
  };
  resolve(j["stack"]);
  if (j.contains("nested"))
    for (auto& [id, entry] : j["nested"].items()) resolve(entry["stack"]);
  return j;
}

const std::string kHeader =
    "Locating credentials...\n\n--> Verifying AWS account information... \n"
    "\tAlias:      team\n\tAccount ID: 123456789012\n\tRegion:     eu-west-1\n";

const std::string kInvocations = "/2015-03-31/functions/*/invocations";

// The region of a request's SigV4 credential scope.
std::string signedRegion(const AwsRequest& r) {
  std::string auth = r.Header("Authorization");
  size_t at = auth.find("Credential=");
  if (at == std::string::npos) return "";
  std::string scope = auth.substr(at + 11, auth.find(',', at) - at - 11);  // key/date/region/service/aws4_request
  size_t first = scope.find('/'), second = scope.find('/', first + 1), third = scope.find('/', second + 1);
  return scope.substr(second + 1, third - second - 1);
}

class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/environments/org1/dev",
               FakeReply::Json(R"({"name": "dev", "region": "eu-west-1", "accountId": "123456789012"})"));
    service.On("GET", "/environments/org1/other",
               FakeReply::Json(R"({"name": "other", "region": "eu-west-1", "accountId": "999999999999"})"));
    for (const char* stack : {"web", "api", "sls", "orders", "cdk"})
      service.On("GET", std::string("/stacks/org1/") + stack + "/environments/dev/deployments",
                 FakeReply::Json(R"({"deployments": [{"id": 4}, {"id": 3}]})"));
    service.On("GET", "/stacks/org1/empty/environments/dev/deployments", FakeReply::Json(R"({"deployments": []})"));
    service.On("GET", "/stacks/org1/web/environments/dev/deployments/4/contents",
               FakeReply::Json(contentsFixture("graph.json").dump()));
    service.On("GET", "/stacks/org1/sls/environments/dev/deployments/4/contents",
               FakeReply::Json(contentsFixture("serverless.json").dump()));
    service.On("GET", "/stacks/org1/orders/environments/dev/deployments/4/contents",
               FakeReply::Json(slsnames::contents("eu-west-1", "123456789012", "dev").dump()));
    nestedcfn::serve(service, "/stacks/org1/cdk/environments/dev/deployments/4/contents", "eu-west-1", "123456789012");
    json sam = contentsFixture("sam.json"), app = contentsFixture("app.json"), sar = contentsFixture("sar.json");
    service.On("GET", "/stacks/org1/api/environments/dev/deployments/4/contents",
               [sam, app, sar](const testsupport::FakeRequest& r) {
                 if (r.query.find("api-App") != std::string::npos) return FakeReply::Json(app.dump());
                 if (r.query.find("api-SarApp") != std::string::npos) return FakeReply::Json(sar.dump());
                 if (r.query.find("api-Gone") != std::string::npos) {
                   json gone = app;
                   gone.erase("nested");  // the reply lacks the nested stack's template
                   return FakeReply::Json(gone.dump());
                 }
                 return FakeReply::Json(sam.dump());
               });

    aws.ServeAccount();
    // A function answering its input; the log tail only when it is asked for.
    aws.On("POST " + kInvocations, [](const AwsRequest& r) {
      std::string log = r.Header("X-Amz-Log-Type") == "Tail" ? platform::Base64Encode("START\nEND\n") : "";
      if (r.Header("X-Amz-Invocation-Type") == "Event") return AwsReply::LambdaInvoke(202, "", "", log);
      if (r.Header("X-Amz-Invocation-Type") == "DryRun") return AwsReply::LambdaInvoke(204, "", "", log);
      return AwsReply::LambdaInvoke(200, R"({"b":1.50,"a":[1,{}],"c":"\u00e9"})", "", log);
    });
  }

  testsupport::RunResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    testsupport::RunOptions o;
    o.args = {"invoke"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"},
             {"CORBELIX_ORG_ID", "org1"},
             {"AWS_ENDPOINT_URL", aws.Url()},
             {"CORBELIX_ACCESS_KEY_ID", "AKIDINVOKE"},
             {"CORBELIX_SECRET_ACCESS_KEY", "invoke-secret"},
             {"AWS_REGION", std::nullopt},
             {"AWS_PROFILE", std::nullopt}};
    o.stdinText = stdinText;
    o.home = home.path();
    o.cwd = home.path();
    return testsupport::Run(o);
  }

  std::vector<AwsRequest> invocations() {
    std::vector<AwsRequest> out;
    for (auto& r : aws.Requests())
      if (r.method == "POST" && r.path.find("/invocations") != std::string::npos) out.push_back(r);
    return out;
  }

  testsupport::FakeService service;
  testsupport::FakeAws aws;
  testsupport::TempDir home;
};

std::string invocationPath(const std::string& arn) {
  std::string escaped;
  for (char c : arn) escaped += c == ':' ? std::string("%3A") : std::string(1, c);
  return "/2015-03-31/functions/" + escaped + "/invocations";
}

// Format and selector to the function invoked and the region of the call,
// or to the failure.
TEST_F(Invoke, SelectorsOfTheThreeFormats) {
  struct Case {
    std::string stack;
    std::vector<std::string> selector;
    std::string arn;  // empty: the run fails with err
    std::string err;
  } cases[] = {
      {"web", {"--function-name", "worker"}, "arn:aws:lambda:eu-west-1:123456789012:function:web-worker", ""},
      {"web", {"-f", "Fn2"}, "arn:aws:lambda:eu-west-1:123456789012:function:web-dup", ""},
      // The first node with the name is a table, though a later one is a function.
      {"web", {"--function-name", "dup"}, "", "The stack resource named \"dup\" is not a function.\n"},
      {"web", {"-f", "Site"}, "", "The stack resource with ID \"Site\" is not a function.\n"},
      {"web", {"--function-name", "undeployed"}, "", "Resource not found.\n"},
      {"web", {"--function-name", "nope"}, "", "Resource not found.\n"},
      {"api", {"-f", "Fn"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-Fn", ""},
      {"api", {"--function-name", "main"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-Fn", ""},
      {"api", {"-f", "App/Fn"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-App-Fn", ""},
      {"api", {"--function-name", "App/inner"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-App-Fn", ""},
      // An application from the Serverless Application Repository has no
      // template path; its deployed contents are all the walk needs.
      {"api", {"-f", "SarApp/Fn"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-SarApp-Fn", ""},
      {"api", {"--function-name", "edge"}, "arn:aws:lambda:us-east-1:123456789012:function:api-Edge", ""},
      {"api", {"-f", "PlainFn"}, "arn:aws:lambda:eu-west-1:123456789012:function:api-PlainFn-x1", ""},
      {"api", {"-f", "Table"}, "", "The stack resource with ID \"Table\" is not a function.\n"},
      {"api", {"--function-name", "table"}, "", "The stack resource named \"table\" is not a function.\n"},
      {"api", {"--function-name", "App/main"}, "", "No such resource \"main\"\n"},
      {"api", {"-f", "Lonely"}, "", "No resource node for resource ID 'Lonely'\n"},
      {"api", {"-f", "Missing/Fn"}, "", "No such nested stack: \"Missing\"\n"},
      {"api", {"-f", "Fn/Fn"}, "", "The stack resource \"Fn\" is not a nested application\n"},
      {"api", {"-f", "Gone/Fn"}, "", "No template found for nested stack \"Gone\"\n"},
      // Nested CloudFormation stacks, one inside the other; a nested
      // application never created has no stack to enter.
      {"cdk", {"-f", "Inner/Worker"}, "arn:aws:lambda:eu-west-1:123456789012:function:cdk-Inner-Worker", ""},
      {"cdk", {"-f", "Inner/Deep/DeepFn"}, "arn:aws:lambda:eu-west-1:123456789012:function:cdk-Deep-DeepFn", ""},
      {"cdk", {"-f", "ProdOnly/Fn"}, "", "No resource node found for \"ProdOnly\"\n"},
      {"sls", {"--function-name", "hello-world"}, "arn:aws:lambda:eu-west-1:123456789012:function:sls-dev-hello-world",
       ""},
      {"sls", {"-f", "get_user"}, "arn:aws:lambda:eu-west-1:123456789012:function:sls-dev-get_user", ""},
      {"sls", {"-f", "get-user"}, "", "The stack resource \"get-user\" (\"GetDashuserLambdaFunction\") does not exist.\n"},
      // Logical IDs that sls gave functions named with "-", "_" and digits.
      {"orders", {"--function-name", "create-order"},
       "arn:aws:lambda:eu-west-1:123456789012:function:orders-dev-create-order", ""},
      {"orders", {"-f", "2fa-check"}, "arn:aws:lambda:eu-west-1:123456789012:function:orders-dev-2fa-check", ""},
      {"orders", {"-f", "a1-b2_c3"}, "arn:aws:lambda:eu-west-1:123456789012:function:orders-dev-a1-b2_c3", ""},
  };
  for (const Case& c : cases) {
    std::string what = c.stack + " " + c.selector[1];
    aws.ClearRequests();
    std::vector<std::string> args = {"-n", c.stack, "-e", "dev", "--input", R"({"k": 1})"};
    args.insert(args.end(), c.selector.begin(), c.selector.end());
    auto r = run(args);
    auto calls = invocations();
    if (c.arn.empty()) {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, kHeader) << what;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_TRUE(calls.empty()) << what;
      continue;
    }
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.out.substr(0, kHeader.size() + 20), kHeader + "--> Invoking ARN: ar") << what;
    EXPECT_NE(r.out.find("--> Invoking ARN: " + c.arn + "\n"), std::string::npos) << what;
    ASSERT_EQ(calls.size(), 1u) << what;
    EXPECT_EQ(calls[0].path, invocationPath(c.arn)) << what;
    EXPECT_EQ(signedRegion(calls[0]), c.arn.substr(15, 9)) << what;
    EXPECT_EQ(calls[0].Header("X-Amz-Invocation-Type"), "RequestResponse") << what;
    EXPECT_EQ(calls[0].Header("X-Amz-Log-Type"), "Tail") << what;
    EXPECT_EQ(calls[0].body, R"({"k": 1})") << what;
  }
}

// The whole output of a call: the log tail, then the payload re-indented
// with its member order, number texts and escapes kept.
TEST_F(Invoke, PrintsLogAndReindentedPayload) {
  auto r = run({"-n", "web", "-e", "dev", "--function-name", "worker"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHeader +
                       "--> Invoking ARN: arn:aws:lambda:eu-west-1:123456789012:function:web-worker\n"
                       "Success.\n"
                       "--> Log:\nSTART\nEND\n\n"
                       "{\n  \"b\": 1.50,\n  \"a\": [\n    1,\n    {}\n  ],\n  \"c\": \"\\u00e9\"\n}\n");
  // No input: no payload.
  ASSERT_EQ(invocations().size(), 1u);
  EXPECT_EQ(invocations()[0].body, "");

  aws.ClearRequests();
  auto quiet = run({"-n", "web", "-e", "dev", "--function-name", "worker", "--no-logs"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("Log"), std::string::npos) << quiet.out;
  ASSERT_EQ(invocations().size(), 1u);
  EXPECT_EQ(invocations()[0].Header("X-Amz-Log-Type"), "");
  EXPECT_EQ(invocations()[0].Header("Authorization").find("x-amz-log-type"), std::string::npos);
}

TEST_F(Invoke, InvocationTypesInAnyCase) {
  struct Case {
    std::string given, sent, statusLine;
  } cases[] = {
      {"event", "Event", "statusCode: 202\n"},
      {"EVENT", "Event", "statusCode: 202\n"},
      {"dryRUN", "DryRun", "statusCode: 204\n"},
      {"requestresponse", "RequestResponse", ""},
      {"RequestRESPONSE", "RequestResponse", ""},
  };
  for (const Case& c : cases) {
    aws.ClearRequests();
    auto r = run({"-n", "web", "-e", "dev", "-f", "Fn1", "--invocation-type", c.given});
    EXPECT_EQ(r.status, 0) << c.given << r.err;
    ASSERT_EQ(invocations().size(), 1u) << c.given;
    EXPECT_EQ(invocations()[0].Header("X-Amz-Invocation-Type"), c.sent);
    size_t at = r.out.find("Success.\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    if (c.statusLine.empty()) EXPECT_EQ(r.out.find("statusCode"), std::string::npos) << c.given;
    else EXPECT_EQ(r.out.substr(at + 9), c.statusLine + "--> Log:\nSTART\nEND\n\n") << c.given;
  }
}

// The payload from --stdin or --input-file reaches the function unchanged,
// without any test that it is JSON.
TEST_F(Invoke, PayloadSources) {
  home.Write("event.json", "not json {\n");
  auto fromFile = run({"-n", "web", "-e", "dev", "-f", "Fn1", "--input-file", home.path() + "/event.json"});
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  auto fromStdin = run({"-n", "web", "-e", "dev", "-f", "Fn1", "--stdin"}, "[1,\n 2]");
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  auto calls = invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, "not json {\n");
  EXPECT_EQ(calls[1].body, "[1,\n 2]");

  auto missing = run({"-n", "web", "-e", "dev", "-f", "Fn1", "--input-file", home.path() + "/none.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Failed to open " + home.path() + "/none.json: No such file or directory\n");
  EXPECT_EQ(invocations().size(), 2u);
}

// A failure inside the function is no failure of the command.
TEST_F(Invoke, FunctionErrorKeepsStatusZero) {
  aws.On("POST " + kInvocations, AwsReply::LambdaInvoke(200, R"({"errorMessage":"boom"})", "Unhandled",
                                                        platform::Base64Encode("oops")));
  auto r = run({"-n", "web", "-e", "dev", "-f", "Fn1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "An error occurred during function execution: Unhandled\n");
  EXPECT_EQ(r.out, kHeader +
                       "--> Invoking ARN: arn:aws:lambda:eu-west-1:123456789012:function:web-worker\n"
                       "--> Log:\noops\n{\n  \"errorMessage\": \"boom\"\n}\n");
}

TEST_F(Invoke, FailuresAfterTheCall) {
  struct Case {
    AwsReply reply;
    std::string outTail;  // after the ARN line
    std::string err;      // a prefix of standard error
  } cases[] = {
      {AwsReply::LambdaInvoke(200, "plain text", "", platform::Base64Encode("log")),
       "Success.\n--> Log:\nlog\nFailed to parse JSON: ", ""},
      {AwsReply::LambdaInvoke(200, "{}", "", "!!not base64"), "Success.\n", "Failed to decode log: "},
      {AwsReply::Error("ResourceNotFoundException", "Function not found", 404), "",
       "Error calling function: ResourceNotFoundException: Function not found\n"},
  };
  const std::string arnLine = "--> Invoking ARN: arn:aws:lambda:eu-west-1:123456789012:function:web-worker\n";
  for (const Case& c : cases) {
    aws.On("POST " + kInvocations, c.reply);
    auto r = run({"-n", "web", "-e", "dev", "-f", "Fn1"});
    EXPECT_EQ(r.status, 1) << c.outTail;
    std::string start = kHeader + arnLine + c.outTail;
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    if (c.err.empty()) EXPECT_EQ(r.out.back(), '\n');
    else EXPECT_EQ(r.out, start);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
}

TEST_F(Invoke, AccountMismatchAndStackWithoutDeployments) {
  auto r = run({"-n", "web", "-e", "other", "-f", "Fn1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Locating credentials...\n\n--> Verifying AWS account information... \n"
            "The AWS account associated with environment doesn't match the provided AWS account.\n"
            "\tEnvironment Account ID: 999999999999\n\tAWS Credentials Account ID: 123456789012\n\n"
            "Please provide the correct AWS account credentials.\n");
  EXPECT_TRUE(service.RequestsTo("GET", "/stacks/org1/web/environments/other/deployments").empty());

  auto empty = run({"-n", "empty", "-e", "dev", "-f", "Fn1"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, kHeader + "The stack has no deployments\n");

  auto missing = run({"-n", "web", "-e", "nowhere", "-f", "Fn1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Failed to get region for environment nowhere:\n", 0), 0u) << missing.err;
  EXPECT_TRUE(invocations().empty());
}

TEST_F(Invoke, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-n", "web", "-e", "dev", "-f", "Fn1", "extra"}, "no positional arguments are accepted"},
      {{"-e", "dev", "-f", "Fn1"}, "The required flag 'stack-name' was not provided"},
      {{"-n", "web", "-f", "Fn1"}, "The required flag 'env-name' was not provided"},
      {{"-n", "web", "-e", "dev", "-f", "Fn1", "--invocation-type", "sync"},
       "Invocation type must be \"Event\", \"RequestResponse\", or \"DryRun\""},
      {{"-n", "web", "-e", "dev", "-f", "Fn1", "--input", "{}", "--stdin"},
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "web", "-e", "dev", "-f", "Fn1", "--input-file", "a.json", "--input", "{}"},
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "web", "-e", "dev", "-f", "Fn1", "--function-name", "worker"},
       "--function-name and --function-id are mutually exclusive."},
      {{"-n", "web", "-e", "dev"}, "Specify a function to invoke, either by name or by ID."},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, c.message + "\n");
  }
  EXPECT_TRUE(service.Requests().empty());
}

}  // namespace
