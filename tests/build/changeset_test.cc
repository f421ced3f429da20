// The SubmitChangeset phase's default action: the change set of the
// packaged top template in moto, the request and the change set type
// against the fake AWS, the wait for creation, and the failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "build_fixture.h"
#include "build/actions.h"
#include "fake_aws.h"
#include "platform/clock.h"

namespace {

using testsupport::AwsReply;

const std::string kPackaged =
    "Parameters:\n  SourceLocation:\n    Type: String\n  SourceVersion:\n    Type: String\n"
    "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
// MD5 of kPackaged.
const std::string kPackagedMd5 = "0f32f2be6f2256c0f6ddf7c8924b1a54";
const std::string kPrefix = "deployments/prod/app/2021-03-04T05:06:07Z/";

std::string hostName() {
  char host[HOST_NAME_MAX + 1] = {};
  ::gethostname(host, sizeof host);
  return host;
}

class ChangesetMoto : public buildtest::MotoBucket {
 protected:
  void SetUp() override {
    buildtest::MotoBucket::SetUp();
    dir.Write(".aws-sam/build/packaged-template.yaml", kPackaged);
    dir.Write(".corbelix/changeset.info", "old\n");
    // The role stack makes the topic in a linked account.
    aws::ServiceClient sns(*buildtest::testSession(), aws::ServiceInfo{"SNS", "sns", "sns", false});
    auto topic = aws::QueryCall(sns, "CreateTopic", "2010-03-31", {{"Name", "CorbelixCloudFormationNotifications"}});
    ASSERT_TRUE(topic.ok()) << topic.error().message;
  }
  // Build-only only so that a failure sends no report.
  testsupport::RunResult submit(const std::string& tag, const std::string& gitRef = "refs/heads/main") {
    return buildtest::RunInProject(dir.path(), true, [&] {
      platform::FakeClock clock;
      platform::SetClock(&clock);
      buildtest::ChildRun().info.DeploymentTag = tag;
      buildtest::ChildRun().info.UploadedRepoPath = "s3://assets-1/" + kPrefix + "repo.tgz";
      buildtest::ChildRun().info.GitRef = gitRef;
      build::changeset(buildtest::ChildRun(), *buildtest::ChildRun().info.Stage, buildtest::ChildRun().info.AwsSession);
      return 0;
    });
  }
  testsupport::TempDir dir;
};

TEST_F(ChangesetMoto, CreatesTheChangeSetAndRecordsIt) {
  // The Package phase put the packaged template where the address points.
  aws::PutObjectInput put;
  put.Bucket = "assets-1";
  put.Key = kPrefix + kPackagedMd5 + ".template";
  put.Body = kPackaged;
  ASSERT_TRUE(aws::S3(*buildtest::testSession()).PutObject(put).ok());

  auto r = submit("tag1");
  ASSERT_EQ(r.status, 0) << r.err;
  aws::CloudFormation cf(*buildtest::testSession());
  auto described = cf.DescribeChangeSet({"app-prod-tag1", "app-prod", ""});
  ASSERT_TRUE(described.ok()) << described.error().message;
  EXPECT_EQ(described->Status, "CREATE_COMPLETE");
  EXPECT_EQ(described->NotificationARNs,
            std::vector<std::string>{"arn:aws:sns:us-east-1:123456789012:CorbelixCloudFormationNotifications"});
  ASSERT_EQ(described->Parameters.size(), 2u);
  EXPECT_EQ(described->Parameters[0].ParameterKey, "SourceLocation");
  EXPECT_EQ(described->Parameters[0].ParameterValue, "s3://assets-1/" + kPrefix + "repo.tgz");
  EXPECT_EQ(described->Parameters[1].ParameterKey, "SourceVersion");
  EXPECT_EQ(described->Parameters[1].ParameterValue, "refs/heads/main");

  const std::string id = described->ChangeSetId, stack = described->StackId;
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(dir.Read(".corbelix/changeset.info"), id + "\n" + stack + "\n");
  EXPECT_EQ(r.out, "Change Set Created:  {\n  Id: \"" + id + "\",\n  StackId: \"" + stack + "\"\n}\n");

  // Once the stack exists, a deployment without changes has nothing to
  // deploy: it says so, deletes the empty change set, ends with status 0
  // and leaves the file as it was; one with changes updates the stack.
  ASSERT_TRUE(cf.ExecuteChangeSet({id, "", ""}).ok());
  auto same = submit("tag2");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "There is nothing to deploy: CloudFormation stack app-prod is up to date\n");
  EXPECT_EQ(same.err, "");
  EXPECT_FALSE(cf.DescribeChangeSet({"app-prod-tag2", "app-prod", ""}).ok());
  EXPECT_EQ(dir.Read(".corbelix/changeset.info"), id + "\n" + stack + "\n");
  auto changed = submit("tag3", "refs/heads/next");
  ASSERT_EQ(changed.status, 0) << changed.err;
  auto third = cf.DescribeChangeSet({"app-prod-tag3", "app-prod", ""});
  ASSERT_TRUE(third.ok()) << third.error().message;
  EXPECT_EQ(third->StackId, stack);
  EXPECT_EQ(third->Status, "CREATE_COMPLETE");
  EXPECT_EQ(dir.Read(".corbelix/changeset.info"), third->ChangeSetId + "\n" + stack + "\n");
}

