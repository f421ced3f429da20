// Loading and writing template documents.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "yaml/document.h"
#include "yamlcore/node.h"
#include "yamlcore/yaml.h"

namespace yaml {

// Reads a YAML or JSON template: short-form intrinsic tags in their long
// form, dates as text, the top and the maps reached from it string-keyed.
// Errors: "Failed to load template: %v\n", "Failed to process template
// intrinsics: %v", "Failed to unmarshal template yaml: %v", and for a
// "!GetAtt" scalar without a dot "Invalid !GetAtt: can't split %s on dot\n"
// with the code kInvalidShortForm.
platform::Result<Document> LoadTemplate(const std::string& filepath);

// The code of a short form that cannot be expanded.
inline constexpr const char* kInvalidShortForm = "yaml.InvalidShortForm";

// Writes data as JSON when filepath ends in ".json", else as YAML (indent 2).
// The text is rendered first and replaces the file in one rename, so a
// failure leaves the old file as it was. Errors: "Failed to marshal json
// data: %s\n", "Failed to create json file at '%s': %s\n" and the same for
// yaml.
platform::Status WriteTemplate(const Document& data, const std::string& filepath);

// Records (and lists of them) are written by their YAML keys in field order.
platform::Status writeTemplate(const std::string& filepath,
                               const std::function<platform::Status(yamlcore::Encoder&)>& encode);
template <typename T>
platform::Status WriteTemplate(const T& data, const std::string& filepath) {
  return writeTemplate(filepath, [&data](yamlcore::Encoder& e) { return e.Encode(data); });
}

// A small key-value file (JSON for ".json", else YAML) as a string-keyed
// map. Errors: "Failed to load file: %s\n", "Failed to unmarshal '%s' as
// json: %s\n" (or yaml), "Failed to unmarshal file '%s' as map[string]\n".
platform::Result<MapRef> LoadFile(const std::string& filepath);

// The text as one YAML scalar, without the document's line end (a block's
// later lines start at the left margin).
platform::Result<std::string> QuotedString(std::string_view input);

// ---- Internals, exposed for tests -----------------------------------------------

struct cfShortcut {
  std::string_view tag;
  std::string_view expanded;
  uint32_t kind;  // yamlcore::Kind, 0 for any
  std::shared_ptr<yamlcore::Node> (*override)(const cfShortcut& shortcut, const std::shared_ptr<yamlcore::Node>& node);
};

extern const std::array<cfShortcut, 18> cfShortcuts;

platform::Result<std::string> expandIntrinsics(std::string_view data);
// These raise invalidShortForm for a short form they cannot expand.
struct invalidShortForm {
  std::string message;
};
std::shared_ptr<yamlcore::Node> searchAndExpand(const std::shared_ptr<yamlcore::Node>& node);
std::shared_ptr<yamlcore::Node> maybeExpandNode(const std::shared_ptr<yamlcore::Node>& node);
std::shared_ptr<yamlcore::Node> expandGetAtt(const cfShortcut& shortcut, const std::shared_ptr<yamlcore::Node>& node);
Document massage(const Document& data);

}  // namespace yaml
