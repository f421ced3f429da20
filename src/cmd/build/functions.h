// Edge and container functions: taken from the sam tool before its build,
// as a plain function and as a custom resource, and put back after its
// package step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "aws/session.h"
#include "cmd/build/stages.h"
#include "yaml/document.h"

namespace build {

// An edge function converted in this run, to be restored after packaging.
struct SavedEdgeFunction {
  std::string resourceId;
  std::string resourcePath;   // its template's resource path and the ID, "/Api/EdgeFn"
  yaml::Document serviceToken;  // null when the property was absent
};
extern std::vector<SavedEdgeFunction> savedEdgeFunctions;

// The work directory's copy of a template: the path itself when it lies in
// .corbelix already.
std::string workCopyPath(const std::string& templatePath);
// Where the sam tool built a nested stack: .aws-sam/build/Api/Auth/template.yaml.
std::string nestedBuildCopyPath(const std::string& resourcePath);
// "/" and "EdgeFn" give "/EdgeFn"; "/Api" and "EdgeFn" give "/Api/EdgeFn".
std::string joinResourcePath(const std::string& resourcePath, const std::string& id);

// Loads the template or fails the phase with "Failed to load template '<path>'".
yaml::Document loadPhaseTemplate(const std::string& phase, const std::string& path);
// Calls fn with each resource's ID, value and type; a resource without a
// readable type fails the phase. A template without resources has none.
void forEachResource(const std::string& phase, const yaml::Document& doc,
                     const std::function<void(const std::string&, const yaml::Document&, const std::string&)>& fn);
// Puts the packaged template into the assets bucket again, under the MD5 of
// the file as it now stands.
void uploadPackagedTemplate(const std::string& phase, const StageInfo& stage, const aws::Session& session);

}  // namespace build
