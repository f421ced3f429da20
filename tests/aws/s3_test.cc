/*
 * Checks putting, copying and reading KMS-encrypted S3 objects, and how copy sources are escaped
 * and copy errors detected. The first test runs on the MotoTest fixture: it puts an object, copies
 * it, reads both back, then reuses the same copy input for the failure cases. The second needs no
 * fixture: it checks the escaping function directly, then has a loopback fake return an error
 * under status 200.
 */
#include <gtest/gtest.h>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "fake_service.h"
#include "moto_fixture.h"

namespace {

// Creates a bucket with a bare PUT on its name. It returns void because ASSERT_TRUE can only be
// used in a function that does.
void makeBucket(const aws::Session& session, const std::string& name) {
  aws::RestRequest mk;
  mk.method = "PUT";
  auto b = aws::RestXmlCall(aws::ServiceClient(session, aws::S3Service()), name, mk);
  ASSERT_TRUE(b.ok()) << b.error().message;
}

// Objects as the pipelines write them: KMS-encrypted with the account's S3
// key, put and then copied to another bucket; the copy source names a key
// that needs escaping.
TEST_F(MotoTest, S3PutAndCopyObjectWithKmsEncryption) {
  makeBucket(Good(), "deploy-bucket");
  makeBucket(Good(), "edge-bucket");
  aws::S3 s3(Good());
  aws::PutObjectInput put;
  put.Bucket = "deploy-bucket";
  put.Key = "deployments/dev/app/functions/fn code~1.zip";
  // The explicit length of 10 is needed because the literal holds a NUL byte; without it the
  // string would end after four bytes.
  put.Body = std::string("PK\x03\x04\0\xff zip", 10);
  put.ServerSideEncryption = aws::KmsServerSideEncryption;
  put.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto p = s3.PutObject(put);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->ServerSideEncryption, "aws:kms");
  EXPECT_EQ(p->SSEKMSKeyId, "alias/aws/s3");

  aws::CopyObjectInput copy;
  copy.CopySource = "deploy-bucket/" + put.Key;
  copy.Bucket = "edge-bucket";
  copy.Key = "deployments/dev/app/20261216/fn code~1.zip";
  copy.ServerSideEncryption = aws::KmsServerSideEncryption;
  copy.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto c = s3.CopyObject(copy);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(c->ETag, p->ETag);
  EXPECT_FALSE(c->LastModified.empty());

  for (const auto& [bucket, key] : {std::pair{put.Bucket, put.Key}, std::pair{copy.Bucket, copy.Key}}) {
    SCOPED_TRACE(bucket);
    auto g = s3.GetObject({bucket, key});
    ASSERT_TRUE(g.ok()) << g.error().message;
    // Compared inside EXPECT_TRUE so that a mismatch does not print binary data.
    EXPECT_TRUE(put.Body == g->Body);
    EXPECT_EQ(g->ServerSideEncryption, "aws:kms");
    EXPECT_EQ(g->SSEKMSKeyId, "alias/aws/s3");
  }

  copy.CopySource = "deploy-bucket/missing.zip";
  auto gone = s3.CopyObject(copy);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "NoSuchKey") << gone.error().message;
  // The valid source is put back first, so the missing key cannot be the reason the next call
  // fails.
  copy.CopySource = "deploy-bucket/" + put.Key;
  ExpectSigned([&](const aws::Session& s) { return aws::S3(s).CopyObject(copy); }, "InvalidAccessKeyId");
}

TEST(S3, CopySourceIsEscapedAndAnOkReplyWithAnErrorFails) {
  // Slashes and the tilde stay as they are, while the space becomes %20 and the plus %2B.
  EXPECT_EQ(aws::S3CopySource("b/dir/a b+c~.zip"), "b/dir/a%20b%2Bc~.zip");
  // The versionId suffix passes through whole, slash included; only the key before it is escaped.
  EXPECT_EQ(aws::S3CopySource("b/k&v?versionId=3/L4kqtJl"), "b/k%26v?versionId=3/L4kqtJl");

  // S3 may fail a copy after it has sent status 200.
  testsupport::ScopedEnv env;
  testsupport::FakeService fake;
  env.Set("AWS_ENDPOINT_URL", fake.BaseUrl());
  // The S3-specific endpoint variable would win over the general one, so it is cleared.
  env.Set("AWS_ENDPOINT_URL_S3", std::nullopt);
  auto reply = testsupport::FakeReply::Text(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code>"
      "<Message>We encountered an internal error. Please try again.</Message></Error>",
      200);
  reply.contentType = "application/xml";
  fake.On("PUT", "/dst/k", reply);
  aws::S3 s3(aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1"));
  auto out = s3.CopyObject({"src/a b", "dst", "k", "aws:kms", "alias/aws/s3"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "InternalError");
  EXPECT_EQ(out.error().message, "InternalError: We encountered an internal error. Please try again.");
  auto sent = fake.RequestsTo("PUT", "/dst/k");
  // A single request shows that an error inside a 200 reply is reported without a retry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("x-amz-server-side-encryption"), "aws:kms");
  EXPECT_EQ(sent[0].Header("x-amz-server-side-encryption-aws-kms-key-id"), "alias/aws/s3");
}

}  // namespace
