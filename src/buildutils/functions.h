// Edge and container functions: taken from the sam tool before its build,
// as a plain function and as a custom resource, and put back after its
// package step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace buildutils {

// ---- Steps both pipelines take; each reports their failures in its own words.

// Where a debug line goes: the calling pipeline's debug printer.
using DebugPrinter = std::function<void(const std::string&)>;
// Called with each resource's ID, live value and type.
using ResourceVisitor = std::function<void(const std::string&, const yaml::Document&, const std::string&)>;

// What stopped a resource scan: a "Resources" value that is no map (id
// empty), or a resource without a readable type.
struct ResourceScanError {
  std::string id;
  std::string cause;
};
// Calls fn for each resource, after the debug line "Checking resource <id>
// type = <type>". A template without resources has none.
std::optional<ResourceScanError> scanResources(const yaml::Document& doc, const DebugPrinter& debug,
                                               const ResourceVisitor& fn);

// Makes an edge function resource a plain function for the sam tool: its
// type changes and its ServiceToken (null when absent) is taken out and
// returned. A resource without properties is converted but gives no token.
// Fails when "Properties" is no map.
platform::Result<std::optional<yaml::Document>> takeEdgeFunction(const std::string& id, const yaml::Document& resource,
                                                                 const DebugPrinter& debug);

// A packaged code package's copy in the us-east-1 assets bucket.
struct CodeCopy {
  std::string source;    // "bucket/key" of the packaged code
  std::string bucket;    // the us-east-1 assets bucket
  std::string key;       // keyPrefix and the code URI's last element
  std::string location;  // "s3://<bucket>/<key>"
};
// Fails for a code URI that is no S3 location ("s3://bucket/key").
platform::Result<CodeCopy> planCodeCopy(std::string_view codeUri, const std::string& bucketUsEast1,
                                        const std::string& keyPrefix);
// Copies through a us-east-1 client of the session, encrypted as every
// object the pipelines write.
platform::Status copyCodePackage(const CodeCopy& copy, const aws::Session& session);

}  // namespace buildutils
