// corbelix list: a table of the organisation's stacks in the columns the
// user chooses; the deployment columns cost one request per stack.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/option_hooks.h"
#include "cmd/root.h"
#include "config/params.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/stacks.h"
#include "gridolan/gridolan.h"
#include "platform/format.h"
#include "platform/split.h"

namespace cmd {

namespace {

struct StackListArgs {
  bool deployedOnly = false;
  std::vector<std::string> columns;
  // A chosen column needs each stack's latest deployment.
  bool needDeploymentInfo = false;
};

struct stackListColumn {
  bool requiresDeploymentInfo = false;
  const char* header = "";
};

Command listCmd;

const std::map<std::string, stackListColumn>& stackListColumns() {
  static const std::map<std::string, stackListColumn> columns = {
      {"stackName", {false, "Stack_Name"}},
      {"stackId", {false, "Stack_ID"}},
      {"gitRepo", {false, "Git_Repo"}},
      {"tags", {false, "Tags"}},
      {"templatePath", {false, "Template_Path"}},
      {"latestDeployedEnvironment", {false, "Latest_Deployed_Environment"}},
      {"latestDeployedStatus", {true, "Latest_Deployed_Status"}},
      {"latestDeployedChangeSet", {true, "Latest_Deployed_Changeset"}},
  };
  return columns;
}

const std::vector<std::string> defaultColumns = {"stackName", "tags", "gitRepo", "templatePath"};

platform::Result<StackListArgs> listArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Error{"no positional arguments are accepted", ""};
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  StackListArgs stackListArgs;
  std::string columns = p.GetString("columns");
  if (columns.empty()) {
    stackListArgs.columns = defaultColumns;
  } else {
    for (const std::string& name : platform::Split(columns, ',')) {
      auto column = stackListColumns().find(name);
      if (column == stackListColumns().end())
        return platform::Error{platform::Sprintf("'%s' is not a supported column name.", name), ""};
      stackListArgs.columns.push_back(name);
      if (column->second.requiresDeploymentInfo) stackListArgs.needDeploymentInfo = true;
    }
  }
  stackListArgs.deployedOnly = p.GetBool("deployed-only");
  return stackListArgs;
}

std::vector<std::string> stackListHeader(const StackListArgs& stackListArgs) {
  std::vector<std::string> header;
  for (const std::string& c : stackListArgs.columns) header.push_back(stackListColumns().at(c).header);
  return header;
}

std::string formatStackInfoTags(const corbelixApi::StackInfo& stack) {
  if (stack.Tags.empty()) return "-";
  std::string text;
  for (const auto& [key, value] : stack.Tags)
    text += platform::Sprintf("[%s: %s]", key, value.is_string() ? value.get<std::string>() : value.dump());
  return text;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

std::vector<std::string> stackListRow(const StackListArgs& stackListArgs, const corbelixApi::StackInfo& stack) {
  std::optional<corbelixApi::Deployment> latest;
  if (stackListArgs.needDeploymentInfo && !stack.LatestDeployedEnvironment.empty()) {
    auto reply = corbelixApi::StacksEnvironmentsDeploymentsGet(
        {stack.OrgID, stack.StackName, stack.LatestDeployedEnvironment, ""});
    if (!reply.Deployments.empty()) latest = reply.Deployments.front();
  }
  std::vector<std::string> cells;
  for (const std::string& c : stackListArgs.columns) {
    if (c == "stackName") cells.push_back(stack.StackName);
    else if (c == "stackId") cells.push_back(std::to_string(stack.StackID));
    else if (c == "gitRepo") cells.push_back(stack.RemoteLink);
    else if (c == "tags") cells.push_back(formatStackInfoTags(stack));
    else if (c == "templatePath") cells.push_back(stack.TemplatePath);
    else if (c == "latestDeployedEnvironment") cells.push_back(orDash(stack.LatestDeployedEnvironment));
    else if (c == "latestDeployedStatus") cells.push_back(orDash(latest ? latest->Status : ""));
    else if (c == "latestDeployedChangeSet") cells.push_back(orDash(latest ? latest->ChangeSet : ""));
  }
  return cells;
}

void stackList(StackListArgs& stackListArgs) {
  std::vector<corbelixApi::StackInfo> stacks = corbelixApi::StacksGet();
  gridolan::Table table = gridolan::NewWriter(stdout);
  table.SetHeader(stackListHeader(stackListArgs));
  for (const auto& stack : stacks) {
    if (stackListArgs.deployedOnly && stack.LatestDeployedEnvironment.empty()) continue;
    table.Append(stackListRow(stackListArgs, stack));
  }
  table.Render();
}

Registration listRegistration("list", [] {
  listCmd.Use = "list";
  listCmd.Short = "List Corbelix stacks";
  listCmd.Long = "List stacks in your organization's Corbelix account";
  auto& f = listCmd.Flags();
  f.Bool("deployed-only", "", false, "Only show successfully deployed stacks");
  f.String("columns", "c", "",
           "Columns to include in the stack list table\n\n\t\tFormat: --columns=stackName,stackId,(etc.)\n\t\t"
           "Allowed columns: stackName, stackId, gitRepo, tags, templatePath, latestDeployedEnvironment, "
           "latestDeployedStatus, latestDeployedChangeSet\n\t\t");
  SetOptionHooks<StackListArgs>(listCmd, listArguments, stackList);
  RootCmd.AddCommand(&listCmd);
});

}  // namespace

}  // namespace cmd
