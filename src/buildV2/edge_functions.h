// Lambda@Edge functions in the stage processes: plain functions for the
// sam tool's build and package, custom resources again afterwards. The
// conversion hands the functions it took to the restoration through a file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"
#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "yaml/document.h"
#include "yamlcore/fields.h"

namespace buildV2 {

// An edge function the conversion took, as one item of the saved file.
struct SavedEdgeFunction {
  std::string location;  // the template that holds it
  std::string resourceId;
  yaml::Document serviceToken;  // null when the property was absent

  static void YamlFields(yamlcore::Fields<SavedEdgeFunction>& f) {
    f.Field("Location", &SavedEdgeFunction::location, "yaml:\"location\"");
    f.Field("ResourceId", &SavedEdgeFunction::resourceId, "yaml:\"resourceId\"");
    f.Field("ServiceToken", &SavedEdgeFunction::serviceToken, "yaml:\"serviceToken\"");
  }
};

inline constexpr std::string_view savedEdgeFunctionsFile = ".corbelix/savedEdgeFunctions.yaml";

// Every failure of both actions ends the stage under the name "Package".
[[noreturn]] inline void edgeError(const std::string& message, const std::optional<std::string>& err) {
  buildError(message, "Package", err, "");
}

// Converts the edge functions of the template at location in place and
// appends what it took.
void convertEdgeFunctionsInternal(const std::string& resourcePath, const std::string& location,
                                  std::vector<SavedEdgeFunction>& saved, const StageInfo& info);

// Where the package stage wrote the packaged copy of the template.
std::string packagedTemplateFile(const std::string& resourcePath, const std::string& location, bool useSamNested);
// The token of the first saved item with the ID and location; none when no
// item matches.
std::optional<yaml::Document> getSavedServiceToken(const std::string& id, const std::string& location,
                                                   const yaml::List& saved);
// Copies the code package to the us-east-1 assets bucket and returns its
// new CodeUri there.
std::string copyFunctionCodeToUsEast1(const std::string& codeUri, const StageInfo& info, const aws::Session& session);

// Old to new MD5 of each packaged file one restoration has changed so far.
using ModifiedHashes = std::map<std::string, std::string>;
// Points a nested stack resource at the new name of its changed template.
bool maybeUpdateNestedStackResource(const std::string& id, const yaml::Document& resource,
                                    const ModifiedHashes& modifiedHashes);
// The 16 bytes of the file's MD5 digest.
std::string computeHash(const std::string& path);
// Uploads a changed packaged template under its MD5 name.
void uploadModifiedTemplate(const std::string& path, const std::string& digest, const StageInfo& info,
                            const aws::Session& session, bool topTemplate);

}  // namespace buildV2
