// The assets of a CDK stack as cdk synth lists them in the stack's asset
// manifest (<stack>.assets.json in the cloud assembly), and the rewrite
// that points every reference to a file asset at its upload in the assets
// bucket.
#pragma once

#include <string>
#include <vector>

#include "buildV2/stage_info.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace buildV2 {

struct CdkFileAsset {
  std::string id;
  std::string displayName;  // the construct path the manifest gives, else the id
  std::string sourcePath;   // in the cloud assembly; empty when a command builds it
  std::string packaging;    // "zip": a folder, zipped; "file": uploaded as it is
  std::vector<std::string> bucketNames;
  std::vector<std::string> objectKeys;
};

struct CdkAssets {
  std::vector<CdkFileAsset> files;
  std::vector<std::string> images;  // display names of the container image assets
};

// The manifest of the stack in the cloud assembly directory; a stack without
// one (an app on the legacy synthesizer) has no assets listed.
platform::Result<CdkAssets> loadCdkAssets(const std::string& assemblyDir, const std::string& stack);

// Every place of the template outside its Metadata that names a file asset's
// bootstrap location (bucket or object key, as text, in Fn::Sub or
// Fn::Join parts) names the assets bucket and prefix + object key instead.
void repointCdkAssets(const yaml::Document& tmpl, const CdkAssets& assets, const std::string& prefix,
                      const StageInfo& info);

// A nested stack's template as cdk synth names it: the resource's asset path
// when its TemplateURL is that asset, else empty.
std::string cdkNestedTemplate(const yaml::Document& resource);

}  // namespace buildV2
