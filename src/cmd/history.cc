// corbelix history: a table of the deployments of a stack, of an
// environment, or of a stack in an environment, newest first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/logs.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "gridolan/gridolan.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/split.h"
#include "utils/times.h"

namespace cmd {

namespace {

struct HistoryArgs {
  std::string stackName;
  std::string envName;
  std::vector<std::string> columns;
  int64_t startTime = 0;
  int64_t endTime = std::numeric_limits<int64_t>::max();
};

HistoryArgs historyArgs;
Command historyCmd;

const std::vector<std::string> historyValidColumns = {"stackName", "envName",   "changeSet", "message",
                                                      "status",    "timestamp", "version",   "codeBuildId"};
const std::vector<std::string> historyDefaultColumns = {"stackName", "envName",   "message",
                                                        "status",    "timestamp", "version"};

struct stackEnvDeployment {
  std::string stackName;
  std::string envName;
  corbelixApi::Deployment deployment;
  int64_t finished = 0;  // the deployment's time stamp, Unix milliseconds
};

platform::Status historyArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  historyArgs = HistoryArgs{};
  historyArgs.stackName = p.GetString("stack-name");
  historyArgs.envName = p.GetString("env-name");
  if (historyArgs.stackName.empty() && historyArgs.envName.empty())
    return platform::Status::Fail("Either a stack name or an environment name must be given");

  std::string columns = p.GetString("columns");
  if (columns.empty()) {
    historyArgs.columns = historyDefaultColumns;
  } else {
    for (const std::string& name : platform::Split(columns, ',')) {
      if (std::find(historyValidColumns.begin(), historyValidColumns.end(), name) == historyValidColumns.end())
        return platform::Status::Fail(platform::Sprintf("'%s' is not a supported column name", name));
      historyArgs.columns.push_back(name);
    }
  }

  std::string startTime = p.GetString("start-time");
  std::string endTime = p.GetString("end-time");
  std::string since = p.GetString("since");
  if (!since.empty()) {
    if (!startTime.empty()) return config::DisallowedParameter("since", "start-time");
    if (!endTime.empty()) return config::DisallowedParameter("since", "end-time");
    auto d = utils::ParseDuration("-" + since);
    if (!d) return platform::Status::Fail(platform::Sprintf("Cannot parse \"%s\"; use duration like 10m, 24h", since));
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   platform::CurrentClock().Now().time_since_epoch())
                   .count();
    historyArgs.startTime = (now + *d) / 1000000000 * 1000;
  }
  if (!startTime.empty()) historyArgs.startTime = parseTime(startTime, true);
  if (!endTime.empty()) historyArgs.endTime = parseTime(endTime, false);
  return {};
}

std::vector<stackEnvDeployment> getDeployments(const std::string& orgID, const std::string& stackName,
                                               const std::string& envName) {
  std::vector<std::string> stackNames, envNames;
  if (!stackName.empty()) stackNames.push_back(stackName);
  if (!envName.empty()) envNames.push_back(envName);
  if (envName.empty())
    for (const auto& e : corbelixApi::StacksDeploymentsByEnvironmentGet({orgID, stackName})) envNames.push_back(e.Name);
  if (stackName.empty())
    for (const auto& s : corbelixApi::EnvironmentsDeploymentsGet({envName, orgID})) stackNames.push_back(s.Name);

  std::vector<stackEnvDeployment> rows;
  for (const std::string& stack : stackNames) {
    for (const std::string& env : envNames) {
      auto result = corbelixApi::StacksEnvironmentsDeploymentsGet({orgID, stack, env, ""});
      for (const auto& d : result.Deployments) {
        int64_t at = parseTime(d.Timestamp, true);
        if (historyArgs.startTime <= at && at < historyArgs.endTime) rows.push_back({stack, env, d, at});
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const stackEnvDeployment& a, const stackEnvDeployment& b) { return a.finished > b.finished; });
  return rows;
}

std::vector<std::string> historyHeader() {
  static const std::map<std::string, std::string> keys = {
      {"stackName", "stack_name"}, {"envName", "environment_name"}, {"changeSet", "change_set"},
      {"message", "message"},      {"status", "status"},            {"timestamp", "finished_time"},
      {"version", "version"},      {"codeBuildId", "codebuild_id"}};
  std::vector<std::string> header;
  for (const std::string& c : historyArgs.columns) header.push_back(keys.at(c));
  return header;
}

std::vector<std::string> historyRow(const stackEnvDeployment& row) {
  std::vector<std::string> cells;
  const corbelixApi::Deployment& d = row.deployment;
  for (const std::string& c : historyArgs.columns) {
    if (c == "stackName") cells.push_back(row.stackName);
    else if (c == "envName") cells.push_back(row.envName);
    else if (c == "changeSet") cells.push_back(d.ChangeSet);
    else if (c == "message") cells.push_back(d.Message);
    else if (c == "status") cells.push_back(d.Status);
    else if (c == "timestamp") cells.push_back(d.Timestamp);
    else if (c == "version") cells.push_back(d.Version.empty() ? "-" : d.Version);
    else if (c == "codeBuildId") cells.push_back(d.Codebuild.ID);
  }
  return cells;
}

void history() {
  std::string orgID = corbelixApi::GetOrgID();
  auto rows = getDeployments(orgID, historyArgs.stackName, historyArgs.envName);
  if (rows.empty()) {
    colorOutput(yellowText.Wrap("The stack or environment has no deployments\n"));
    fatal::Exit(1);
  }
  gridolan::Table table = gridolan::NewWriter(stdout);
  table.SetHeader(historyHeader());
  for (const auto& row : rows) table.Append(historyRow(row));
  table.Render();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Registration historyRegistration("history", [] {
  historyCmd.Use = "history --stack-name=<stack> --env-name=<env>";
  historyCmd.Short = "Get the deployment history of a stack in an environment";
  historyCmd.Long = "Print a history of deployments for a stack, and environment, or a stack in an environment";
  historyCmd.Example =
      "# Show the deployment history of the stack my-stack in the environment production for August 2019\n"
      "corbelix history -n my-stack -e production --start-time 2019-08-01T00:00:00+00:00 --end-time "
      "2019-08-31T00:00:00+00:00";
  auto& f = historyCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("since", "", "", "Include deployments that finished since <time> ago, where <time> is 20m, 24h, etc.");
  f.String("start-time", "", "",
           "Include deployments that finished after the given RFC3339 time (ex: 2019-06-01T18:00:00Z or "
           "2019-06-01T13:00:00-07:00)");
  f.String("end-time", "", "", "Include deployments that finished before the given RFC3339 time");
  f.String("columns", "c", "",
           "Columns to include in the deployment history table\n\n\t\tFormat: --colummns=stackName,envName,(etc.)\n\t\t"
           "Allowed columns: " +
               joined(historyValidColumns));
  historyCmd.ArgumentHook = historyArguments;
  historyCmd.RunHook = [](Command&, const Args&) { history(); };
  RootCmd.AddCommand(&historyCmd);
});

}  // namespace

}  // namespace cmd
