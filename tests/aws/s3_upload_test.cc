/*
 * Checks the S3 uploader, which sends a small body as one put and a larger one as a multipart
 * upload: create, parts, then complete, or abort on failure. Tests on the moto fixture upload from
 * memory and from a file and read the object back. Tests on a loopback fake inspect the requests
 * themselves and force failures at a chosen step. The fake shares its refusal settings with its
 * reply handlers, so a test sets them before it calls Upload.
 */
#include "aws/s3_upload.h"

#include "aws/encoding.h"
#include "aws/rest_protocol.h"

#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "fake_service.h"
#include "moto_fixture.h"

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Bytes that differ from part to part, so a part sent twice or out of
// order shows in the read-back.
std::string randomBytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run; the cast keeps the low eight bits of each
  // number.
  std::mt19937_64 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Adds bucket creation to the moto fixture. A test calls makeBucket before it uploads, since an
// upload to a bucket that does not exist fails with NoSuchBucket.
class S3UploadTest : public MotoTest {
 protected:
  void makeBucket(const std::string& name) {
    aws::RestRequest mk;
    mk.method = "PUT";
    auto b = aws::RestXmlCall(aws::ServiceClient(Good(), aws::S3Service()), name, mk);
    ASSERT_TRUE(b.ok()) << b.error().message;
  }
};

TEST_F(S3UploadTest, SmallBodyGoesAsOnePut) {
  makeBucket("small-bucket");
  aws::S3 s3(Good());
  aws::Uploader up(s3);
  aws::UploadInput in;
  in.Bucket = "small-bucket";
  in.Key = "templates/top.template";
  in.Body = "Resources: {}\n";
  in.ContentType = "text/yaml";
  in.ServerSideEncryption = "AES256";
  auto out = up.Upload(in);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // An empty UploadId and a part count of 0 are how the result shows that no multipart upload took
  // place.
  EXPECT_TRUE(out->UploadId.empty());
  EXPECT_EQ(out->Parts, 0);
  EXPECT_FALSE(out->ETag.empty());

  auto g = s3.GetObject({"small-bucket", in.Key});
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->Body, in.Body);
  EXPECT_EQ(g->ContentType, "text/yaml");
  EXPECT_EQ(g->ServerSideEncryption, "AES256");
  EXPECT_EQ(g->ETag, out->ETag);
}

TEST_F(S3UploadTest, LargeFileGoesInPartsAndReadsBack) {
  makeBucket("big-bucket");
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/app.zip";
  // At the default part size of 5 MiB, 12 MiB splits into 5 + 5 + 2, hence three parts.
  const std::string data = randomBytes(12 * MiB);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(path, std::ios::binary) << data;

  aws::S3 s3(Good());
  aws::Uploader up(s3);
  aws::UploadInput in;
  in.Bucket = "big-bucket";
  in.Key = "builds/app.zip";
  in.FilePath = path;
  in.ServerSideEncryption = "AES256";
  auto out = up.Upload(in);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->Parts, 3);
  EXPECT_FALSE(out->UploadId.empty());

  auto g = s3.GetObject({"big-bucket", in.Key});
  ASSERT_TRUE(g.ok()) << g.error().message;
  ASSERT_EQ(g->Body.size(), data.size());
  // The size is checked first, and EXPECT_TRUE keeps a mismatch from printing 12 MiB of data.
  EXPECT_TRUE(g->Body == data);
  EXPECT_EQ(g->ServerSideEncryption, "AES256");
  // S3's multipart ETag: the digest of the parts' digests and their count.
  EXPECT_NE(g->ETag.find("-3"), std::string::npos) << g->ETag;

  // One part in flight, so that each part is read over the one before it;
  // then the same body from memory, with a larger part size.
  struct Case {
    const char* key;
    bool fromFile;
    std::size_t partSize;
    int parts;
  };
  // Parts of 5 MiB give three again, with a short last one. Parts of 6 MiB divide 12 MiB exactly
  // into two, so this also shows that no empty third part is sent.
  for (const Case& c : {Case{"builds/app-serial.zip", true, 5 * MiB, 3}, Case{"builds/app-mem.zip", false, 6 * MiB, 2}}) {
    SCOPED_TRACE(c.key);
    up.Concurrency = 1;
    up.PartSize = c.partSize;
    in.Key = c.key;
    // The input is reused between cases, so the source that is not wanted is emptied and only one
    // of file and body is set.
    in.FilePath = c.fromFile ? path : "";
    in.Body = c.fromFile ? aws::Body() : aws::Body(data);
    out = up.Upload(in);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->Parts, c.parts);
    g = s3.GetObject({"big-bucket", in.Key});
    ASSERT_TRUE(g.ok()) << g.error().message;
    EXPECT_TRUE(g->Body == data);
  }
}

