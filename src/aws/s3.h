// Amazon Simple Storage Service.
#pragma once

#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

ServiceInfo S3Service();

// The encryption every object the program writes carries.
inline constexpr const char* KmsServerSideEncryption = "aws:kms";
inline constexpr const char* DefaultS3KmsKeyId = "alias/aws/s3";

struct PutObjectInput {
  std::string Bucket;
  std::string Key;
  aws::Body Body;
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

struct CopyObjectInput {
  // "bucket/key" of the object copied, unescaped, optionally followed by
  // "?versionId=..."; it is escaped on the way out.
  std::string CopySource;
  std::string Bucket;  // of the copy
  std::string Key;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
};

struct CopyObjectOutput {
  std::string ETag;
  std::string LastModified;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
  std::string VersionId;
  std::string CopySourceVersionId;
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

struct CreateMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string ContentType;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
  // "CRC32": every part then carries its checksum, and S3 checks it.
  std::string ChecksumAlgorithm;
};

struct CreateMultipartUploadOutput {
  std::string UploadId;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
};

struct UploadPartInput {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  int PartNumber = 0;  // 1 to 10000
  aws::Body Body;
  std::string ChecksumCRC32;  // Crc32Base64 of the body, or empty
};

struct UploadPartOutput {
  std::string ETag;
  std::string ChecksumCRC32;
};

struct CompletedPart {
  int PartNumber = 0;
  std::string ETag;
  std::string ChecksumCRC32;  // required when the upload names CRC32
};

struct CompleteMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
  std::vector<CompletedPart> Parts;  // in ascending part number
};

struct CompleteMultipartUploadOutput {
  std::string ETag;
  std::string Location;
  std::string ServerSideEncryption;
  std::string SSEKMSKeyId;
  std::string VersionId;
};

struct AbortMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string UploadId;
};

class S3 {
 public:
  explicit S3(const Session& session) : client_(session, S3Service()) {}
  virtual ~S3() = default;
  virtual platform::Result<PutObjectOutput> PutObject(const PutObjectInput& input);
  // A copy refused in a 200 reply (an Error body) is an error.
  virtual platform::Result<CopyObjectOutput> CopyObject(const CopyObjectInput& input);
  virtual platform::Result<GetObjectOutput> GetObject(const GetObjectInput& input);
  virtual platform::Result<CreateMultipartUploadOutput> CreateMultipartUpload(
      const CreateMultipartUploadInput& input);
  virtual platform::Result<UploadPartOutput> UploadPart(const UploadPartInput& input);
  // S3 may refuse a completion with status 200 and an Error body; that is
  // an error here too.
  virtual platform::Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(
      const CompleteMultipartUploadInput& input);
  virtual platform::Status AbortMultipartUpload(const AbortMultipartUploadInput& input);

 private:
  ServiceClient client_;
};

// "/a/b c" for the key "a/b c": every segment escaped, slashes kept.
std::string S3KeyPath(const std::string& key);
// The x-amz-copy-source value of a "bucket/key[?versionId=v]" source.
std::string S3CopySource(const std::string& source);

}  // namespace aws
