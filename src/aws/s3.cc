#include "aws/s3.h"

#include "aws/rest_protocol.h"

namespace aws {

ServiceInfo S3Service() { return {"S3", "s3", "s3", false}; }

std::string S3KeyPath(const std::string& key) { return "/" + PathLabel(key, true); }

platform::Result<PutObjectOutput> S3::PutObject(const PutObjectInput& input) {
  RestRequest r;
  r.method = "PUT";
  r.path = S3KeyPath(input.Key);
  r.body = input.Body;
  if (!input.ContentType.empty()) r.headers.emplace_back("Content-Type", input.ContentType);
  if (!input.ServerSideEncryption.empty())
    r.headers.emplace_back("x-amz-server-side-encryption", input.ServerSideEncryption);
  if (!input.SSEKMSKeyId.empty())
    r.headers.emplace_back("x-amz-server-side-encryption-aws-kms-key-id", input.SSEKMSKeyId);
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  return PutObjectOutput{reply->Header("ETag"), reply->Header("x-amz-server-side-encryption"),
                         reply->Header("x-amz-server-side-encryption-aws-kms-key-id"), reply->Header("x-amz-version-id")};
}

platform::Result<GetObjectOutput> S3::GetObject(const GetObjectInput& input) {
  RestRequest r;
  r.method = "GET";
  r.path = S3KeyPath(input.Key);
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  return GetObjectOutput{std::move(reply->body),
                         reply->Header("Content-Type"),
                         reply->Header("ETag"),
                         reply->Header("x-amz-server-side-encryption"),
                         reply->Header("x-amz-server-side-encryption-aws-kms-key-id"),
                         reply->Header("x-amz-version-id")};
}

}  // namespace aws
