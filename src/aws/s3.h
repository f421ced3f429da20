// Amazon Simple Storage Service.
#pragma once

#include <string>

#include "aws/client.h"

namespace aws {

ServiceInfo S3Service();

struct PutObjectInput {
  std::string Bucket;
  std::string Key;
  std::string Body;
  std::string ContentType;
  std::string ServerSideEncryption;  // "AES256", "aws:kms"
  std::string SSEKMSKeyId;
};

struct PutObjectOutput {
  std::string ETag;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
  std::string VersionId;
};

struct GetObjectInput {
  std::string Bucket;
  std::string Key;
};

struct GetObjectOutput {
  std::string Body;
  std::string ContentType;
  std::string ETag;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
  std::string VersionId;
};

class S3 {
 public:
  explicit S3(const Session& session) : client_(session, S3Service()) {}
  virtual ~S3() = default;
  virtual platform::Result<PutObjectOutput> PutObject(const PutObjectInput& input);
  virtual platform::Result<GetObjectOutput> GetObject(const GetObjectInput& input);

 private:
  ServiceClient client_;
};

// "/a/b c" for the key "a/b c": every segment escaped, slashes kept.
std::string S3KeyPath(const std::string& key);

}  // namespace aws
