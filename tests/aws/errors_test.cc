/*
 * Feeds raw error replies in the Query, EC2, S3, JSON and REST-JSON shapes to the decoder and
 * compares the resulting message. Each case is just a status, headers and a body, so no server is
 * involved.
 */
#include "aws/errors.h"

#include <gtest/gtest.h>

namespace {

TEST(Errors, DecodesEveryWireForm) {
  struct Case {
    const char* name;
    int status;
    aws::Headers headers;
    std::string body;
    std::string message;
  } cases[] = {
      {"query", 400, {}, "<ErrorResponse><Error><Type>Sender</Type><Code>ValidationError</Code><Message>bad</Message></Error></ErrorResponse>",
       "ValidationError: bad"},
      {"ec2", 400, {}, "<Response><Errors><Error><Code>InvalidVpcID.NotFound</Code><Message>no vpc</Message></Error></Errors><RequestID>x</RequestID></Response>",
       "InvalidVpcID.NotFound: no vpc"},
      {"s3", 403, {}, "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>sig</Message></Error>",
       "SignatureDoesNotMatch: sig"},
      {"json namespaced", 400, {}, R"({"__type":"com.amazonaws.ssm#ParameterNotFound","message":"gone"})",
       "ParameterNotFound: gone"},
      {"json bare", 400, {}, R"({"__type":"ParameterNotFound","Message":"gone"})", "ParameterNotFound: gone"},
      {"rest-json header", 404, {{"x-amzn-ErrorType", "ResourceNotFoundException:http://internal.amazon.com/"}},
       R"({"Message":"Function not found"})", "ResourceNotFoundException: Function not found"},
      {"empty body", 404, {}, "", "NotFound: Not Found"},
  };
  for (const auto& c : cases) {
    aws::HttpResponse r;
    r.status = c.status;
    r.headers = c.headers;
    r.body = c.body;
    // The text is always "code: message". The code loses any namespace up to '#' and anything from
    // ':' on, and the message is found under either "message" or "Message". With an empty body,
    // status 404 supplies both parts: "NotFound" and "Not Found".
    EXPECT_EQ(aws::ServiceError(aws::DecodeError(r)).message, c.message) << c.name;
  }
}

}  // namespace