TEST_F(S3UploadTest, MissingBucketFailsWithTheServiceError) {
  aws::S3 s3(Good());
  aws::Uploader up(s3);
  // The two sizes take different routes: 10 bytes go as a single put, while 6 MiB is over the 5
  // MiB part size and needs a multipart upload. Both must report the same service code.
  for (std::size_t n : {std::size_t{10}, 6 * MiB}) {
    SCOPED_TRACE(n);
    aws::UploadInput in{"no-such-bucket", "k", std::string(n, 'x'), "", "", "", ""};
    auto out = up.Upload(in);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, "NoSuchBucket") << out.error().message;
  }
}

TEST(S3Upload, BadInputFailsBeforeAnyRequest) {
  testsupport::ScopedEnv env;
  testsupport::FakeService fake;
  env.Set("AWS_ENDPOINT_URL", fake.BaseUrl());
  aws::S3 s3(aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1"));
  aws::Uploader up(s3);
  aws::UploadInput in;
  in.Bucket = "b";
  in.Key = "k";
  in.FilePath = "/nonexistent/dir/file.zip";
  auto out = up.Upload(in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "ReadRequestBody");
  // The message has to name the path, so that the user can tell which file could not be read.
  EXPECT_NE(out.error().message.find("/nonexistent/dir/file.zip"), std::string::npos) << out.error().message;

  // With the path cleared, the part size, one byte under the minimum, is the only thing left to
  // reject.
  in.FilePath.clear();
  up.PartSize = aws::Uploader::MinUploadPartSize - 1;
  out = up.Upload(in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "ConfigError");
  // Covers both failures above: neither the unreadable file nor the bad part size led to a
  // request.
  EXPECT_TRUE(fake.Requests().empty());
}

// A fake S3 on loopback for what moto does not do: refusing one part.
class FakeS3Test : public ::testing::Test {
 protected:
  // Sets the endpoint variables and registers the replies for one object. The handlers capture
  // this and read the refusal fields when a request arrives, so a test can change them after SetUp
  // has run.
  void SetUp() override {
    env_.Set("AWS_ENDPOINT_URL", fake_.BaseUrl());
    env_.Set("AWS_ENDPOINT_URL_S3", std::nullopt);
    fake_.On("POST", "/b/big.zip", [this](const testsupport::FakeRequest& r) {
      // Create and complete are both POSTs to the same path. The query tells them apart: exactly
      // "uploads=" is the create, and anything else is taken as the completion.
      auto reply = testsupport::FakeReply::Text(
          r.query == "uploads="
              ? "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>big.zip</Key><UploadId>UP1</UploadId>"
                "</InitiateMultipartUploadResult>"
          : completeRefused_
              ? "<Error><Code>InvalidPart</Code><Message>One or more of the specified parts could not be found."
                "</Message></Error>"
              : "<CompleteMultipartUploadResult><ETag>\"all-3\"</ETag></CompleteMultipartUploadResult>",
          200);
      reply.contentType = "application/xml";
      return reply;
    });
    fake_.On("PUT", "/b/big.zip", [this](const testsupport::FakeRequest& r) {
      if (r.query.find("partNumber=" + std::to_string(refusedPart_)) != std::string::npos) {
        auto reply = testsupport::FakeReply::Text(
            "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>", 500);
        reply.contentType = "application/xml";
        return reply;
      }
      auto reply = testsupport::FakeReply::Text("", 200);
      // The ETag is built from the query text before the first ampersand, so
      // "partNumber=2&uploadId=UP1" yields "etag-partNumber=2" in quotes. This lets a test see
      // which part each ETag in the completion belongs to.
      reply.headers.emplace_back("ETag", "\"etag-" + r.query.substr(0, r.query.find('&')) + "\"");
      return reply;
    });
    fake_.On("DELETE", "/b/big.zip", testsupport::FakeReply::Text("", 204));
    session_ = aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1");
    // A jitter of zero makes the retry waits zero; no fake clock is installed here, so they would
    // otherwise take real time.
    session_.retry.jitter = [] { return 0.0; };
  }

  testsupport::ScopedEnv env_;
  testsupport::FakeService fake_;
  aws::Session session_;
  // Zero refuses nothing, because part numbers start at 1.
  int refusedPart_ = 0;
  bool completeRefused_ = false;  // with status 200, as S3 may
};

TEST_F(FakeS3Test, EncryptionReachesTheCreateAndPartsCompleteInOrder) {
  aws::S3 s3(session_);
  aws::Uploader up(s3);
  aws::UploadInput in{"b", "big.zip", randomBytes(12 * MiB), "", "application/zip", "aws:kms", "alias/deploy"};
  auto out = up.Upload(in);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->UploadId, "UP1");
  EXPECT_EQ(out->ETag, "\"all-3\"");

  auto posts = fake_.RequestsTo("POST", "/b/big.zip");
  // One create and one completion; any retry or second upload would add to this count.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].query, "uploads=");
  EXPECT_EQ(posts[0].Header("x-amz-server-side-encryption"), "aws:kms");
  EXPECT_EQ(posts[0].Header("x-amz-server-side-encryption-aws-kms-key-id"), "alias/deploy");
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/zip");
  EXPECT_EQ(posts[0].Header("x-amz-checksum-algorithm"), "CRC32");
  EXPECT_EQ(posts[1].query, "uploadId=UP1");

  // Each part carries its signed CRC-32, and the completion repeats it.
  auto puts = fake_.RequestsTo("PUT", "/b/big.zip");
  ASSERT_EQ(puts.size(), 3u);
  std::string rebuilt(12 * MiB, '\0');
  std::vector<std::string> crcs(3);
  // Parts may be sent concurrently and arrive in any order, so each is placed by its own number
  // and not by its position in the list. Part 3, for example, goes to offset 10 MiB and fills the
  // last 2 MiB.
  for (const auto& p : puts) {
    // Encryption is chosen once, at the create, and is not repeated on the parts.
    EXPECT_FALSE(p.HasHeader("x-amz-server-side-encryption"));
    // The number follows the first equals sign, and stoi stops at the ampersand: "2&uploadId=UP1"
    // reads as 2.
    int n = std::stoi(p.query.substr(p.query.find('=') + 1));
    EXPECT_NE(p.query.find("uploadId=UP1"), std::string::npos) << p.query;
    EXPECT_EQ(p.Header("x-amz-sdk-checksum-algorithm"), "CRC32");
    EXPECT_EQ(p.Header("x-amz-checksum-crc32"), aws::Crc32Base64(p.body));
    // The header name must appear in the list of signed headers, so the checksum is covered by the
    // signature and not merely sent along.
    EXPECT_NE(p.Header("Authorization").find("x-amz-checksum-crc32;"), std::string::npos);
    crcs[n - 1] = aws::Crc32Base64(p.body);
    rebuilt.replace(static_cast<std::size_t>(n - 1) * 5 * MiB, p.body.size(), p.body);
  }
  EXPECT_TRUE(rebuilt == in.Body);
  std::string complete = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (int n = 1; n <= 3; ++n)
    complete += "<Part><ETag>&quot;etag-partNumber=" + std::to_string(n) + "&quot;</ETag><ChecksumCRC32>" +
                crcs[n - 1] + "</ChecksumCRC32><PartNumber>" + std::to_string(n) + "</PartNumber></Part>";
  // Comparing the whole text fixes the order of the parts, the order of elements within each part
  // and the escaping of the quotes around each ETag.
  EXPECT_EQ(posts[1].body, complete + "</CompleteMultipartUpload>");
  EXPECT_TRUE(fake_.RequestsTo("DELETE", "/b/big.zip").empty());
}

