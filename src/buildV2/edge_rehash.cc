// Restored templates get new MD5 names: each is uploaded under its new
// name, and the parents' nested stack references follow it.
#include <re2/re2.h>

#include "aws/s3.h"
#include "buildV2/edge_functions.h"
#include "buildutils/functions.h"
#include "buildutils/sam_tool.h"
#include "fatal/fatal.h"
#include "platform/digest.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "yaml/paths.h"

namespace buildV2 {

bool maybeUpdateNestedStackResource(const std::string& id, const yaml::Document& resource,
                                    const ModifiedHashes& modifiedHashes) {
  auto props = yaml::GetMapMapping(resource, "Properties");
  if (!props.ok()) {
    fatal::Fprintf(stderr, "Failed to get Properties from resource '%s': %s\n", id, props.error().message);
    return false;
  }
  // A CloudFormation stack names its template where an application has its
  // Location.
  auto type = yaml::GetMapString(resource, "Type");
  const char* property = type.ok() && *type == "AWS::CloudFormation::Stack" ? "TemplateURL" : "Location";
  auto location = yaml::GetMapStringExists(*props, property);
  if (!location.ok() || !*location || (*location)->empty()) {
    fatal::Fprintf(stderr, "RestoreEdgeFunctions skipping %s: no %s property", id, property);
    return false;
  }
  static const re2::RE2 hashedName(R"(/([a-z0-9]+)\.template$)");
  const std::string& text = **location;
  re2::StringPiece old;
  if (!re2::RE2::PartialMatch(text, hashedName, &old)) return false;
  auto it = modifiedHashes.find(std::string(old.data(), old.size()));
  if (it == modifiedHashes.end() || it->second.empty()) return false;
  // The digest is the last element's name; replace it there.
  size_t at = static_cast<size_t>(old.data() - text.data());
  std::string updated = text;
  updated.replace(at, old.size(), it->second);
  yaml::SetMapString(**props, property, updated);
  return true;
}

std::string computeHash(const std::string& path) {
  auto bytes = platform::ReadRegularFile(path);
  if (!bytes.ok()) edgeError("Failed to open template", bytes.error().message);
  return platform::Md5(*bytes);
}

void uploadModifiedTemplate(const std::string& path, const std::string& digest, const StageInfo& info,
                            const aws::Session& session, bool topTemplate) {
  std::string key = (topTemplate ? ::buildutils::deploymentPrefix(info.EnvironmentName, info.StackName, info.StartTime)
                                 : ::buildutils::functionsPrefix(info.EnvironmentName, info.StackName) + "/") +
                    platform::Hex(digest) + ".template";
  auto body = platform::ReadRegularFile(path);
  if (!body.ok()) edgeError("Failed to open template for upload", body.error().message);
  aws::S3 s3(session);
  auto put = ::buildutils::putEncrypted(s3, info.S3BucketName, key, std::move(*body));
  if (!put.ok()) edgeError("Failed to upload template", put.error().message);
  fatal::Fprintf(stdout, "Uploaded template to  %s\n", key);
}

}  // namespace buildV2
