// CloudFormation against moto with signatures checked: a stack from a
// template in moto's S3 through a change set, followed to CREATE_COMPLETE,
// updated with previous parameter values and deleted; and CreateStack.
#include "aws/cloudformation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "aws/encoding.h"
#include "aws/errors.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "fake_aws.h"
#include "moto_fixture.h"

namespace {

// Drives the typed CloudFormation client in two settings. The moto tests upload a template, hand
// its URL to a create or update call, and poll until the stack settles before reading any field,
// since those calls return before the stack is known to be done. The wire tests point the client
// at an in-process fake through AWS_ENDPOINT_URL and compare exact request bodies or decoded
// fields with expected text. A separate test checks the printed form of event output with no
// service at all. Both templates declare the same Stage parameter, so an update from one to the
// other can keep its value.
const char* templateV1 = R"(AWSTemplateFormatVersion: "2010-09-09"
Parameters:
  Stage:
    Type: String
Resources:
  Queue:
    Type: AWS::SQS::Queue
    Properties:
      QueueName: !Sub "jobs-${Stage}"
Outputs:
  QueueUrl:
    Value: !Ref Queue
    Description: the queue
)";

// v2 adds a topic and keeps the parameter.
const char* templateV2 = R"(AWSTemplateFormatVersion: "2010-09-09"
Parameters:
  Stage:
    Type: String
Resources:
  Queue:
    Type: AWS::SQS::Queue
    Properties:
      QueueName: !Sub "jobs-${Stage}"
  Topic:
    Type: AWS::SNS::Topic
Outputs:
  QueueUrl:
    Value: !Ref Queue
    Description: the queue
)";

// Builds a describe request for one stack. Callers pass either a stack name or a full stack ID,
// and the two behave differently once the stack is deleted.
aws::DescribeStacksInput named(const std::string& stack) {
  aws::DescribeStacksInput in;
  in.StackName = stack;
  return in;
}

class CloudFormationMoto : public MotoTest {
 protected:
  // The template's address in moto's S3, virtual-hosted style.
  std::string PutTemplate(const std::string& key, const std::string& body) {
    // The bucket must exist before the first object is put. Later uploads in the same test, such
    // as the v2 template of the update, skip this step.
    if (!bucketMade_) {
      // A PUT on the bucket itself, with no object key, is S3's create-bucket request. It goes
      // through the raw REST call rather than the typed S3 client used for the object.
      aws::RestRequest mk;
      mk.method = "PUT";
      // EXPECT is used here instead of ASSERT because ASSERT returns without a value, which does
      // not compile in a method returning a string. A failure is therefore recorded and the method
      // carries on.
      auto made = aws::RestXmlCall(aws::ServiceClient(Good(), aws::S3Service()), "cfn-templates", mk);
      EXPECT_TRUE(made.ok()) << made.error().message;
      bucketMade_ = true;
    }
    aws::PutObjectInput put;
    put.Bucket = "cfn-templates";
    put.Key = key;
    put.Body = body;
    auto p = aws::S3(Good()).PutObject(put);
    EXPECT_TRUE(p.ok()) << p.error().message;
    // The address is composed from the key and not read from the reply. The key is appended
    // unescaped, so it should hold only characters that may stand in a URL path.
    return "https://cfn-templates.s3.amazonaws.com/" + key;
  }

