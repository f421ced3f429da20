// Lambda@Edge functions: plain functions for the sam tool's build and
// package, custom resources again afterwards, their code copied to
// us-east-1 where the deployment is elsewhere.
#include "aws/s3.h"
#include "cmd/build/actions.h"
#include "cmd/build/functions.h"
#include "cmd/build/runner.h"
#include "cmd/build/sam_tool.h"
#include "platform/format.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace build {

namespace {

const char* const edgeType = "Custom::CorbelixEdgeFunction";

[[noreturn]] void restoreEdgeError(const std::optional<std::string>& err, const std::string& message) {
  buildError(message, "RestoreEdgeFunctions", err, "");
}

// Copies the packaged code to the us-east-1 bucket and points CodeUri there.
void copyToUsEast1(const StageInfo& stage, const aws::Session& session, const std::string& id, yaml::Map& props) {
  auto it = props.find("CodeUri");
  if (it == props.end() || !it->second.IsString())
    restoreEdgeError(std::nullopt, platform::Sprintf("Failed to get Properties.CodeUri for '%s'", id));
  std::string oldUri = it->second.AsString();
  if (oldUri.rfind("s3://", 0) != 0 || oldUri.size() <= 5)
    restoreEdgeError(std::nullopt,
                     platform::Sprintf("Properties.CodeUri of '%s' is not an S3 location: %q", id, oldUri));
  std::string element = oldUri.substr(oldUri.rfind('/') + 1);
  std::string key = deploymentPrefix(stage) + element;
  std::string newUri = platform::Sprintf("s3://%s/%s", stage.S3BucketNameUsEast1, key);
  it->second = newUri;
  debugLine("new CodeUri is " + newUri);

  aws::Session usEast1 = session;
  usEast1.region = "us-east-1";
  debugLine("copying deployment package to " + stage.S3BucketNameUsEast1 + "/" + key);
  aws::CopyObjectInput copy;
  copy.CopySource = oldUri.substr(5);
  copy.Bucket = stage.S3BucketNameUsEast1;
  copy.Key = key;
  copy.ServerSideEncryption = aws::KmsServerSideEncryption;
  copy.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto out = aws::S3(usEast1).CopyObject(copy);
  if (!out.ok()) restoreEdgeError(out.error().message, "Failed to copy deployment package");
}

}  // namespace

void convertEdgeFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>&) {
  const std::string phase = "ConvertEdgeFunctions";
  std::string path = workCopyPath(stage.TemplatePath);
  yaml::Document doc = loadPhaseTemplate(phase, path);
  bool changed = false;
  forEachResource(phase, doc, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
    if (type != edgeType) return;
    debugLine("found an edge function: " + id);
    yaml::SetMapString(resource.AsMap(), "Type", "AWS::Serverless::Function");
    auto props = yaml::GetMapMapping(resource, "Properties");
    if (!props.ok())
      buildError(platform::Sprintf("Failed to get resource '%s' Properties", id), phase, props.error().message, "");
    if (*props) {
      auto it = (*props)->find("ServiceToken");
      yaml::Document token = it == (*props)->end() ? yaml::Document() : it->second;
      yaml::DeleteMapKey(*props, "ServiceToken");
      savedEdgeFunctions.push_back({id, joinResourcePath(info.ResourcePath, id), token});
    } else {
      debugLine(platform::Sprintf("Skipping '%s', which has no properties\n", id));
    }
    changed = true;
  });
  if (changed) yaml::WriteTemplate(doc, path);
}

void restoreEdgeFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  if (savedEdgeFunctions.empty()) return;
  const std::string phase = "RestoreEdgeFunctions";
  yaml::Document doc = loadPhaseTemplate(phase, packagedTemplatePath);
  for (const SavedEdgeFunction& saved : savedEdgeFunctions) {
    if (saved.resourcePath != joinResourcePath(info.ResourcePath, saved.resourceId)) continue;
    debugLine("Restoring edge function " + saved.resourceId);
    std::string expr = platform::Sprintf("$.Resources.%s", saved.resourceId);
    auto resource = yaml::Get(doc, expr);
    if (!resource.ok()) restoreEdgeError(resource.error().message, platform::Sprintf("Failed to Eval path '%s'", expr));
    if (resource->IsNull())
      restoreEdgeError(std::nullopt, platform::Sprintf("Failed to locate resource for %s\n", saved.resourceId));
    if (!resource->IsMap())
      restoreEdgeError("the resource is not a map", platform::Sprintf("Failed to Eval path '%s'", expr));
    yaml::SetMapString(resource->AsMap(), "Type", edgeType);
    std::string propsExpr = expr + ".Properties";
    auto props = yaml::Get(doc, propsExpr);
    if (!props.ok()) restoreEdgeError(props.error().message, platform::Sprintf("Failed to Eval path '%s'", propsExpr));
    if (!props->IsMap())
      restoreEdgeError("the properties are not a map", platform::Sprintf("Failed to Eval path '%s'", propsExpr));
    yaml::SetMapInterface(props->AsMap(), "ServiceToken", saved.serviceToken);
    if (stage.Region != "us-east-1") copyToUsEast1(stage, *session, saved.resourceId, props->AsMap());
  }
  if (info.UseSamNested && info.ResourcePath != "/") yaml::WriteTemplate(doc, nestedBuildCopyPath(info.ResourcePath));
  yaml::WriteTemplate(doc, packagedTemplatePath);
  uploadPackagedTemplate(phase, stage, *session);
}

}  // namespace build
