// The S3 upload manager: a body smaller than one part goes as one
// PutObject, a larger one as a multipart upload whose parts are sent in
// parallel. A failed multipart upload is aborted.
#pragma once

#include <cstddef>
#include <string>

#include "aws/s3.h"
#include "platform/result.h"

namespace aws {

struct UploadInput {
  std::string Bucket;
  std::string Key;
  aws::Body Body;        // the body when FilePath is empty
  std::string FilePath;  // else the body is this file, read part by part
  std::string ContentType;
  std::string ServerSideEncryption;  // "AES256", "aws:kms"
  std::string SSEKMSKeyId;
};

struct UploadOutput {
  std::string ETag;
  std::string VersionId;
  std::string UploadId;  // empty for a single PutObject
  int Parts = 0;         // 0 for a single PutObject
};

class Uploader {
 public:
  static constexpr std::size_t MinUploadPartSize = 5 * 1024 * 1024;
  static constexpr std::size_t DefaultUploadPartSize = MinUploadPartSize;
  // As many parts in flight as the AWS CLI keeps: a slow peer reads one
  // part while others arrive.
  static constexpr int DefaultUploadConcurrency = 10;
  static constexpr int MaxUploadParts = 10000;

  explicit Uploader(S3& client) : client_(client) {}

  // At least MinUploadPartSize; a body that would need more than
  // MaxUploadParts parts gets larger parts.
  std::size_t PartSize = DefaultUploadPartSize;
  // Parts in flight at once; below 1 counts as 1.
  int Concurrency = DefaultUploadConcurrency;

  platform::Result<UploadOutput> Upload(const UploadInput& input);

 private:
  S3& client_;
};

}  // namespace aws
