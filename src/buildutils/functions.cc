#include "buildutils/for_each.h"
#include "buildutils/functions.h"

#include "aws/s3.h"
#include "platform/format.h"
#include "yaml/paths.h"

namespace buildutils {

std::optional<ResourceScanError> scanResources(const yaml::Document& doc, const DebugPrinter& debug,
                                               const ResourceVisitor& fn) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources.ok()) return ResourceScanError{"", resources.error().message};
  if (!*resources) return std::nullopt;
  for (auto& [id, resource] : **resources) {
    if (IsForEach(id)) continue;
    auto type = yaml::GetMapString(resource, "Type");
    if (!type.ok()) return ResourceScanError{id.str(), type.error().message};
    debug("Checking resource " + id + " type = " + *type);
    fn(id.str(), resource, *type);
  }
  return std::nullopt;
}

platform::Result<std::optional<yaml::Document>> takeEdgeFunction(const std::string& id, const yaml::Document& resource,
                                                                 const DebugPrinter& debug) {
  debug("found an edge function: " + id);
  yaml::SetMapString(resource.AsMap(), "Type", "AWS::Serverless::Function");
  auto props = yaml::GetMapMapping(resource, "Properties");
  if (!props.ok()) return props.error();
  if (!*props) {
    debug(platform::Sprintf("Skipping '%s', which has no properties\n", id));
    return std::optional<yaml::Document>();
  }
  auto it = (*props)->find("ServiceToken");
  yaml::Document token = it == (*props)->end() ? yaml::Document() : it->second;
  yaml::DeleteMapKey(*props, "ServiceToken");
  return std::optional<yaml::Document>(std::move(token));
}

platform::Result<CodeCopy> planCodeCopy(std::string_view codeUri, const std::string& bucketUsEast1,
                                        const std::string& keyPrefix) {
  if (codeUri.substr(0, 5) != "s3://" || codeUri.size() <= 5)
    return platform::Result<CodeCopy>::Fail(platform::Sprintf("CodeUri %q is not an S3 location", codeUri));
  CodeCopy copy;
  copy.source = std::string(codeUri.substr(5));
  copy.bucket = bucketUsEast1;
  copy.key = keyPrefix + std::string(codeUri.substr(codeUri.rfind('/') + 1));
  copy.location = platform::Sprintf("s3://%s/%s", copy.bucket, copy.key);
  return copy;
}

platform::Status copyCodePackage(const CodeCopy& copy, const aws::Session& session) {
  aws::CopyObjectInput in;
  in.CopySource = copy.source;
  in.Bucket = copy.bucket;
  in.Key = copy.key;
  in.ServerSideEncryption = aws::KmsServerSideEncryption;
  in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto out = aws::S3(session.WithRegion("us-east-1")).CopyObject(in);
  if (!out.ok()) return out.error();
  return platform::Status::Ok();
}

}  // namespace buildutils
