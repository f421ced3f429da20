#include "cmd/stack_functions.h"

#include <set>

#include "cmd/function_types.h"
#include "corbelixApi/contents_nested.h"
#include "fatal/fatal.h"
#include "platform/split.h"
#include "utils/serverless_names.h"

namespace cmd {

namespace {

using Contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult;
using ContentsRequest = corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams;

std::string joined(const std::string& path, const std::string& id) { return path.empty() ? id : path + "/" + id; }

struct walker {
  ContentsRequest& request;
  std::vector<std::string> search;
  const StackFunctionVisitor& visit;
  // Physical IDs of the stacks entered: a reply that named a stack above
  // itself would otherwise be walked without end.
  std::set<std::string> entered;

  void samStack(const Contents& contents, const std::string& stackPath, size_t depth) {
    if (!contents.Sam) return;  // a nested stack the reply does not hold
    const auto& sam = *contents.Sam;
    for (const auto& [logicalId, resource] : sam.Stack.Resources) {
      auto physical = sam.Resources.find(logicalId);
      const std::string physicalId = physical == sam.Resources.end() ? "" : physical->second.PhysicalId.S;
      if (corbelixApi::IsNestedStackType(resource.Type)) {
        if (!search.empty() && (depth >= search.size() || search[depth] != logicalId)) continue;
        if (!physicalId.empty() && !entered.insert(physicalId).second) continue;
        auto nested = corbelixApi::FetchNestedStack(request, sam, logicalId);
        if (!nested) {
          fatal::Error("No physical ID for node %s -- skipping\n", logicalId);
          continue;
        }
        samStack(*nested, joined(stackPath, logicalId), depth + 1);
      } else if (isFunctionType(resource.Type)) {
        StackFunction f;
        f.stackPath = stackPath;
        f.logicalId = logicalId;
        f.type = resource.Type;
        f.corbelixName = resource.Metadata.CorbelixName;
        f.physicalId = physicalId;
        f.isEdgeFunction = isEdgeFunctionType(resource.Type);
        visit(contents, f);
      }
    }
  }

  void serverlessService(const Contents& contents) {
    if (!contents.Serverless) return;
    const auto& view = *contents.Serverless;
    for (const auto& entry : view.Stack.Functions) {
      StackFunction f;
      f.corbelixName = entry.first;
      f.logicalId = utils::serverlessCfFunctionName(entry.first);
      auto physical = view.Resources.find(f.logicalId);
      if (physical != view.Resources.end()) f.physicalId = physical->second.PhysicalId.S;
      visit(contents, f);
    }
  }
};

}  // namespace

std::string StackFunction::displayName() const {
  return joined(stackPath, corbelixName.empty() ? logicalId : corbelixName);
}

std::string StackFunction::idPath() const { return joined(stackPath, logicalId); }

void ForEachStackFunction(const Contents& top, ContentsRequest& request, std::string_view searchPath,
                          const StackFunctionVisitor& visit) {
  walker w{request, {}, visit, {}};
  if (!searchPath.empty()) w.search = platform::Split(std::string(searchPath), '/');
  if (top.Format == "serverless") w.serverlessService(top);
  else w.samStack(top, "", 0);
}

std::vector<StackFunction> StackFunctions(const Contents& top, ContentsRequest& request, std::string_view searchPath) {
  std::vector<StackFunction> out;
  ForEachStackFunction(top, request, searchPath, [&](const Contents&, const StackFunction& f) { out.push_back(f); });
  return out;
}

}  // namespace cmd