const char kCreated[] =
    "<CreateChangeSetResponse><CreateChangeSetResult><Id>arn:aws:cloudformation:us-east-1:1:changeSet/c/1</Id>"
    "<StackId>arn:aws:cloudformation:us-east-1:1:stack/app-prod/1</StackId></CreateChangeSetResult>"
    "</CreateChangeSetResponse>";

AwsReply changeSetStatus(const std::string& status, const std::string& reason = "") {
  return AwsReply::Xml("<DescribeChangeSetResponse><DescribeChangeSetResult><Status>" + status +
                       "</Status><StatusReason>" + reason +
                       "</StatusReason></DescribeChangeSetResult>"
                       "</DescribeChangeSetResponse>");
}

AwsReply stackFound() {
  return AwsReply::Xml(
      "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod</StackName>"
      "<StackId>arn:aws:cloudformation:us-east-1:1:stack/app-prod/1</StackId><StackStatus>CREATE_COMPLETE"
      "</StackStatus><CreationTime>2024-01-01T00:00:00Z</CreationTime></member></Stacks></DescribeStacksResult>"
      "</DescribeStacksResponse>");
}

class ChangesetFake : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("AWS_ENDPOINT_URL", fake.Url());
    env.Set("AWS_REGION", std::nullopt);
    env.Set("AWS_PROFILE", std::nullopt);
    fake.On("CreateChangeSet", AwsReply::Xml(kCreated));
    fake.On("DescribeChangeSet", changeSetStatus("CREATE_COMPLETE"));
    dir.Write(".aws-sam/build/packaged-template.yaml", kPackaged);
    dir.Write(".corbelix/changeset.info", "old\n");
  }
  // changeset in a child, build-only so that failures send no report;
  // setup adjusts the record. Standard output ends with the waits made.
  testsupport::RunResult submit(const std::function<void()>& setup = [] {}) {
    return buildtest::RunInProject(dir.path(), true, [&] {
      platform::FakeClock clock;
      platform::SetClock(&clock);
      setup();
      build::changeset(buildtest::ChildRun(), *buildtest::ChildRun().info.Stage, buildtest::ChildRun().info.AwsSession);
      for (auto w : clock.Sleeps()) std::printf("[wait %lld]", static_cast<long long>(w.count()));
      return 0;
    });
  }
  testsupport::FakeAws fake;
  testsupport::TempDir dir;
  testsupport::ScopedEnv env;
};

