// corbelix logs: the CloudWatch Logs events of a deployed stack's functions,
// once or continually; in pluck mode (pluck-event) the input event logged
// after a function's last START line.
#include "cmd/logs.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudwatch_logs.h"
#include "cmd/aws_account.h"
#include "cmd/command.h"
#include "cmd/stack_functions.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/contents.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/request.h"
#include "fatal/colour.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/times.h"
#include "utils/serverless_names.h"

namespace cmd {

LogsArgs logsArgs;

namespace {

Command logsCmd;

struct logGroupInfo {
  std::string logFunctionName;
  std::string logFunctionArn;
  std::string logGroupName;
  int64_t lastEventTime = 0;
  bool errorPrinted = false;
  bool isEdgeFunction = false;
};

std::string lastSegment(const std::string& path) {
  size_t at = path.rfind('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string linesOf(std::string message) {
  std::replace(message.begin(), message.end(), '\r', '\n');
  return message;
}

bool containsNoCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

int64_t nowMinus(int64_t nanoseconds) {
  int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::CurrentClock().Now().time_since_epoch()).count();
  return (now - nanoseconds) / 1000000000 * 1000;
}

std::string lambdaArn(const std::string& region, const std::string& account, const std::string& name) {
  return platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", region, account, name);
}

// ---- group selection ------------------------------------------------------

// The SAM and Serverless Framework functions: a function ID or name picks
// by its last segment (the Serverless Framework's by the logical ID the
// framework gives the name), and the nested stacks on its path are entered.
std::vector<logGroupInfo> findStackGroupInfos(
    const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
    corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& request) {
  const bool serverless = contents.Format == "serverless";
  const std::string& searchPath = !logsArgs.functionName.empty() ? logsArgs.functionName : logsArgs.functionId;
  std::string wantedId, wantedName;
  if (serverless) {
    const std::string& wanted = !logsArgs.functionId.empty() ? logsArgs.functionId : logsArgs.functionName;
    if (!wanted.empty()) wantedId = utils::serverlessCfFunctionName(wanted);
  } else {
    if (!logsArgs.functionId.empty()) wantedId = lastSegment(logsArgs.functionId);
    if (!logsArgs.functionName.empty()) wantedName = lastSegment(logsArgs.functionName);
  }
  std::vector<logGroupInfo> groups;
  ForEachStackFunction(contents, request, serverless ? "" : searchPath,
                       [&](const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult&, const StackFunction& f) {
                         if (!wantedId.empty() && f.logicalId != wantedId) return;
                         if (!logsArgs.functionName.empty() && !serverless && f.corbelixName != wantedName) return;
                         if (f.physicalId.empty()) {
                           fatal::Error("No physical ID for resource %s\n", f.logicalId);
                           return;
                         }
                         logGroupInfo g;
                         g.logFunctionArn = lambdaArn(f.isEdgeFunction ? "us-east-1" : contents.Region,
                                                      contents.AwsAccountId, f.physicalId);
                         g.logFunctionName = f.displayName();
                         g.logGroupName = "/aws/lambda/" + f.physicalId;
                         g.isEdgeFunction = f.isEdgeFunction;
                         groups.push_back(g);
                       });
  return groups;
}

std::vector<logGroupInfo> findGraphGroupInfos(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  std::vector<corbelixApi::StackResourceNode> none;
  const auto& nodes = contents.Corbelix ? contents.Corbelix->Stack.Nodes : none;
  auto groupOf = [](const corbelixApi::StackResourceNode& n, const std::string& name) {
    logGroupInfo g;
    g.logFunctionName = name;
    g.logFunctionArn = n.DeploymentInfo.Arn;
    g.logGroupName = "/aws/lambda/" + n.DeploymentInfo.FunctionAwsName;
    return g;
  };
  const std::string& byName = logsArgs.functionName;
  const std::string& byId = logsArgs.functionId;
  if (!byName.empty() || !byId.empty()) {
    for (const auto& n : nodes) {
      std::string name;
      if (!byName.empty() && n.Name == byName) name = n.Name;
      else if (!byId.empty() && n.Id == byId) name = n.Name.empty() ? n.Id : n.Name;
      else continue;
      if (n.DeploymentInfo.FunctionAwsName.empty()) break;
      return {groupOf(n, name)};
    }
    fatal::Fail("Cannot locate function");
  }
  std::vector<logGroupInfo> groups;
  for (const auto& n : nodes)
    if (n.Type == "function") groups.push_back(groupOf(n, n.Name.empty() ? n.Id : n.Name));
  if (groups.empty()) fatal::Fail("Stack has no functions.\n");
  return groups;
}

std::vector<logGroupInfo> findGroupInfo() {
  std::string orgID = corbelixApi::GetOrgID();
  auto deployments =
      corbelixApi::StacksEnvironmentsDeploymentsGet({orgID, logsArgs.stackName, logsArgs.envName, ""});
  if (deployments.Deployments.empty()) {
    colorOutput(yellowText.Wrap("Logs are not available until the stack has been deployed"));
    fatal::Exit(1);
  }
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams request;
  request.OrgID = orgID;
  request.StackName = logsArgs.stackName;
  request.EnvironmentName = logsArgs.envName;
  request.DeploymentId = deployments.Deployments.front().ID;
  auto contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(request).first;
  if (contents.Format == "SAM" || contents.Format == "serverless") return findStackGroupInfos(contents, request);
  return findGraphGroupInfos(contents);
}

// ---- reading --------------------------------------------------------------

// The newest START line of a group and the event logged right after it,
// over every page of the window: the pages come oldest first, so the
// invocation wanted may be on any of them.
struct pluckTracker {
  bool anyEvent = false;
  bool started = false;
  std::optional<std::string> afterStart;

