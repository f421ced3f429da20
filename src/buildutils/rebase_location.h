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

// A code location that sam copies through unbuilt: a prebuilt .zip archive
// of a function or layer. sam resolves it, as the other locations it does
// not build, from the template's own folder, whatever --base-dir says.
bool PrebuiltArchive(const std::string& location);

// Whether a function's code comes from a code location (no image, no
// inline code, its own or Globals.Function's); globalFunction may be null.
bool CodeLocationFunction(const yaml::MapRef& properties, const yaml::MapRef& globalFunction);

// How a template copy's relative locations are rebased, by where sam
// resolves them from. An unset function leaves those locations as they are.
struct SamLocationRebase {
  // The locations sam resolves from the template's own folder: the
  // TemplateFolderLocations, include locations and, with unbuiltCode, the
  // content of layers without a build method and prebuilt archives
  // (Globals.Function's included).
  std::function<std::string(const std::string&)> fromFolder;
  bool unbuiltCode = true;
  // The code sam builds, which it takes from its base directory: functions'
  // code (Globals.Function's included) and built layers' content. A
  // function that names no code, here or in Globals.Function, gets
  // fromBase(".") as its CodeUri: sam takes the base directory for it.
  std::function<std::string(const std::string&)> fromBase;
  // fromBase for built layers alone: the top template's functions need no
  // rebasing to resolve from the base directory, its own.
  bool layersOnly = false;
  // Told of a resource that is no map ("Failed to get resource '<id>'") and
  // of a resource with locations whose Properties are no map ("Failed to
  // get '<id>' Properties"), with the cause; it does not return. Unset:
  // they are passed over.
  std::function<void(const std::string& message, const std::string& cause)> fail;
};

// Rebases every location of the template as the rebase says (loops of the
// language extensions are no resources). Returns whether a location
// changed.
bool RebaseSamLocations(const yaml::Document& tmpl, const SamLocationRebase& rebase);

// RebaseSamLocations from the folder only, each location rebased by
// FromWorkCopy(d, ...) for a template copy of project directory d; without
// unbuiltCode, layers' and functions' code stays.
bool RebaseTemplateFolderLocations(const yaml::Document& tmpl, const std::string& d, bool unbuiltCode = true);

}  // namespace buildutils