  // Polls DescribeStacks until the status is no longer in progress.
  aws::Stack WaitStack(aws::CloudFormation& cf, const std::string& name) {
    // At most 50 rounds with a 100 ms pause, so about five seconds of sleeping plus the time of
    // the calls.
    for (int i = 0; i < 50; ++i) {
      auto d = cf.DescribeStacks(named(name));
      EXPECT_TRUE(d.ok()) << d.error().message;
      // The EXPECT above does not stop the method, so this check has to come before Stacks[0] is
      // read. The empty Stack returned makes the caller's own status check fail as well.
      if (!d.ok() || d->Stacks.empty()) return {};
      const std::string& s = d->Stacks[0].StackStatus;
      // A suffix test on the last 11 characters. CREATE_IN_PROGRESS has 18, so the compare starts
      // at 7 and matches, and polling goes on; CREATE_COMPLETE ends in TE_COMPLETE and is
      // returned. The length check comes first because size() is unsigned: for a shorter status,
      // size() - 11 would wrap round to a huge position and compare would throw.
      if (s.size() < 12 || s.compare(s.size() - 11, 11, "IN_PROGRESS") != 0) return d->Stacks[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached only when every round saw an unfinished status. ADD_FAILURE is non-fatal, so the
    // caller still gets an empty Stack to check.
    ADD_FAILURE() << "stack " << name << " stays in progress";
    return {};
  }

  // GoogleTest builds a new fixture object for each test, so this flag spares repeated bucket
  // creation within one test but starts false again in the next.
  bool bucketMade_ = false;
};

// One stack is carried through its whole life, so each stage relies on the one before: the change
// set must be ready before it is executed, and the stack must settle before it is updated or
// deleted.
TEST_F(CloudFormationMoto, ChangeSetToCreateCompleteThenUpdateAndDelete) {
  aws::CloudFormation cf(Good());
  // Five seconds of slack, so that a small clock difference or a timestamp rounded down does not
  // make the newest event seem older than the test.
  auto start = std::chrono::system_clock::now() - std::chrono::seconds(5);

  // The notification topic exists in the account, as the service makes it.
  auto topic = aws::QueryCall(aws::ServiceClient(Good(), {"SNS", "sns", "sns", false}), "CreateTopic", "2010-03-31",
                              {{"Name", "CorbelixCloudFormationNotifications"}});
  ASSERT_TRUE(topic.ok()) << topic.error().message;

  aws::CreateChangeSetInput in;
  in.StackName = "app-dev";
  in.ChangeSetName = "app-dev-t1";
  in.ChangeSetType = "CREATE";
  in.TemplateURL = PutTemplate("deployments/dev/app/t1/abc.template", templateV1);
  in.Capabilities = {"CAPABILITY_IAM", "CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"};
  in.NotificationARNs = {"arn:aws:sns:us-east-1:123456789012:CorbelixCloudFormationNotifications"};
  in.UsePreviousTemplate = false;
  // The members are key, value, use-previous flag and a last text left empty. Here a value is
  // given and the flag is absent; the update further down does the reverse.
  in.Parameters = {{"Stage", "dev", std::nullopt, ""}};
  in.Tags = {{"team", "core"}};
  auto created = cf.CreateChangeSet(in);
  ASSERT_TRUE(created.ok()) << created.error().message;
  // rfind with start position 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(created->Id.rfind("arn:aws:cloudformation:us-east-1:", 0), 0u) << created->Id;
  EXPECT_NE(created->StackId.find(":stack/app-dev/"), std::string::npos) << created->StackId;
  EXPECT_EQ(aws::Prettify(*created), "{\n  Id: \"" + created->Id + "\",\n  StackId: \"" + created->StackId + "\"\n}");

  // Described by name and stack until ready.
  aws::DescribeChangeSetInput changeSet;
  changeSet.ChangeSetName = "app-dev-t1";
  changeSet.StackName = "app-dev";
  aws::DescribeChangeSetOutput cs;
  // cs starts with an empty status, so at least one describe is made. The loop has no pause and
  // gives up after 50 calls; a FAILED status ends the test at once with the service's reason. The
  // assertion after the loop tells a ready change set from one that merely ran out of rounds.
  for (int i = 0; i < 50 && cs.Status != "CREATE_COMPLETE"; ++i) {
    auto d = cf.DescribeChangeSet(changeSet);
    ASSERT_TRUE(d.ok()) << d.error().message;
    ASSERT_NE(d->Status, "FAILED") << d->StatusReason;
    cs = d.value();
  }
  ASSERT_EQ(cs.Status, "CREATE_COMPLETE");
  EXPECT_EQ(cs.ChangeSetId, created->Id);
  EXPECT_EQ(cs.ChangeSetName, "app-dev-t1");
  EXPECT_EQ(cs.StackName, "app-dev");
  EXPECT_EQ(cs.ExecutionStatus, "AVAILABLE");
  EXPECT_EQ(cs.NotificationARNs, in.NotificationARNs);

  // The ID returned at creation identifies the change set by itself, so the other members stay
  // empty, whereas the describe above paired a short name with the stack's name.
  ASSERT_TRUE(cf.ExecuteChangeSet({created->Id, "", ""}).ok());
  // Starting the change set does not mean the stack is finished, so the fields below are read only
  // from the settled stack.
  aws::Stack stack = WaitStack(cf, created->StackId);
  EXPECT_EQ(stack.StackStatus, "CREATE_COMPLETE");
  EXPECT_EQ(stack.StackName, "app-dev");
  EXPECT_EQ(stack.StackId, created->StackId);
  ASSERT_EQ(stack.Parameters.size(), 1u);
  EXPECT_EQ(stack.Parameters[0].ParameterKey, "Stage");
  EXPECT_EQ(stack.Parameters[0].ParameterValue, "dev");
  ASSERT_EQ(stack.Tags.size(), 1u);
  EXPECT_EQ(stack.Tags[0].Key, "team");
  EXPECT_EQ(stack.Tags[0].Value, "core");
  EXPECT_FALSE(stack.EnableTerminationProtection);
  ASSERT_TRUE(stack.CreationTime);

  // The first page of events, newest first, ends with the stack itself.
  auto events = cf.DescribeStackEvents({created->StackId, ""});
  ASSERT_TRUE(events.ok()) << events.error().message;
  ASSERT_FALSE(events->StackEvents.empty());
  // A reference into the events result, valid because that result lives until the end of the test.
  const aws::StackEvent& newest = events->StackEvents.front();
  EXPECT_EQ(newest.ResourceType, "AWS::CloudFormation::Stack");
  EXPECT_EQ(newest.ResourceStatus, "CREATE_COMPLETE");
  EXPECT_EQ(newest.LogicalResourceId, "app-dev");
  EXPECT_EQ(newest.PhysicalResourceId, created->StackId);
  EXPECT_EQ(newest.StackId, created->StackId);
  EXPECT_FALSE(newest.EventId.empty());
  // Timestamp is optional and must be known to hold a value before it is dereferenced on the next
  // line.
  ASSERT_TRUE(newest.Timestamp);
  EXPECT_GT(*newest.Timestamp, start);

  auto resources = cf.DescribeStackResources({"app-dev", "", ""});
  ASSERT_TRUE(resources.ok()) << resources.error().message;
  // The first template declares only the queue, so exactly one resource is expected. After the
  // update the same call must give two, the queue and the topic.
  ASSERT_EQ(resources->StackResources.size(), 1u);
  const aws::StackResource& q = resources->StackResources[0];
  EXPECT_EQ(q.LogicalResourceId, "Queue");
  EXPECT_EQ(q.ResourceType, "AWS::SQS::Queue");
  EXPECT_EQ(q.ResourceStatus, "CREATE_COMPLETE");
  // The queue's physical ID contains its name, which the template builds from the parameter:
  // jobs-${Stage} with Stage set to dev gives jobs-dev.
  EXPECT_NE(q.PhysicalResourceId.find("jobs-dev"), std::string::npos) << q.PhysicalResourceId;
  EXPECT_EQ(q.StackName, "app-dev");

  // Update: the parameter keeps its previous value, tags are replaced.
  aws::UpdateStackInput up;
  up.StackName = "app-dev";
  up.TemplateURL = PutTemplate("templates/v2.template", templateV2);
  up.Capabilities = {"CAPABILITY_NAMED_IAM"};
  // No value is sent, only the flag to keep the previous one. The check for dev after the update
  // proves that the value was carried over.
  up.Parameters = {{"Stage", std::nullopt, true, ""}};
  // Tags is optional on an update, so the vector is spelled out to make it present. Its one entry
  // replaces team=core from the creation.
  up.Tags = std::vector<aws::CfTag>{{"team", "platform"}};
  auto updated = cf.UpdateStack(up);
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ(updated->StackId, created->StackId);
  stack = WaitStack(cf, "app-dev");
  EXPECT_EQ(stack.StackStatus, "UPDATE_COMPLETE");
  ASSERT_EQ(stack.Parameters.size(), 1u);
  EXPECT_EQ(stack.Parameters[0].ParameterValue, "dev");
  ASSERT_EQ(stack.Tags.size(), 1u);
  EXPECT_EQ(stack.Tags[0].Value, "platform");
  // moto fills outputs only on create and update, not on a change set.
  ASSERT_EQ(stack.Outputs.size(), 1u);
  EXPECT_EQ(stack.Outputs[0].OutputKey, "QueueUrl");
  EXPECT_NE(stack.Outputs[0].OutputValue.find("jobs-dev"), std::string::npos);
  EXPECT_EQ(stack.Outputs[0].Description, "the queue");
  auto after = cf.DescribeStackResources({"app-dev", "", ""});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->StackResources.size(), 2u);

  // No polling follows, so the checks below count on moto having finished the delete by the time
  // this call returns.
  ASSERT_TRUE(cf.DeleteStack({"app-dev", {}, "", ""}).ok());
  auto gone = cf.DescribeStacks(named("app-dev"));
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(aws::IsDoesNotExist(gone.error())) << gone.error().message;
  // A deleted stack can no longer be found by name, but its ID still resolves and reports
  // DELETE_COMPLETE. Code that follows a deletion to its end therefore has to hold on to the ID.
  auto byId = cf.DescribeStacks(named(created->StackId));
  ASSERT_TRUE(byId.ok()) << byId.error().message;
  ASSERT_EQ(byId->Stacks.size(), 1u);
  EXPECT_EQ(byId->Stacks[0].StackStatus, "DELETE_COMPLETE");

  // The call is passed as a function of the session, so the fixture decides which credentials it
  // runs with.
  ExpectSigned([](const aws::Session& s) { return aws::CloudFormation(s).DescribeStacks(named("app-dev")); });
}

TEST_F(CloudFormationMoto, CreateStackAndRefusals) {
  aws::CloudFormation cf(Good());
  aws::CreateStackInput in;
  in.StackName = "corbelix";
  in.TemplateURL = PutTemplate("templates/corbelix.template", templateV1);
  in.Parameters = {{"Stage", "ext-1", std::nullopt, ""}};
  in.Capabilities = {"CAPABILITY_NAMED_IAM"};
  in.OnFailure = "DELETE";
  // The first value contains an equals sign, which also separates names from values in the form
  // body, and the second tag is empty in both parts. The creation has to succeed with both, though
  // neither is read back.
  in.Tags = {{"k", "a=b"}, {"", ""}};
  auto created = cf.CreateStack(in);
  ASSERT_TRUE(created.ok()) << created.error().message;
  aws::Stack stack = WaitStack(cf, created->StackId);
  EXPECT_EQ(stack.StackStatus, "CREATE_COMPLETE");
  // at() throws on an empty list, so a stack without parameters shows up as a test failure instead
  // of an out-of-range read.
  EXPECT_EQ(stack.Parameters.at(0).ParameterValue, "ext-1");

  // A second stack of that name is refused with the service's code.
  auto again = cf.CreateStack(in);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "AlreadyExistsException") << again.error().message;