  void add(const std::vector<aws::FilteredLogEvent>& events) {
    for (const auto& e : events) {
      anyEvent = true;
      if (e.message.rfind("START RequestId", 0) == 0) {
        started = true;
        afterStart.reset();
      } else if (started && !afterStart) {
        afterStart = e.message;
      }
    }
  }
};

[[noreturn]] void pluckEvent(const pluckTracker& t) {
  if (!t.started) {
    std::fputs(platform::Sprintf("No likely events found since %s\n",
                                 utils::FormatLocalTime(logsArgs.startTime, utils::LocalLayout::DateTimeZone))
                   .c_str(),
               stderr);
    fatal::Exit(0);
  }
  if (!t.afterStart) {
    std::fputs("No event found; START is the last logged event.\n", stderr);
    fatal::Exit(0);
  }
  const std::string& message = *t.afterStart;
  size_t brace = message.find('{');
  if (brace == std::string::npos) {
    std::fputs("No event found; event after START has no curly brace\n", stderr);
    fatal::Exit(0);
  }
  std::string event = linesOf(message.substr(brace)) + "\n";
  std::fwrite(event.data(), 1, event.size(), stdout);
  fatal::Exit(0);
}

void appendEvent(std::string& page, const aws::FilteredLogEvent& event) {
  std::string message = linesOf(event.message);
  if (message.empty() || message.back() != '\n') message += '\n';
  page += platform::Sprintf("%s %s", cyanText.Wrap(utils::FormatLocalTime(event.timestamp.value_or(0))), message);
}

void sleepSeconds(int64_t seconds) { platform::CurrentClock().Sleep(std::chrono::seconds(seconds)); }

void readLogs(std::vector<logGroupInfo>& groups, aws::CloudWatchLogs& regional, aws::CloudWatchLogs& usEast1) {
  const int64_t endTime = logsArgs.endTime != 0 ? logsArgs.endTime : std::numeric_limits<int64_t>::max();
  int64_t sleepTime = 1;
  std::string lastArn;
  for (;;) {
    for (logGroupInfo& g : groups) {
      const int64_t start = g.lastEventTime != 0 ? g.lastEventTime + 1 : logsArgs.startTime;
      aws::CloudWatchLogs& client = g.isEdgeFunction ? usEast1 : regional;
      std::string token;
      pluckTracker plucked;
      for (;;) {
        aws::FilterLogEventsInput input;
        input.logGroupName = g.logGroupName;
        input.startTime = start;
        input.endTime = endTime;
        input.interleaved = true;
        input.nextToken = token;
        auto page = client.FilterLogEvents(input);
        if (!page) {
          const platform::Error& e = page.error();
          if (e.message.find("ResourceNotFoundException") != std::string::npos) {
            if (!g.errorPrinted) {
              g.errorPrinted = true;
              colorOutput(yellowText.Wrap("No logs for function %s\n"), g.logFunctionName);
            }
            break;
          }
          if (e.code == "ThrottlingException") {
            sleepTime *= 2;
            sleepSeconds(sleepTime);
            continue;
          }
          if (e.code == "RequestError" && logsArgs.stream && containsNoCase(e.message, "connection reset by peer")) {
            colorOutput(yellowText.Wrap("Error: Connection reset by peer; retrying...\n"));
            sleepSeconds(sleepTime);
            continue;
          }
          fatal::Fail("\n\nError: Failed to get logs: %s\n", e.message);
        }
        if (!page->events.empty()) {
          // A page goes out in one write: a pipe sees it whole, a terminal
          // sees it as soon as it came.
          std::string text;
          if (g.logFunctionArn != lastArn) {
            lastArn = g.logFunctionArn;
            if (!logsArgs.quiet) text = platform::Sprintf("\n--> %s\n", greenText.Wrap(lastArn));
          }
          if (logsArgs.pluck) {
            if (!plucked.anyEvent) fatal::WriteText(fatal::ColourStdout(), text);
            plucked.add(page->events);
            if (page->nextToken.empty()) pluckEvent(plucked);
            token = page->nextToken;
            continue;
          }
          for (const auto& event : page->events) {
            g.lastEventTime = event.timestamp.value_or(0);
            appendEvent(text, event);
          }
          fatal::WriteText(fatal::ColourStdout(), text);
        } else if (page->nextToken.empty() && plucked.anyEvent) {
          pluckEvent(plucked);
        } else if (page->nextToken.empty() && !g.errorPrinted) {
          g.errorPrinted = true;
          colorOutput(yellowText.Wrap("No logs for function %s since %s\n"), g.logFunctionName,
                      utils::FormatLocalTime(start));
        }
        if (page->nextToken.empty()) break;
        token = page->nextToken;
      }
    }
    if (!logsArgs.stream) return;
    sleepSeconds(sleepTime);
  }
}

// ---- the command ----------------------------------------------------------

platform::Status logsArguments(Command& c, const Args& args) {
  if (auto st = readLogsTarget(c, args); !st.ok()) return st;
  auto& p = config::ParamConfig();
  logsArgs.stream = p.GetBool("stream");

  std::string startTime = p.GetString("start-time");
  std::string endTime = p.GetString("end-time");
  if (!startTime.empty()) logsArgs.startTime = parseTime(startTime, true);
  if (!endTime.empty()) logsArgs.endTime = parseTime(endTime, false);
  if (c.Flags().Changed("since")) {
    if (!startTime.empty()) return config::DisallowedParameter("since", "start-time");
    if (!endTime.empty()) return config::DisallowedParameter("since", "end-time");
  }
  if (startTime.empty() && endTime.empty()) {
    auto start = sinceStart(p.GetString("since"));
    if (!start.ok()) return platform::Status::Fail(start.error().message);
    logsArgs.startTime = *start;
  }
  return {};
}

Registration logsRegistration("logs", [] {
  logsCmd.Use = "logs --stack-name=<name> --env-name=<name>";
  logsCmd.Short = "View function logs";
  logsCmd.Long =
      "Display logged events for all deployed functions.  If a function is specified\n"
      "by name or by ID, logs are displayed for that function only.";
  logsCmd.Example =
      "\n"
      "# Show the AWS CloudWatch logs of a function deployed in the \"production\" environment,\n"
      "# with AWS credentials from your \"production\" profile\n"
      "\n"
      "corbelix logs -n my-stack -e production --aws-profile production --function-id Function2";
  auto& f = logsCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("function-name", "", "", "Display the log for a particular function by name");
  f.String("function-id", "f", "", "Display the log for a particular function by ID");
  f.Bool("stream", "", false, "Wait for new messages to become available");
  f.String("since", "", "5m", "Get logs from <time> ago, where <time> is 20m, 24h, etc.");
  f.String("start-time", "", "",
           "Include messages logged after the given RFC3339 time (ex: 2019-06-01T18:00:00Z or "
           "2019-06-01T13:00:00-07:00)");
  f.String("end-time", "", "", "Include messages logged before the given RFC3339 time");
  addAwsAccessFlags(logsCmd);
  logsCmd.ArgumentHook = logsArguments;
  logsCmd.RunHook = [](Command&, const Args&) { logs(); };
  RootCmd.AddCommand(&logsCmd);
});

}  // namespace

void logs() {
  std::string orgID = corbelixApi::GetOrgID();
  auto environment = corbelixApi::GetEnvironment(logsArgs.envName, orgID);
  if (!environment)
    fatal::Fail("Failed to get region for environment %s:\n%s\n", logsArgs.envName, environment.error().message);

  if (!logsArgs.quiet) std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  if (!logsArgs.quiet) std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, environment->Region);
  aws::Session usEast1 = session->WithRegion("us-east-1");

