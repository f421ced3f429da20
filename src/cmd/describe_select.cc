// The options record of describe and the selection of what a filter or a
// table row names.
#include <string>

#include "cmd/describe.h"

namespace cmd {

StackDescribeArgs stackDescribeArgs;

namespace {

// The type equals the row's type, or, on the last row, none of the others.
bool inRow(const std::string& type, const std::vector<nodeTypeWithFriendly>& table, const std::string& rowType) {
  if (rowType != kNoneOfTheAbove) return type == rowType;
  for (size_t i = 0; i + 1 < table.size(); ++i)
    if (table[i].nodeType == type) return false;
  return true;
}

}  // namespace

std::vector<corbelixApi::StackResourceNode> selectNodes(const std::vector<corbelixApi::StackResourceNode>& stackNodes,
                                                        const std::vector<nodeTypeWithFriendly>& resourcesOrder,
                                                        const std::string& resourceType) {
  const std::string& field = stackDescribeArgs.filterField;
  const std::string& value = stackDescribeArgs.filterValue;
  std::vector<corbelixApi::StackResourceNode> out;
  for (const corbelixApi::StackResourceNode& node : stackNodes) {
    if (field.empty()) {
      if (inRow(node.Type, resourcesOrder, resourceType)) out.push_back(node);
    } else if (field == "id") {
      if (node.Id == value) {
        out.push_back(node);
        break;
      }
    } else if (field == "name") {
      if (node.Name == value) out.push_back(node);
    } else if (field == "type") {
      if (node.Type == value) out.push_back(node);
    }
  }
  return out;
}

std::map<std::string, corbelixApi::CloudFormationResource> selectSamResources(
    const std::map<std::string, corbelixApi::CloudFormationResource>& stackNodes,
    const std::vector<nodeTypeWithFriendly>& resourcesOrder, const std::string& resourceType) {
  const std::string& field = stackDescribeArgs.filterField;
  const std::string& value = stackDescribeArgs.filterValue;
  std::map<std::string, corbelixApi::CloudFormationResource> out;
  for (const auto& [id, resource] : stackNodes) {
    if (resource.Type.rfind("Custom::", 0) == 0 && resource.Type != "Custom::CorbelixEdgeFunction") continue;
    bool selected = false;
    if (field.empty()) {
      selected = inRow(resource.Type, resourcesOrder, resourceType);
    } else if (field == "id") {
      if (id == value) {
        out.emplace(id, resource);
        break;
      }
    } else if (field == "name") {
      const std::string& name = resource.Metadata.CorbelixName;
      selected = (name.empty() ? std::string("(unnamed)") : name) == value;
    } else if (field == "type") {
      selected = resource.Type == value;
    }
    if (selected) out.emplace(id, resource);
  }
  return out;
}

}  // namespace cmd
