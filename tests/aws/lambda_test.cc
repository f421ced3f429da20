/*
 * Checks Lambda's Invoke from both sides: what the client sends, as recorded by the fake, and what
 * it makes of the reply. One test covers a synchronous call with payload, log and function error;
 * the other covers an event without them and then an unknown function.
 */
#include <gtest/gtest.h>

#include "aws/lambda.h"
#include "fake_aws.h"
#include "platform/base64.h"
#include "scoped_env.h"

namespace {

// moto cannot run functions here, so Invoke's answers come from the fake.
class LambdaInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("AWS_ENDPOINT_URL", fake_.Url());
    // Lambda's own override would win over the general one and lead the calls away from the fake.
    env_.Set("AWS_ENDPOINT_URL_LAMBDA", std::nullopt);
  }
  // Makes a new client for each call; its region is the one the signature scope is compared with
  // below.
  aws::Lambda lambda() const { return aws::Lambda(aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1")); }

  testsupport::ScopedEnv env_;
  testsupport::FakeAws fake_;
};

const std::string fnArn = "arn:aws:lambda:us-east-1:123456789012:function:hello-fn";

TEST_F(LambdaInvokeTest, SendsThePayloadAndReadsTheAnswer) {
  const std::string log = "START RequestId: 1\nEND RequestId: 1\n";
  fake_.On("POST /2015-03-31/functions/*/invocations",
           testsupport::AwsReply::LambdaInvoke(200, R"({"statusCode":500})", "Unhandled", platform::Base64Encode(log)));
  aws::InvokeInput in;
  in.FunctionName = fnArn;
  in.InvocationType = "RequestResponse";
  in.LogType = "Tail";
  in.Payload = std::string("{\"k\":\"\xc3\xa9\"}\n", 12);
  auto out = lambda().Invoke(in);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->StatusCode, 200);
  // A function error comes back as data in a successful result, not as a failed call.
  EXPECT_EQ(out->FunctionError, "Unhandled");
  // The log stays in base64 in the result, and decoding it is left to the caller.
  EXPECT_EQ(platform::Base64Decode(out->LogResult), std::optional<std::string>(log));
  EXPECT_EQ(out->Payload, R"({"statusCode":500})");

  auto sent = fake_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  // The ARN's colons become %3A, so the whole ARN travels as a single path segment.
  EXPECT_EQ(sent[0].path, "/2015-03-31/functions/arn%3Aaws%3Alambda%3Aus-east-1%3A123456789012%3Afunction%3Ahello-fn/invocations");
  EXPECT_EQ(sent[0].Header("X-Amz-Invocation-Type"), "RequestResponse");
  EXPECT_EQ(sent[0].Header("X-Amz-Log-Type"), "Tail");
  // The payload must arrive byte for byte, including the two-byte é and the newline.
  EXPECT_EQ(sent[0].body, *in.Payload);
  EXPECT_NE(sent[0].Header("Authorization").find("/us-east-1/lambda/aws4_request"), std::string::npos);
}

TEST_F(LambdaInvokeTest, AnEventWithoutPayloadOrLogsAndARefusal) {
  // An event is only accepted, not answered: status 202 with nothing in the body.
  fake_.On("POST /2015-03-31/functions/*/invocations", testsupport::AwsReply::LambdaInvoke(202, ""));
  aws::InvokeInput in;
  in.FunctionName = "hello-fn";
  in.InvocationType = "Event";
  auto out = lambda().Invoke(in);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->StatusCode, 202);
  EXPECT_TRUE(out->FunctionError.empty());
  EXPECT_TRUE(out->LogResult.empty());
  EXPECT_TRUE(out->Payload.empty());
  auto sent = fake_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(sent[0].Header("X-Amz-Log-Type"), "");

  // The pattern registered above matches this path as well, so the checks below hold only if this
  // entry is the one used.
  fake_.On("POST /2015-03-31/functions/no-fn/invocations",
           testsupport::AwsReply::Error("ResourceNotFoundException", "Function not found: no-fn", 404));
  // The members are given by position: the function name, three empty strings and no payload.
  auto gone = lambda().Invoke({"no-fn", "", "", "", std::nullopt});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "ResourceNotFoundException");
  EXPECT_EQ(gone.error().message, "ResourceNotFoundException: Function not found: no-fn");
}

}  // namespace