  auto [accountID, alias] = getAWSAccountInfo(*session);
  requireEnvironmentAccount(environment->AccountID, accountID);

  std::shared_ptr<aws::CloudWatchLogs> regional = utils::getCloudwatchlogs(*session);
  std::shared_ptr<aws::CloudWatchLogs> edge = utils::getCloudwatchlogs(usEast1);

  if (!logsArgs.quiet) {
    colorOutput("\tAlias:      %s\n", greenText.Wrap(alias));
    colorOutput("\tAccount ID: %s\n", greenText.Wrap(accountID));
    colorOutput("\tRegion:     %s\n", greenText.Wrap(environment->Region));
  }

  std::vector<logGroupInfo> groups = findGroupInfo();
  if (groups.empty()) {
    if (!logsArgs.functionName.empty()) fatal::Fail("Function '%s' not found\n", logsArgs.functionName);
    if (!logsArgs.functionId.empty()) fatal::Fail("Function with ID '%s' not found\n", logsArgs.functionId);
    fatal::Fail("Stack contains no functions\n");
  }
  readLogs(groups, *regional, *edge);
}

platform::Status readLogsTarget(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  logsArgs = LogsArgs{};
  logsArgs.stackName = p.GetString("stack-name");
  if (logsArgs.stackName.empty()) return config::RequiredParameter("stack-name");
  logsArgs.envName = p.GetString("env-name");
  if (logsArgs.envName.empty()) return config::RequiredParameter("env-name");
  logsArgs.functionName = p.GetString("function-name");
  logsArgs.functionId = p.GetString("function-id");
  return {};
}

platform::Result<int64_t> sinceStart(const std::string& since) {
  auto d = utils::ParseDuration("-" + since);
  if (!d) return platform::Error{platform::Sprintf("Cannot parse \"%s\"; use duration like 10m, 24h", since)};
  return nowMinus(-*d);
}

}  // namespace cmd