TEST_F(FakeS3Test, RefusedPartAbortsTheUpload) {
  // The fake answers each attempt at part 2 with status 500, which is a retryable failure.
  refusedPart_ = 2;
  aws::S3 s3(session_);
  aws::Uploader up(s3);
  aws::UploadInput in{"b", "big.zip", randomBytes(12 * MiB), "", "", "", ""};
  auto out = up.Upload(in);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "InternalError");
  EXPECT_EQ(out.error().message.rfind("InternalError: We encountered an internal error.", 0), 0u)
      << out.error().message;

  int refused = 0;
  // Only attempts at part 2 are counted, since how many other parts went out before the failure
  // depends on timing.
  for (const auto& p : fake_.RequestsTo("PUT", "/b/big.zip"))
    if (p.query.rfind("partNumber=2&", 0) == 0) ++refused;
  EXPECT_EQ(refused, 3);  // the standard retries, then the error
  auto posts = fake_.RequestsTo("POST", "/b/big.zip");
  ASSERT_EQ(posts.size(), 1u);  // created, never completed
  auto deletes = fake_.RequestsTo("DELETE", "/b/big.zip");
  ASSERT_EQ(deletes.size(), 1u);
  // The abort has to name the upload that the create returned.
  EXPECT_EQ(deletes[0].query, "uploadId=UP1");
}

TEST_F(FakeS3Test, CompletionRefusedInAnOkReplyAbortsTheUpload) {
  completeRefused_ = true;
  aws::S3 s3(session_);
  aws::Uploader up(s3);
  // 11 MiB splits into 5 + 5 + 1, so three parts are sent.
  aws::UploadInput in{"b", "big.zip", randomBytes(11 * MiB), "", "", "", ""};
  auto out = up.Upload(in);
  ASSERT_FALSE(out.ok());
  // The completion came back with status 200, so this code can only have been found by reading the
  // body.
  EXPECT_EQ(out.error().code, "InvalidPart") << out.error().message;
  // Each part was accepted at the first try, so the abort below follows from the refused
  // completion alone.
  EXPECT_EQ(fake_.RequestsTo("PUT", "/b/big.zip").size(), 3u);
  EXPECT_EQ(fake_.RequestsTo("DELETE", "/b/big.zip").size(), 1u);
}

}  // namespace
