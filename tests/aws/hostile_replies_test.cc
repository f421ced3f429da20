// Replies with members of the wrong kind or out of range, from the in-test
// fake AWS: the typed decoders leave such members out or refuse the reply,
// they never throw or overflow.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "aws/cloudformation.h"
#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "aws/lambda.h"
#include "aws/ssm.h"
#include "fake_aws.h"
#include "scoped_env.h"

namespace {

using testsupport::AwsReply;

// An outcome as text: the error code, or what the decoder made of the
// members under test.
using Call = std::function<std::string(const aws::Session&)>;

// Prints a missing value as "none", so that it cannot be mistaken for a member that was read as 0.
template <typename T>
std::string optional(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "none";
}

// Keeps the code alone, so the expected text does not depend on the wording of the message.
std::string failure(const platform::Error& e) { return "error " + e.code; }

TEST(HostileReplies, OddMembersAreLeftOutOrTheReplyIsRefused) {
  struct Case {
    const char* name;
    // Either an action name or, for REST calls, the method and path, as the fake's On() takes it.
    const char* operation;
    AwsReply reply;
    Call call;
    std::string want;
  } cases[] = {
      {"a stack time past the clock's years", "DescribeStacks",
       AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>s</StackName>"
                     "<CreationTime>4052-12-16T15:00:00Z</CreationTime></member></Stacks></DescribeStacksResult>"
                     "</DescribeStacksResponse>"),
       [](const aws::Session& s) {
         auto r = aws::CloudFormation(s).DescribeStacks({"s", ""});
         if (!r) return failure(r.error());
         // Year 4052 lies past what a 64-bit nanosecond clock can hold, so the time is left out
         // while the name beside it is kept. at(0) throws if the stack itself was lost, which
         // makes the later [0] valid.
         return r->Stacks.at(0).StackName + " created " + (r->Stacks[0].CreationTime ? "set" : "none");
       },
       "s created none"},
      {"build numbers and times out of range", "BatchGetBuilds",
       AwsReply::Json({{"builds",
                        {{{"id", "p:1"},
                          {"buildNumber", 1e300},
                          {"startTime", 1.765897200555e28},
                          {"endTime", -1e19},
                          {"buildComplete", "yes"},
                          {"phases", {{{"phaseType", "BUILD"}, {"durationInSeconds", -1e30}}}}}}}}),
       [](const aws::Session& s) {
         auto r = aws::CodeBuild(s).BatchGetBuilds({{"p:1"}});
         if (!r) return failure(r.error());
         const aws::Build& b = r->builds.at(0);
         // Joins build number, start, end, completion and phase duration in that order. The
         // numbers are far outside 64-bit range and all come back absent; "yes" is text and not a
         // boolean, so the build counts as running.
         return optional(b.buildNumber) + (b.startTime ? " start" : " -") + (b.endTime ? " end" : " -") +
                (b.buildComplete ? " complete " : " running ") + optional(b.phases.at(0).durationInSeconds);
       },
       "none - - running none"},
      {"a JSON 1.1 reply that is no object", "GetLogEvents", AwsReply::Raw("[1]", "application/x-amz-json-1.1"),
       [](const aws::Session& s) {
         aws::GetLogEventsInput in;
         in.logGroupName = "g";
         in.logStreamName = "s";
         // "[1]" is valid JSON but an array, so there are no members to leave out and the whole
         // reply is refused.
         auto r = aws::CloudWatchLogs(s).GetLogEvents(in);
         return r ? "read " + std::to_string(r->events.size()) : failure(r.error());
       },
       "error SerializationError"},
      {"event times out of range and a flag that is text", "FilterLogEvents",
       AwsReply::Json({{"events", {{{"timestamp", 1e19}, {"ingestionTime", 18446744073709551615u}, {"message", "m"}}}},
                       {"searchedLogStreams", {{{"logStreamName", "s"}, {"searchedCompletely", "true"}}}}}),
       [](const aws::Session& s) {
         aws::FilterLogEventsInput in;
         in.logGroupName = "g";
         auto r = aws::CloudWatchLogs(s).FilterLogEvents(in);
         if (!r) return failure(r.error());
         // 1e19 is above the signed 64-bit limit of about 9.22e18, and 18446744073709551615 would
         // turn into -1 if it were simply cast; both are left out. The text "true" does not count
         // as the boolean, hence "partly".
         return optional(r->events.at(0).timestamp) + " " + optional(r->events[0].ingestionTime) + " " +
                r->events[0].message + (r->searchedLogStreams.at(0).searchedCompletely ? " searched" : " partly");
       },
       "none none m partly"},
      {"a parameter whose members have the wrong kinds", "GetParameter",
       AwsReply::Json({{"Parameter", {{"Name", 5}, {"Value", "v"}, {"Version", 1e30}}}}),
       [](const aws::Session& s) {
         auto r = aws::SSM(s).GetParameter({"/n", false});
         if (!r) return failure(r.error());
         // The name arrives as a number and reads as empty. Version is a plain number with no
         // absent state, so a value out of range shows as 0.
         return "[" + r->parameter.Name + "] " + r->parameter.Value + " " + std::to_string(r->parameter.Version);
       },
       "[] v 0"},
      {"function limits out of range", "GET /2015-03-31/functions/f/configuration",
       AwsReply::Json({{"FunctionName", "f"}, {"Timeout", 1e10}, {"MemorySize", 3000000000LL}}),
       [](const aws::Session& s) {
         auto r = aws::Lambda(s).GetFunctionConfiguration({"f", ""});
         if (!r) return failure(r.error());
         // Both limits exceed 2147483647, the largest signed 32-bit value, and read as 0 instead
         // of a wrapped number.
         return r->FunctionName + " " + std::to_string(r->Timeout) + " " + std::to_string(r->MemorySize);
       },
       "f 0 0"},
      {"a REST-JSON reply that is no object", "GET /2015-03-31/functions/f/configuration",
       AwsReply::Raw("\"text\"", "application/json"),
       [](const aws::Session& s) {
         auto r = aws::Lambda(s).GetFunctionConfiguration({"f", ""});
         // A quoted string is valid JSON too, but like the array above it is not an object, so the
         // REST-JSON path refuses it with the same code.
         return r ? "read " + r->FunctionName : failure(r.error());
       },
       "error SerializationError"},
  };
  // Every case gets a fresh fake, because two of them register different replies for the same
  // Lambda path.
  for (const auto& c : cases) {
    testsupport::FakeAws fake;
    testsupport::ScopedEnv env;
    env.Set("AWS_ENDPOINT_URL", fake.Url());
    fake.On(c.operation, c.reply);
    auto session = aws::NewStaticSession("AKID", "SECRET", "", "us-east-1");
    // An exception escaping a decoder would also fail the test, so comparing text covers the
    // promise not to throw.
    EXPECT_EQ(c.call(session), c.want) << c.name;
  }
}

}  // namespace
