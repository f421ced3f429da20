/*
 * Drives the JSON, REST-JSON, S3 and Query codecs and compares what they send with exact expected
 * text. The calls in the first two tests go over real HTTP to Peer, a server on the loopback
 * address: an environment variable points the endpoint at it, the test sets a canned reply, makes
 * the call and then reads the recorded request. The checksum, time and form-body tests call the
 * encoders directly and need no server.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "aws/encoding.h"
#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/services.h"
#include "scoped_env.h"

namespace {

// Records the last request and answers with a canned reply.
class Peer {
 public:
  Peer() {
    // The reply fields are read when a request arrives, so a test changes the next answer by
    // assigning them between calls.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      last = req;
      res.status = status;
      for (const auto& [k, v] : replyHeaders) res.set_header(k.c_str(), v.c_str());
      res.set_content(body, "application/x-amz-json-1.1");
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    server_.Put(".*", handler);
    // Binding happens before the thread starts, so the port is already known when the constructor
    // returns and url() can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Peer() {
    // Stopping the server lets listen_after_bind() return; without it join() would wait forever,
    // and destroying a thread that was not joined would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Request last;
  int status = 200;
  std::string body = "{}";
  std::map<std::string, std::string> replyHeaders;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

aws::ServiceInfo cognito() { return aws::CognitoIdentityProviderService(); }

TEST(JsonCodec, UnsignedCallsCarryTargetAndNoCredentials) {
  testsupport::ScopedEnv env;
  Peer peer;
  env.Set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", peer.url());
  aws::Session s;  // no credentials at all
  s.region = "eu-west-1";
  aws::ServiceClient client(s, cognito());
  peer.body = R"({"ChallengeName":"PASSWORD_VERIFIER"})";
  // The final false asks for an unsigned call, which is why this works in a session that has a
  // region but no keys.
  auto ok = aws::JsonCall(client, "AWSCognitoIdentityProviderService", "InitiateAuth", {{"AuthFlow", "USER_SRP_AUTH"}},
                          false);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ((*ok)["ChallengeName"], "PASSWORD_VERIFIER");
  EXPECT_EQ(peer.last.get_header_value("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
  EXPECT_EQ(peer.last.get_header_value("Content-Type"), "application/x-amz-json-1.1");
  EXPECT_FALSE(peer.last.has_header("Authorization"));
  EXPECT_FALSE(peer.last.has_header("X-Amz-Date"));
  EXPECT_EQ(nlohmann::json::parse(peer.last.body)["AuthFlow"], "USER_SRP_AUTH");

  peer.status = 400;
  peer.body = R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})";
  auto refused = aws::JsonCall(client, "AWSCognitoIdentityProviderService", "RespondToAuthChallenge", {}, false);
  ASSERT_FALSE(refused.ok());
  // The reply's __type becomes the code and is also put in front of the message, joined by a colon
  // and a blank.
  EXPECT_EQ(refused.error().message, "NotAuthorizedException: Incorrect username or password.");
  EXPECT_EQ(refused.error().code, "NotAuthorizedException");

  // A signed call without credentials is refused before anything is sent.
  auto unsigned_ = aws::JsonCall(client, "AWSCognitoIdentityProviderService", "GetUser", {});
  // Leaving out the last argument asks for a signature, and this session has no keys to make one.
  ASSERT_FALSE(unsigned_.ok());
  EXPECT_EQ(unsigned_.error().code, "NoCredentialProviders");
}

TEST(RestCodecs, EscapePathLabelsQueryAndUsePathStyleUnderAnOverride) {
  testsupport::ScopedEnv env;
  Peer peer;
  env.Set("AWS_ENDPOINT_URL", peer.url());
  // A service's own override wins over the general one, so a value left in the environment would
  // take the S3 call away from the peer.
  env.Set("AWS_ENDPOINT_URL_S3", std::nullopt);
  auto s = aws::NewStaticSession("AKID", "SECRET", "", "us-east-1");
  aws::RestRequest r;
  // The slash inside the label is escaped too, so "a/b c" stays one path segment, "a%2Fb%20c".
  r.path = "/2015-03-31/functions/" + aws::PathLabel("a/b c") + "/configuration";
  r.query = {{"Qualifier", "$LATEST"}};
  ASSERT_TRUE(aws::RestJsonCall(aws::ServiceClient(s, {"LAMBDA", "lambda", "lambda", false}), r).ok());
  EXPECT_EQ(peer.last.target, "/2015-03-31/functions/a%2Fb%20c/configuration?Qualifier=%24LATEST");

  aws::PutObjectInput put{"my-bucket", "dir/x y.txt", "data", "text/plain", "aws:kms", "alias/k"};
  peer.replyHeaders = {{"ETag", "\"e\""}, {"x-amz-server-side-encryption", "aws:kms"}};
  auto p = aws::S3(s).PutObject(put);
  ASSERT_TRUE(p.ok()) << p.error().message;
  // An object key keeps its slash as a separator and only the blank is escaped, unlike the label
  // above. The bucket leads the path because the overridden host cannot carry it.
  EXPECT_EQ(peer.last.target, "/my-bucket/dir/x%20y.txt");
  EXPECT_EQ(peer.last.get_header_value("x-amz-server-side-encryption"), "aws:kms");
  EXPECT_EQ(peer.last.get_header_value("x-amz-server-side-encryption-aws-kms-key-id"), "alias/k");
  // The payload hash header is the hex digest of the body that was sent, here the four bytes
  // "data".
  EXPECT_EQ(peer.last.get_header_value("x-amz-content-sha256"), aws::Sha256Hex("data"));
  EXPECT_EQ(p->ETag, "\"e\"");
  EXPECT_EQ(p->ServerSideEncryption, "aws:kms");
}

}  // namespace

namespace {

// Event times carry milliseconds; the event monitor orders by them.
// Big-endian, then base64, as S3 reads the header.
TEST(Encoding, Crc32IsTheBigEndianDigestInBase64) {
  // The digest's bytes CB F4 39 26 are encoded high byte first: CB F4 39 gives "y/Q5" and the
  // remaining 26 gives "Jg==".
  EXPECT_EQ(aws::Crc32Base64("123456789"), "y/Q5Jg==");  // 0xCBF43926
  EXPECT_EQ(aws::Crc32Base64(""), "AAAAAA==");
}

TEST(Encoding, ServiceTimesKeepMillisecondsAndZones) {
  using std::chrono::milliseconds;
  // value() throws when the text is refused, so a parse that fails unexpectedly also fails the
  // test.
  auto at = [](const char* s) { return aws::ParseIso8601(s).value().time_since_epoch(); };
  EXPECT_EQ(at("2026-01-02T03:04:05Z"), milliseconds(1767323045000));
  EXPECT_EQ(at("2026-01-02T03:04:05.5Z"), milliseconds(1767323045500));
  // Digits past the millisecond are dropped: .123456 becomes 123 ms.
  EXPECT_EQ(at("2026-01-02T03:04:05.123456Z"), milliseconds(1767323045123));
  EXPECT_EQ(at("2026-01-02T04:04:05.010+01:00"), milliseconds(1767323045010));
  // Writing goes down to whole seconds and does not round up, so 45.999 prints as second 05 of the
  // same minute.
  EXPECT_EQ(aws::Iso8601(std::chrono::system_clock::time_point(milliseconds(1767323045999))), "2026-01-02T03:04:05Z");
  // A zone west of UTC is added back: 01:34:05 plus 1:30 is 03:04:05.
  EXPECT_EQ(at("2026-01-02T01:34:05-01:30"), milliseconds(1767323045000));
  // times the clock cannot hold, and zones that are none
  for (const char* refused : {"4052-12-16T15:00:00Z", "2262-04-12T00:00:00Z", "1677-01-01T00:00:00Z",
                              "2026-01-02T03:04:05+24:00", "2026-01-02T03:04:05-05:60", "2026-01-02T03:04:05+",
                              "2026-01-02T03:04:05+99999999999:00"})
    EXPECT_FALSE(aws::ParseIso8601(refused).has_value()) << refused;
}

}  // namespace

// Blanks go as '+', as the SDKs' form bodies have them: moto checks the
// signature against the form re-encoded that way.
TEST(QueryCodec, FormBodyWritesBlanksAsPlus) {
  // A real plus sign has to become %2B, because a bare one would be read back as a blank.
  EXPECT_EQ(aws::EncodeQueryBody("CreateChangeSet", "2010-05-15", {{"TemplateBody", "a b\n c+d=100%&~"}}),
            "Action=CreateChangeSet&Version=2010-05-15&TemplateBody=a+b%0A+c%2Bd%3D100%25%26~");
}