  auto missing = cf.DescribeStackEvents({"nothing-here", ""});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(aws::IsDoesNotExist(missing.error())) << missing.error().message;
  // The message begins with the service's code, a colon and a space. A missing stack arrives as a
  // general ValidationError, so IsDoesNotExist is what tells it from other validation failures.
  EXPECT_EQ(missing.error().message.rfind("ValidationError: ", 0), 0u);

  // A user without permissions is refused with AccessDenied.
  aws::ServiceClient iam(Good(), aws::IamService());
  // The user has to exist before a key can be made for it. No policy is attached, which is what
  // leaves it without permissions.
  ASSERT_TRUE(aws::QueryCall(iam, "CreateUser", "2010-05-08", {{"UserName", "nobody"}}).ok());
  auto key = aws::QueryCall(iam, "CreateAccessKey", "2010-05-08", {{"UserName", "nobody"}});
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto k = key->result.child("AccessKey");
  // These keys were issued by moto itself, so the request is refused for lacking permission and
  // not for an unknown key. The stack asked for does exist, which rules out a does-not-exist
  // error.
  aws::Session nobody = aws::NewStaticSession(aws::ChildText(k, "AccessKeyId"), aws::ChildText(k, "SecretAccessKey"), "",
                                              "us-east-1");
  auto denied = aws::CloudFormation(nobody).DescribeStacks(named("corbelix"));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, "AccessDenied") << denied.error().message;
}

