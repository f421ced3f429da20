#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "buildutils/sam_tool.h"
#include "platform/atomic_file.h"
#include "platform/compact_json.h"
#include "platform/read_file.h"
#include "platform/split.h"
#include "yaml/nested.h"

namespace buildutils {

namespace {

// The text of one template and the templates nested directly in it, by the
// logical ID of the nesting resource.
struct NestedTemplate {
  std::string Stack;
  std::map<std::string, std::shared_ptr<NestedTemplate>> Nested;
};

nlohmann::ordered_json encode(const NestedTemplate& t) {
  nlohmann::ordered_json j;
  j["stack"] = t.Stack;
  if (!t.Nested.empty()) {
    nlohmann::ordered_json nested = nlohmann::ordered_json::object();
    for (const auto& [id, child] : t.Nested) nested[id] = encode(*child);
    j["nested"] = std::move(nested);
  }
  return j;
}

}  // namespace

void writeDeploymentInfo(const std::string& topTemplatePath, const std::string& outputPath,
                         const std::string& treeTemplatePath, const StepFailure& fail, bool readFailureNamesPath) {
  NestedTemplate root;
  const std::string tree = treeTemplatePath.empty() ? topTemplatePath : treeTemplatePath;
  platform::Status walked =
      yaml::ForEachNestedStack(tree, true, [&](const std::string& resourcePath, const std::string& templatePath) {
        std::vector<std::string> parts = platform::Split(resourcePath, '/');
        if (parts.size() < 2)
          failStep(fail, platform::Sprintf("Unexpected resource path '%s'", resourcePath), std::nullopt);
        const std::string& source = parts[1].empty() ? topTemplatePath : templatePath;
        platform::Result<std::string> text = platform::ReadRegularFile(source);
        if (!text.ok())
          failStep(fail,
                   readFailureNamesPath ? platform::Sprintf("Failed to open template (%s)", source)
                                        : std::string("Failed to open template"),
                   text.error().message);
        if (parts[1].empty()) {
          root.Stack = *text;
          return;
        }
        // Parents come first, so every part but the last exists already.
        NestedTemplate* current = &root;
        for (size_t i = 1; i < parts.size(); ++i) {
          std::shared_ptr<NestedTemplate>& next = current->Nested[parts[i]];
          if (!next) {
            next = std::make_shared<NestedTemplate>();
            next->Stack = *text;
          }
          current = next.get();
        }
      });
  if (!walked.ok()) failStep(fail, "", walked.error().message);

  platform::Result<std::string> text = platform::CompactJson(encode(root));
  if (!text) failStep(fail, platform::Sprintf("Failed to create updated template (%s)", outputPath), text.error().message);
  platform::Status written = platform::WriteFileAtomic(outputPath, *text + "\n", 0644);
  if (!written.ok())
    failStep(fail, platform::Sprintf("Failed to create updated template (%s)", outputPath), written.error().message);
}

}  // namespace buildutils
