// Requests reuse one connection per host for a whole command, from every
// thread: a whole `logs` run, a remote deploy with its change-set wait and
// a local deploy of pipeline 1, against the fakes and moto behind a TLS
// front that counts its handshakes and the fake service behind a plain one
// that counts its connections (the service's client trusts only the
// system's certificates).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_sam.h"
#include "fake_service.h"
#include "local_deploy_fixture.h"
#include "tls_relay.h"

namespace {

using nlohmann::json;
using testsupport::AwsReply;
using testsupport::FakeReply;

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    fake.ServeAccount();
  }

  testsupport::RunResult run(const std::vector<std::string>& args) {
    return testsupport::RunCorbelix(args, {{"_CORBELIX_API_BASE", serviceFront.Url()},
                                           {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                                           {"AWS_ENDPOINT_URL", awsTls.Url()},
                                           {"AWS_CA_BUNDLE", testsupport::TlsRelay::CertFile()},
                                           {"CORBELIX_KEY", "AKID"},
                                           {"CORBELIX_SECRET", "s3cret"},
                                           {"CORBELIX_ORG_ID", "org1"},
                                           {"CORBELIX_ACCESS_KEY_ID", "AKIDNET"},
                                           {"CORBELIX_SECRET_ACCESS_KEY", "net-secret"},
                                           {"AWS_PROFILE", std::nullopt},
                                           {"AWS_REGION", std::nullopt},
                                           {"TZ", "UTC"}});
  }

  testsupport::FakeService service;
  testsupport::FakeAws fake;
  testsupport::TlsRelay serviceFront{service.Port(), false};
  testsupport::TlsRelay awsTls{fake.Port()};
};

TEST_F(Connections, LogsReadsFivePagesOverOneConnectionPerHost) {
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-west-2", "accountId": "123456789012"})"));
  service.On("GET", "/stacks/org1/web/environments/prod/deployments", FakeReply::Json(R"({"deployments": [{"id": 12}]})"));
  service.On("GET", "/stacks/org1/web/environments/prod/deployments/12/contents",
             FakeReply::Json(R"({"format": "corbelix", "awsAccountId": "123456789012", "region": "us-west-2",
               "stack": {"nodes": [{"id": "Fn1", "type": "function", "name": "worker", "deploymentInfo": {
                 "arn": "arn:aws:lambda:us-west-2:123456789012:function:web-worker",
                 "functionAwsName": "web-worker"}}]}})"));
  fake.On("FilterLogEvents", [](const testsupport::AwsRequest& r) {
    std::string token = r.Json().value("nextToken", "");
    int page = token.empty() ? 0 : std::stoi(token);
    json reply = {{"events", {{{"timestamp", 1559412000000 + page * 1000}, {"message", "page " + std::to_string(page)}}}}};
    if (page < 4) reply["nextToken"] = std::to_string(page + 1);
    return AwsReply::Json(reply);
  });
  auto r = run({"logs", "-n", "web", "-e", "prod", "--start-time", "2019-06-01T17:00:00Z"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2019-06-01 18:00:00 page 0\n2019-06-01 18:00:01 page 1\n2019-06-01 18:00:02 page 2\n"
                       "2019-06-01 18:00:03 page 3\n2019-06-01 18:00:04 page 4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fake.RequestsFor("FilterLogEvents").size(), 5u);
  EXPECT_EQ(awsTls.Connections(), 1);
  EXPECT_EQ(awsTls.FullHandshakes(), 1);
  EXPECT_EQ(serviceFront.Connections(), 1);
}

TEST_F(Connections, ARemoteDeployKeepsOneConnectionPerHost) {
  const std::string arn = "arn:aws:cloudformation:us-east-1:123456789012:stack/app-prod-cf/1";
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": "123456789012"})"));
  service.On("POST", "/stacks/org1/app/prepare", FakeReply::Json(R"({"id": 7, "status": "queued"})"));
  auto polls = std::make_shared<std::atomic<int>>(0);
  service.On("GET", "/stacks/org1/app/environments/prod/deployments", [polls](const testsupport::FakeRequest&) {
    static const char* statuses[] = {"preparing", "preparing", "creatingChangeSet", "complete"};
    json reply = {{"cloudFormationStackName", "app-prod-cf"},
                  {"deployments", json::array()},
                  {"prepared", {{"id", 7}, {"status", statuses[std::min(polls->fetch_add(1), 3)]},
                                {"changeSet", "arn:aws:cloudformation:us-east-1:123456789012:changeSet/c/1"}}}};
    return FakeReply::Json(reply.dump());
  });
  fake.On("ExecuteChangeSet", AwsReply::Xml("<ExecuteChangeSetResponse><ExecuteChangeSetResult/></ExecuteChangeSetResponse>"));
  fake.On("DescribeStacks", [arn](const testsupport::AwsRequest& r) {
    if (r.Param("StackName") != "app-prod-cf")
      return AwsReply::Error("ValidationError", "Stack with id " + r.Param("StackName") + " does not exist");
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod-cf"
                         "</StackName><StackId>" + arn + "</StackId><StackStatus>CREATE_COMPLETE</StackStatus>"
                         "<CreationTime>2024-01-01T00:00:00Z</CreationTime></member></Stacks>"
                         "</DescribeStacksResult></DescribeStacksResponse>");
  });
  fake.On("DescribeStackEvents", AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents/>"
                                               "</DescribeStackEventsResult></DescribeStackEventsResponse>"));
  auto r = run({"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy", "--non-interactive"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\tStatus:          creatingChangeSet\n\tStatus:          complete\n"), std::string::npos) << r.out;
  EXPECT_GE(polls->load(), 4);
  // The prepare, a change, shares the connection of the reads: it is never
  // sent twice all the same.
  EXPECT_EQ(serviceFront.Connections(), 1);
  // The stack's event task reads alongside the status polls, on their
  // connection.
  EXPECT_EQ(awsTls.Connections(), 1);
  EXPECT_EQ(awsTls.FullHandshakes(), 1);
}

class LocalConnections : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override {
    startFirstDeployment();
    // moto closes every connection after its reply; the fake AWS in front
    // keeps them, as the real endpoints do.
    keeper.Forward(moto->url());
    awsTls = std::make_unique<testsupport::TlsRelay>(keeper.Port());
    project.Write("template.yaml",
                  "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                  "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n");
  }
  testsupport::FakeSam sam;
  testsupport::TlsRelay serviceFront{service.Port(), false};
  testsupport::FakeAws keeper;
  std::unique_ptr<testsupport::TlsRelay> awsTls;
};

// Pipeline 1 builds, packages, uploads and creates the change set, then
// executes and follows it: every AWS call and every service request of
// the run goes on the one connection of its host.
TEST_F(LocalConnections, APipelineOneDeployKeepsOneConnectionPerHost) {
  auto r = deploy({"-t", "template.yaml"}, {{"PATH", sam.PathWith(*env()["PATH"])},
                                            {"FAKE_SAM_RECORD_DIR", *sam.Env()["FAKE_SAM_RECORD_DIR"]},
                                            {"_CORBELIX_API_BASE", serviceFront.Url()},
                                            {"AWS_ENDPOINT_URL", awsTls->Url()},
                                            {"AWS_CA_BUNDLE", testsupport::TlsRelay::CertFile()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n"), std::string::npos) << r.out;
  EXPECT_EQ(awsTls->Connections(), 1);
  EXPECT_EQ(awsTls->FullHandshakes(), 1);
  EXPECT_EQ(serviceFront.Connections(), 1);
}

}  // namespace