TEST(CloudFormationPrettify, StackEventsInTheSdkReadableForm) {
  aws::DescribeStackEventsOutput out;
  aws::StackEvent e;
  e.EventId = "e1";
  e.LogicalResourceId = "corbelix";
  e.ResourceStatus = "CREATE_FAILED";
  e.ResourceStatusReason = "Role \"x\" exists";
  // The fraction .120 is printed as .12 in the expected text below: trailing zeros are dropped.
  e.Timestamp = aws::ParseIso8601("2026-01-02T03:04:05.120Z");
  // A single event opens on the same line as the list's bracket and its fields are indented by six
  // spaces. Members that were not set, such as StackId, are left out of the text.
  out.StackEvents = {e};
  EXPECT_EQ(aws::Prettify(out), "{\n  StackEvents: [{\n      EventId: \"e1\",\n      LogicalResourceId: \"corbelix\",\n"
                                "      ResourceStatus: \"CREATE_FAILED\",\n      ResourceStatusReason: \"Role \\\"x\\\" exists\",\n"
                                "      Timestamp: 2026-01-02 03:04:05.12 +0000 UTC\n    }]\n}");
  // Replaces the earlier event with four blank ones. With four entries each one starts on its own
  // line with a smaller indent, so the layout depends on the length of the list.
  out.StackEvents.assign(4, aws::StackEvent{});
  for (auto& ev : out.StackEvents) ev.EventId = "e";
  out.NextToken = "t";
  std::string one = "    {\n      EventId: \"e\"\n    }";
  EXPECT_EQ(aws::Prettify(out), "{\n  NextToken: \"t\",\n  StackEvents: [\n" + one + ",\n" + one + ",\n" + one + ",\n" + one +
                                    "\n  ]\n}");
}

