// A relative artefact location of a template, rebased for a template that
// is read from another directory than the one it was written for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "yaml/document.h"

namespace buildutils {

// Replaces the text under key by rebased(text) when it is a relative
// location. S3 locations and absolute paths hold from anywhere and an empty
// text names nothing, so they stay as they are, as does any value that is
// not text.
void RebaseLocation(yaml::Map& properties, const std::string& key,
                    const std::function<std::string(const std::string&)>& rebased);

// The properties through which a resource of the type names a local file
// that sam resolves from the template's own directory (code aside, which
// --base-dir moves): sam build rewrites them to lead from its build
// directory, sam package uploads the files. Empty for other types; layers
// without a build method are not listed.
const std::vector<std::string>& TemplateFolderLocations(const std::string& type);

// Calls fn with the Parameters map of every AWS::Include transform in the
// template, wherever it stands; its Location is resolved like the above.
void ForEachInclude(const yaml::Document& tmpl, const std::function<void(yaml::Map&)>& fn);

// ".." once for the work folder and once per component of d: from the
// copy of a template of project directory d to the project root.
std::string WorkCopyPrefix(const std::string& d);

// The location v of a template of project directory d, rebased to lead
// from the template's copy in the work folder to the project's file.
std::string FromWorkCopy(const std::string& d, const std::string& v);

// Rebases the TemplateFolderLocations, the include locations and, with
// layersToo, the content of layers without a build method in every
// resource of a template copy of project directory d (resources and
// properties that are no maps are passed over). Returns whether a location
// changed.
bool RebaseTemplateFolderLocations(const yaml::Document& tmpl, const std::string& d, bool layersToo = true);

}  // namespace buildutils
