// The selection of graph nodes and template resources by table row and by
// the --filter option.
#include <gtest/gtest.h>

#include "cmd/describe.h"

namespace {

using cmd::nodeTypeWithFriendly;
using cmd::stackDescribeArgs;

const std::vector<nodeTypeWithFriendly> kTable = {{"A", "As"}, {"B", "Bs"}, {cmd::kNoneOfTheAbove, "Other"}};

corbelixApi::StackResourceNode node(std::string type, std::string id, std::string name = "") {
  corbelixApi::StackResourceNode n;
  n.Type = std::move(type);
  n.Id = std::move(id);
  n.Name = std::move(name);
  return n;
}

corbelixApi::CloudFormationResource resource(std::string type, std::string name = "") {
  corbelixApi::CloudFormationResource r;
  r.Type = std::move(type);
  r.Metadata.CorbelixName = std::move(name);
  return r;
}

std::string ids(const std::vector<corbelixApi::StackResourceNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) out += n.Id + n.Name + ",";
  return out;
}

std::string ids(const std::map<std::string, corbelixApi::CloudFormationResource>& resources) {
  std::string out;
  for (const auto& [id, r] : resources) out += id + ",";
  return out;
}

void filter(std::string field, std::string value) {
  stackDescribeArgs.filterField = std::move(field);
  stackDescribeArgs.filterValue = std::move(value);
}

TEST(DescribeSelect, GraphNodesByRowAndByFilter) {
  std::vector<corbelixApi::StackResourceNode> nodes = {node("A", "x", "one"), node("C", "y", "two"),
                                                       node("B", "x", "three"), node("D", "z", "two")};
  struct Case {
    const char* field;
    const char* value;
    const char* row;
    const char* want;
  } cases[] = {
      {"", "", "A", "xone,"},
      {"", "", cmd::kNoneOfTheAbove, "ytwo,ztwo,"},
      {"id", "x", "B", "xone,"},  // the first match only, whatever the row
      {"name", "two", "A", "ytwo,ztwo,"},
      {"type", "B", "A", "xthree,"},
      {"type", "b", "A", ""},  // values are case-sensitive
  };
  for (const Case& c : cases) {
    filter(c.field, c.value);
    EXPECT_EQ(ids(cmd::selectNodes(nodes, kTable, c.row)), c.want) << c.field << "=" << c.value;
  }
  filter("", "");
}

TEST(DescribeSelect, TemplateResourcesSkipCustomTypesButEdgeFunctions) {
  std::map<std::string, corbelixApi::CloudFormationResource> resources = {
      {"Fa", resource("A", "fa")},         {"Fc", resource("C")},
      {"Custom", resource("Custom::Anything")}, {"Edge", resource("Custom::CorbelixEdgeFunction", "edge")},
  };
  struct Case {
    const char* field;
    const char* value;
    const char* row;
    const char* want;
  } cases[] = {
      {"", "", "A", "Fa,"},
      {"", "", cmd::kNoneOfTheAbove, "Edge,Fc,"},
      {"", "", "Custom::Anything", ""},
      {"name", "(unnamed)", "A", "Fc,"},
      {"type", "Custom::Anything", "A", ""},
      {"type", "Custom::CorbelixEdgeFunction", "A", "Edge,"},
      {"id", "Fc", "B", "Fc,"},
      {"id", "Custom", "B", ""},
  };
  for (const Case& c : cases) {
    filter(c.field, c.value);
    EXPECT_EQ(ids(cmd::selectSamResources(resources, kTable, c.row)), c.want) << c.field << "=" << c.value;
  }
  filter("", "");
}

}  // namespace