TEST_F(ChangesetFake, RequestAndChangeSetType) {
  struct {
    const char* name;
    AwsReply describeStacks;
    bool isNew;
    std::string gitRef;
    std::string repo;
    std::string wantType;
    std::string wantVersion;  // "" for no parameters
  } cases[] = {
      {"StackExists", stackFound(), true, "unknown reference", "", "UPDATE", ""},
      {"AccessDeniedNotNew", AwsReply::Error("AccessDenied", "no", 403), false, "unknown reference", "", "UPDATE", ""},
      {"AccessDeniedNew", AwsReply::Error("AccessDenied", "no", 403), true, "unknown reference", "", "CREATE", ""},
      {"LongerCodeCountsAsMissing", AwsReply::Error("AccessDeniedException", "no", 403), false, "v1", "", "CREATE", ""},
      {"MissingWithSourcesAndRealRef", AwsReply::Error("ValidationError", "Stack with id app-prod does not exist"),
       false, "refs/tags/v1", "s3://assets-1/r.tgz", "CREATE", "refs/tags/v1"},
      {"UnknownRefUsesTimeAndHost", AwsReply::Error("ValidationError", "does not exist"), false, "unknown reference",
       "s3://assets-1/r.tgz", "CREATE", "2021-03-04T05-06-07Z-" + hostName()},
  };
  for (auto& c : cases) {
    fake.ClearRequests();
    fake.On("DescribeStacks", c.describeStacks);
    auto r = submit([&] {
      buildtest::ChildRun().info.Stage->IsNewCloudFormationStack = c.isNew;
      buildtest::ChildRun().info.GitRef = c.gitRef;
      buildtest::ChildRun().info.UploadedRepoPath = c.repo;
    });
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto creates = fake.RequestsFor("CreateChangeSet");
    ASSERT_EQ(creates.size(), 1u) << c.name;
    const auto& q = creates[0];
    EXPECT_EQ(q.Param("ChangeSetType"), c.wantType) << c.name;
    EXPECT_EQ(q.Param("StackName"), "app-prod") << c.name;
    EXPECT_EQ(q.Param("ChangeSetName"), "app-prod-tag1") << c.name;
    EXPECT_EQ(q.Param("TemplateURL"), "https://assets-1.s3.amazonaws.com/" + kPrefix + kPackagedMd5 + ".template")
        << c.name;
    EXPECT_EQ(q.Param("Capabilities.member.1"), "CAPABILITY_IAM") << c.name;
    EXPECT_EQ(q.Param("Capabilities.member.2"), "CAPABILITY_NAMED_IAM") << c.name;
    EXPECT_EQ(q.Param("Capabilities.member.3"), "CAPABILITY_AUTO_EXPAND") << c.name;
    EXPECT_EQ(q.Param("NotificationARNs.member.1"),
              "arn:aws:sns:us-east-1:123456789012:CorbelixCloudFormationNotifications")
        << c.name;
    EXPECT_EQ(q.Param("UsePreviousTemplate"), "false") << c.name;
    if (c.wantVersion.empty()) {
      EXPECT_EQ(q.body.find("Parameters"), std::string::npos) << c.name << ": " << q.body;
    } else {
      EXPECT_EQ(q.Param("Parameters.member.1.ParameterKey"), "SourceLocation") << c.name;
      EXPECT_EQ(q.Param("Parameters.member.1.ParameterValue"), c.repo) << c.name;
      EXPECT_EQ(q.Param("Parameters.member.2.ParameterKey"), "SourceVersion") << c.name;
      EXPECT_EQ(q.Param("Parameters.member.2.ParameterValue"), c.wantVersion) << c.name;
    }
    EXPECT_EQ(dir.Read(".corbelix/changeset.info"),
              "arn:aws:cloudformation:us-east-1:1:changeSet/c/1\narn:aws:cloudformation:us-east-1:1:stack/app-prod/1\n")
        << c.name;
  }
}

TEST_F(ChangesetFake, WaitsTwoSecondsBetweenStatusCalls) {
  fake.On("DescribeStacks", stackFound());
  fake.Queue("DescribeChangeSet", changeSetStatus("CREATE_PENDING"));
  fake.Queue("DescribeChangeSet", changeSetStatus("CREATE_IN_PROGRESS"));
  auto r = submit();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("}\n") + 2), "[wait 2000][wait 2000]");
  auto polls = fake.RequestsFor("DescribeChangeSet");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].Param("ChangeSetName"), "app-prod-tag1");
  EXPECT_EQ(polls[0].Param("StackName"), "app-prod");
}

TEST_F(ChangesetFake, Failures) {
  struct {
    const char* name;
    std::function<void()> setup;  // in the test, before the run
    std::string wantErrPrefix;
  } cases[] = {
      {"CreationFailed",
       [&] {
         fake.On("DescribeChangeSet", changeSetStatus("FAILED", "Template format error: Unresolved resource Fn"));
       },
       "ERROR: SubmitChangeset phase failed: Change set creation failed: Template format error: Unresolved "
       "resource Fn\n\n"},
      {"StatusCallFails", [&] { fake.On("DescribeChangeSet", AwsReply::Error("ValidationError", "gone")); },
       "ERROR: SubmitChangeset phase failed: Unable to get status on changeset: ValidationError: gone\n\n"},
      {"CreateRefused", [&] { fake.On("CreateChangeSet", AwsReply::Error("InsufficientCapabilitiesException", "x")); },
       "ERROR: SubmitChangeset phase failed: Unable to create changeset: InsufficientCapabilitiesException: x\n\n"},
      {"NoPackagedTemplate", [&] { std::remove((dir.path() + "/.aws-sam/build/packaged-template.yaml").c_str()); },
       "ERROR: SubmitChangeset phase failed: Failed to open template (.aws-sam/build/packaged-template.yaml): "},
  };
  fake.On("DescribeStacks", stackFound());
  for (auto& c : cases) {
    c.setup();
    auto r = submit();
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind(c.wantErrPrefix, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(dir.Read(".corbelix/changeset.info"), "old\n") << c.name;
  }
}

TEST_F(ChangesetFake, UnwritableChangeSetFileFailsTheStep) {
  fake.On("DescribeStacks", stackFound());
  std::remove((dir.path() + "/.corbelix/changeset.info").c_str());
  dir.Write(".corbelix/changeset.info/keep", "");
  auto r = submit();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: SubmitChangeset phase failed: Failed to create changeSetInfo file at "
                        ".corbelix/changeset.info: rename .corbelix/changeset.info: ",
                        0),
            0u)
      << r.err;
}

}  // namespace
