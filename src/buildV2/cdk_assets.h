// A CDK stack in the cloud assembly cdk synth writes, as the assembly's
// manifest.json names its files; its assets as the stack's asset manifest
// lists them, or, for a stack on the legacy synthesizer, as the stack's
// metadata records them with the parameters that carry their locations;
// and the rewrite that points every reference to a file asset at its
// upload in the assets bucket.
#pragma once

#include <string>
#include <vector>

#include "buildV2/stage_info.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace buildV2 {

// One stack's files. The template and the asset sources lie in the
// directory of the assembly that holds the stack (a stage's stacks in an
// assembly nested in the top one).
struct CdkStack {
  std::string name;           // the display name it was found by
  std::string assemblyDir;
  std::string templateFile;   // path, assemblyDir included
  std::string assetManifest;  // path; empty when the stack has none
  std::string metadataFile;   // path of the metadata kept beside the manifest; may be empty
  std::string metadata;       // the metadata the manifest itself holds (JSON text); may be empty
};

// The stack whose display name (its construct path below the app, as
// `cdk synth` takes it) is name, in the cloud assembly at dir or in any
// assembly nested in it.
platform::Result<CdkStack> findCdkStack(const std::string& dir, const std::string& name);
// The stack in the build directory's cloud assembly; a stack the assembly
// does not hold fails the stage under its label.
CdkStack builtCdkStack(const std::string& name, const std::string& stage);

struct CdkFileAsset {
  std::string id;
  std::string displayName;  // the construct path the manifest gives, else the id
  std::string sourcePath;   // in the cloud assembly; empty when a command builds it
  std::string packaging;    // "zip": a folder, zipped; "file": uploaded as it is
  std::vector<std::string> bucketNames;
  std::vector<std::string> objectKeys;
  // The legacy synthesizer's parameters for the asset's bucket, its
  // "<prefix>||<key>" text and its hash; empty otherwise.
  std::string bucketParameter, keyParameter, hashParameter, sourceHash;
};

struct CdkAssets {
  std::vector<CdkFileAsset> files;
  std::vector<std::string> images;  // display names of the container image assets
};

// The assets of the stack: those of its asset manifest, then those its
// metadata records for the legacy synthesizer (whose object key is the
// source path).
platform::Result<CdkAssets> loadCdkAssets(const CdkStack& stack);

// Every place of the template outside its Metadata that names a file asset's
// bootstrap location (bucket or object key, as text, in Fn::Sub or
// Fn::Join parts) names the assets bucket and prefix + object key instead;
// a legacy asset's parameters are replaced by those values where the
// template refers to them, and the selections and joins made of them by
// their results.
void repointCdkAssets(const yaml::Document& tmpl, const CdkAssets& assets, const std::string& prefix,
                      const StageInfo& info);

// A nested stack's template as cdk synth names it: the resource's asset path
// when its TemplateURL is that asset, else empty.
std::string cdkNestedTemplate(const yaml::Document& resource);

}  // namespace buildV2
