#include "aws/s3.h"

#include <pugixml.hpp>

#include "aws/rest_protocol.h"

namespace aws {

ServiceInfo S3Service() { return {"S3", "s3", "s3", false}; }

std::string S3KeyPath(const std::string& key) { return "/" + PathLabel(key, true); }

std::string S3CopySource(const std::string& source) {
  auto version = source.rfind("?versionId=");
  if (version == std::string::npos) return PathLabel(source, true);
  return PathLabel(source.substr(0, version), true) + source.substr(version);
}

namespace {

void addEncryption(RestRequest& r, const std::string& sse, const std::string& kmsKey) {
  if (!sse.empty()) r.headers.emplace_back("x-amz-server-side-encryption", sse);
  if (!kmsKey.empty()) r.headers.emplace_back("x-amz-server-side-encryption-aws-kms-key-id", kmsKey);
}

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

platform::Result<pugi::xml_node> parseReply(pugi::xml_document& doc, const std::string& body) {
  if (!doc.load_buffer(body.data(), body.size()))
    return platform::Error{"SerializationError: failed to decode S3 XML reply", "SerializationError"};
  return doc.document_element();
}

}  // namespace

platform::Result<PutObjectOutput> S3::PutObject(const PutObjectInput& input) {
  RestRequest r;
  r.method = "PUT";
  r.path = S3KeyPath(input.Key);
  r.body = input.Body;
  if (!input.ContentType.empty()) r.headers.emplace_back("Content-Type", input.ContentType);
  addEncryption(r, input.ServerSideEncryption, input.SSEKMSKeyId);
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  return PutObjectOutput{reply->Header("ETag"), reply->Header("x-amz-server-side-encryption"),
                         reply->Header("x-amz-server-side-encryption-aws-kms-key-id"), reply->Header("x-amz-version-id")};
}

platform::Result<CopyObjectOutput> S3::CopyObject(const CopyObjectInput& input) {
  RestRequest r;
  r.method = "PUT";
  r.path = S3KeyPath(input.Key);
  r.headers.emplace_back("x-amz-copy-source", S3CopySource(input.CopySource));
  addEncryption(r, input.ServerSideEncryption, input.SSEKMSKeyId);
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  pugi::xml_document doc;
  auto root = parseReply(doc, reply->body);
  if (!root) return root.error();
  if (std::string(root->name()) == "Error") return ServiceError(DecodeError(*reply));
  return CopyObjectOutput{ChildText(*root, "ETag"),
                          ChildText(*root, "LastModified"),
                          reply->Header("x-amz-server-side-encryption"),
                          reply->Header("x-amz-server-side-encryption-aws-kms-key-id"),
                          reply->Header("x-amz-version-id"),
                          reply->Header("x-amz-copy-source-version-id")};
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

platform::Result<CreateMultipartUploadOutput> S3::CreateMultipartUpload(const CreateMultipartUploadInput& input) {
  RestRequest r;
  r.method = "POST";
  r.path = S3KeyPath(input.Key);
  r.query = {{"uploads", ""}};
  if (!input.ContentType.empty()) r.headers.emplace_back("Content-Type", input.ContentType);
  addEncryption(r, input.ServerSideEncryption, input.SSEKMSKeyId);
  if (!input.ChecksumAlgorithm.empty()) r.headers.emplace_back("x-amz-checksum-algorithm", input.ChecksumAlgorithm);
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  pugi::xml_document doc;
  auto root = parseReply(doc, reply->body);
  if (!root) return root.error();
  CreateMultipartUploadOutput out{ChildText(*root, "UploadId"), reply->Header("x-amz-server-side-encryption"),
                                  reply->Header("x-amz-server-side-encryption-aws-kms-key-id")};
  if (out.UploadId.empty())
    return platform::Error{"SerializationError: CreateMultipartUpload reply has no UploadId", "SerializationError"};
  return out;
}

platform::Result<UploadPartOutput> S3::UploadPart(const UploadPartInput& input) {
  RestRequest r;
  r.method = "PUT";
  r.path = S3KeyPath(input.Key);
  r.query = {{"partNumber", std::to_string(input.PartNumber)}, {"uploadId", input.UploadId}};
  r.body = input.Body;
  if (!input.ChecksumCRC32.empty()) {
    r.headers.emplace_back("x-amz-sdk-checksum-algorithm", "CRC32");
    r.headers.emplace_back("x-amz-checksum-crc32", input.ChecksumCRC32);
  }
  // Parts go up side by side, each on a connection of its own.
  Session parts = client_.session();
  parts.transport.sideBySide = true;
  auto reply = RestXmlCall(ServiceClient(parts, client_.service()), input.Bucket, r);
  if (!reply) return reply.error();
  UploadPartOutput out{reply->Header("ETag"), reply->Header("x-amz-checksum-crc32")};
  if (out.ETag.empty())
    return platform::Error{"SerializationError: UploadPart reply has no ETag", "SerializationError"};
  return out;
}

platform::Result<CompleteMultipartUploadOutput> S3::CompleteMultipartUpload(
    const CompleteMultipartUploadInput& input) {
  RestRequest r;
  r.method = "POST";
  r.path = S3KeyPath(input.Key);
  r.query = {{"uploadId", input.UploadId}};
  std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : input.Parts) {
    body += "<Part><ETag>" + xmlEscape(p.ETag) + "</ETag>";
    if (!p.ChecksumCRC32.empty()) body += "<ChecksumCRC32>" + xmlEscape(p.ChecksumCRC32) + "</ChecksumCRC32>";
    body += "<PartNumber>" + std::to_string(p.PartNumber) + "</PartNumber></Part>";
  }
  body += "</CompleteMultipartUpload>";
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/xml");
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  pugi::xml_document doc;
  auto root = parseReply(doc, reply->body);
  if (!root) return root.error();
  if (std::string(root->name()) == "Error") return ServiceError(DecodeError(*reply));
  return CompleteMultipartUploadOutput{ChildText(*root, "ETag"), ChildText(*root, "Location"),
                                       reply->Header("x-amz-server-side-encryption"),
                                       reply->Header("x-amz-server-side-encryption-aws-kms-key-id"),
                                       reply->Header("x-amz-version-id")};
}

platform::Status S3::AbortMultipartUpload(const AbortMultipartUploadInput& input) {
  RestRequest r;
  r.method = "DELETE";
  r.path = S3KeyPath(input.Key);
  r.query = {{"uploadId", input.UploadId}};
  auto reply = RestXmlCall(client_, input.Bucket, r);
  if (!reply) return reply.error();
  return platform::Status::Ok();
}

}  // namespace aws