// The wire form of the members moto does not echo back.
TEST(CloudFormationWire, ListsBooleansAndRetainedResources) {
  testsupport::FakeAws fake;
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", fake.Url());
  // One reply answers both operations. DeleteStack succeeds although the body holds an
  // UpdateStackResult.
  fake.On("*", testsupport::AwsReply::Xml("<R><UpdateStackResult><StackId>id</StackId></UpdateStackResult></R>"));
  aws::CloudFormation cf(aws::NewStaticSession("AKID", "SECRET", "", "us-east-1"));
  ASSERT_TRUE(cf.DeleteStack({"s", {"A", "B"}, "", ""}).ok());
  aws::UpdateStackInput up;
  up.StackName = "s";
  up.Parameters = {{"Keep", std::nullopt, true, ""}, {"New", "v", std::nullopt, ""}};
  // Present but empty, which differs from absent. This call must send a bare Tags= while the next
  // one, after reset(), must not mention tags at all.
  up.Tags = std::vector<aws::CfTag>{};
  ASSERT_TRUE(cf.UpdateStack(up).ok());
  up.Tags.reset();
  ASSERT_TRUE(cf.UpdateStack(up).ok());

  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The whole body is compared, so the order of members, numbering from 1 and the omission of
  // empty members are all fixed here.
  EXPECT_EQ(reqs[0].body, "Action=DeleteStack&Version=2010-05-15&StackName=s&RetainResources.member.1=A&"
                          "RetainResources.member.2=B");
  EXPECT_EQ(reqs[1].body, "Action=UpdateStack&Version=2010-05-15&StackName=s&Parameters.member.1.ParameterKey=Keep&"
                          "Parameters.member.1.UsePreviousValue=true&Parameters.member.2.ParameterKey=New&"
                          "Parameters.member.2.ParameterValue=v&Tags=");
  EXPECT_EQ(reqs[2].body.find("Tags"), std::string::npos);
}

