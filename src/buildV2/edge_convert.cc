// The conversion before the build: every edge function of the template
// tree becomes a plain function, its token kept in the saved file.
#include <filesystem>
#include <set>
#include <system_error>

#include "buildV2/actions.h"
#include "buildV2/edge_functions.h"
#include "buildV2/work_dir.h"
#include "buildutils/functions.h"
#include "buildutils/template_io.h"
#include "platform/format.h"
#include "yaml/nested.h"
#include "yaml/template.h"

namespace buildV2 {

void convertEdgeFunctions(StageInfo& info) {
  debug(info, "buildV2.edgeFunctions.convertEdgeFunctions");
  // A file of an earlier run would restore functions this run never took.
  const std::string savedFile(savedEdgeFunctionsFile);
  std::error_code ec;
  std::filesystem::remove(savedFile, ec);
  if (ec) edgeError(platform::Sprintf("Failed to remove '%s'", savedFile), ec.message());

  std::string top = info.BuildForLocalInvokeOrStartApi ? info.TemplatePath : joinPath(workDir, info.TemplatePath);
  std::vector<SavedEdgeFunction> saved;
  std::set<std::string> done;
  auto st = yaml::ForEachNestedStack(top, false, [&](const std::string& resourcePath, const std::string& location) {
    if (done.insert(location).second) convertEdgeFunctionsInternal(resourcePath, location, saved, info);
  });
  if (!st.ok()) edgeError("", st.error().message);
  if (!saved.empty()) buildutils::WriteTemplate(saved, savedFile);
}

void convertEdgeFunctionsInternal(const std::string&, const std::string& location,
                                  std::vector<SavedEdgeFunction>& saved, const StageInfo& info) {
  const buildutils::DebugPrinter say = [&info](const std::string& text) { debug(info, text); };
  auto doc = buildutils::LoadTemplate(location);
  if (!doc.ok()) edgeError(platform::Sprintf("Failed to load template '%s'", location), doc.error().message);
  bool changed = false;
  auto failed = buildutils::scanResources(
      *doc, say, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
        if (type != "Custom::CorbelixEdgeFunction") return;
        auto token = buildutils::takeEdgeFunction(id, resource, say);
        if (!token.ok())
          edgeError(platform::Sprintf("Failed to get resource '%s' Properties", id), token.error().message);
        if (*token) saved.push_back({location, id, **token});
        changed = true;
      });
  if (failed && failed->id.empty()) edgeError("Failed to fetch Resources", failed->cause);
  if (failed) edgeError(platform::Sprintf("Cannot get Type for resource '%s'", failed->id), failed->cause);
  if (changed) buildutils::WriteTemplate(*doc, location);
}

}  // namespace buildV2