// Every text member of each reply record set to its own element's name, so
// a member read from the wrong element or into the wrong field shows.
TEST(CloudFormationWire, EachTextMemberComesFromItsOwnElement) {
  // Turns each name into an element holding that same name, for example
  // <StackId>StackId</StackId>. A correctly decoded record then reproduces the list of names it
  // was built from.
  auto elements = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += "<" + n + ">" + n + "</" + n + ">";
    return out;
  };
  // The order of each list must match the order of the fields in the comparison further down. A
  // new text member has to be added in both places, at the same position.
  const std::vector<std::string> stackNames = {"StackId",     "StackName",   "ChangeSetId",
                                               "Description", "StackStatus", "StackStatusReason",
                                               "RoleARN",     "ParentId",    "RootId"};
  const std::vector<std::string> outputNames = {"OutputKey", "OutputValue", "Description", "ExportName"};
  const std::vector<std::string> eventNames = {"StackId",
                                               "EventId",
                                               "StackName",
                                               "LogicalResourceId",
                                               "PhysicalResourceId",
                                               "ResourceType",
                                               "ResourceStatus",
                                               "ResourceStatusReason",
                                               "ResourceProperties",
                                               "ClientRequestToken"};
  const std::vector<std::string> resourceNames = {
      "StackName",    "StackId",        "LogicalResourceId",    "PhysicalResourceId",
      "ResourceType", "ResourceStatus", "ResourceStatusReason", "Description"};
  const std::vector<std::string> changeSetNames = {"ChangeSetName", "ChangeSetId",  "StackId",
                                                   "StackName",     "Description",  "ExecutionStatus",
                                                   "Status",        "StatusReason", "NextToken"};
  const std::vector<std::string> changeNames = {"Action", "LogicalResourceId", "PhysicalResourceId", "ResourceType",
                                                "Replacement"};

  testsupport::FakeAws fake;
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", fake.Url());
  // The root element is simply R, so decoding has to find the operation's result element without
  // relying on the name of the root.
  fake.On("DescribeStacks",
          testsupport::AwsReply::Xml("<R><DescribeStacksResult><Stacks><member>" + elements(stackNames) +
                                     "<Outputs><member>" + elements(outputNames) +
                                     "</member></Outputs></member></Stacks></DescribeStacksResult></R>"));
  fake.On("DescribeStackEvents",
          testsupport::AwsReply::Xml("<R><DescribeStackEventsResult><StackEvents><member>" + elements(eventNames) +
                                     "</member></StackEvents></DescribeStackEventsResult></R>"));
  fake.On(
      "DescribeStackResources",
      testsupport::AwsReply::Xml("<R><DescribeStackResourcesResult><StackResources><member>" + elements(resourceNames) +
                                 "</member></StackResources></DescribeStackResourcesResult></R>"));
  fake.On("DescribeChangeSet",
          testsupport::AwsReply::Xml("<R><DescribeChangeSetResult>" + elements(changeSetNames) +
                                     "<Changes><member><ResourceChange>" + elements(changeNames) +
                                     "</ResourceChange></member></Changes></DescribeChangeSetResult></R>"));
  aws::CloudFormation cf(aws::NewStaticSession("AKID", "SECRET", "", "us-east-1"));

  auto stacks = cf.DescribeStacks({"s", ""});
  ASSERT_TRUE(stacks.ok()) << stacks.error().message;
  ASSERT_EQ(stacks->Stacks.size(), 1u);
  const aws::Stack& s = stacks->Stacks[0];
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<std::string>{s.StackId, s.StackName, s.ChangeSetId, s.Description, s.StackStatus,
                                      s.StackStatusReason, s.RoleARN, s.ParentId, s.RootId}),
            stackNames);
  ASSERT_EQ(s.Outputs.size(), 1u);
  const aws::CfOutput& o = s.Outputs[0];
  EXPECT_EQ((std::vector<std::string>{o.OutputKey, o.OutputValue, o.Description, o.ExportName}), outputNames);

  auto events = cf.DescribeStackEvents({"s", ""});
  ASSERT_TRUE(events.ok()) << events.error().message;
  ASSERT_EQ(events->StackEvents.size(), 1u);
  const aws::StackEvent& e = events->StackEvents[0];
  EXPECT_EQ((std::vector<std::string>{e.StackId, e.EventId, e.StackName, e.LogicalResourceId, e.PhysicalResourceId,
                                      e.ResourceType, e.ResourceStatus, e.ResourceStatusReason, e.ResourceProperties,
                                      e.ClientRequestToken}),
            eventNames);

  auto resources = cf.DescribeStackResources({"s", "", ""});
  ASSERT_TRUE(resources.ok()) << resources.error().message;
  ASSERT_EQ(resources->StackResources.size(), 1u);
  const aws::StackResource& r = resources->StackResources[0];
  EXPECT_EQ((std::vector<std::string>{r.StackName, r.StackId, r.LogicalResourceId, r.PhysicalResourceId, r.ResourceType,
                                      r.ResourceStatus, r.ResourceStatusReason, r.Description}),
            resourceNames);

  auto cs = cf.DescribeChangeSet({"c", "s", ""});
  ASSERT_TRUE(cs.ok()) << cs.error().message;
  EXPECT_EQ((std::vector<std::string>{cs->ChangeSetName, cs->ChangeSetId, cs->StackId, cs->StackName, cs->Description,
                                      cs->ExecutionStatus, cs->Status, cs->StatusReason, cs->NextToken}),
            changeSetNames);
  ASSERT_EQ(cs->Changes.size(), 1u);
  // In the reply each change sits in a ResourceChange element inside its member; the client's list
  // gives that inner record directly.
  const aws::ResourceChange& c = cs->Changes[0];
  EXPECT_EQ(
      (std::vector<std::string>{c.Action, c.LogicalResourceId, c.PhysicalResourceId, c.ResourceType, c.Replacement}),
      changeNames);
}

}  // namespace
