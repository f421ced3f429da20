// corbelix metrics: for each deployed function of a stack, the sums of its
// Lambda invocations, errors and throttles and its average duration over a
// recent window, once or in repeated cycles.
#include "cmd/metrics.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/cloudwatch.h"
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
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/split.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/times.h"

namespace cmd {

MetricsArgs metricsArgs;

namespace {

using Contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult;
using ContentsRequest = corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams;
using TimePoint = std::chrono::system_clock::time_point;

Command metricsCmd;

struct functionStatistics {
  double Errors = 0;
  double Invocations = 0;
  double DurationMs = 0;
  double Throttles = 0;
};

// ---- the window and the statistics ----------------------------------------

struct window {
  TimePoint start;
  TimePoint end;
  int64_t span = 0;  // nanoseconds
};

window calculateStartEndTime() {
  const std::string& timespan = metricsArgs.timespan;
  auto span = utils::ParseDuration(timespan);
  if (!span) fatal::Fail("Failed to parse timespan '%s'; use '1h', '35m', etc.\n", timespan);
  auto back = utils::ParseDuration("-" + timespan);
  if (!back) fatal::Fail("Failed to parse duration %s: %s\n", "-" + timespan, back.error().message);
  TimePoint now = platform::CurrentClock().Now();
  window w;
  w.end = now - std::chrono::minutes(1);
  w.start = now + std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(*back)) -
            std::chrono::minutes(1);
  w.span = *span;
  return w;
}

platform::Result<functionStatistics> getFunctionStatistics(aws::CloudWatch& cw, const std::string& functionName,
                                                           TimePoint start, TimePoint end, int64_t period) {
  struct metric {
    const char* name;
    const char* unit;
    double functionStatistics::*field;
  };
  static const metric metrics[] = {{"Invocations", "Count", &functionStatistics::Invocations},
                                   {"Errors", "Count", &functionStatistics::Errors},
                                   {"Duration", "Milliseconds", &functionStatistics::DurationMs},
                                   {"Throttles", "Count", &functionStatistics::Throttles}};
  functionStatistics stats;
  for (const metric& m : metrics) {
    aws::GetMetricStatisticsInput in;
    in.Namespace = "AWS/Lambda";
    in.Dimensions = {{"FunctionName", functionName}};
    in.StartTime = start;
    in.EndTime = end;
    in.Period = period;
    in.Statistics = {"Sum"};
    in.MetricName = m.name;
    in.Unit = m.unit;
    auto reply = cw.GetMetricStatistics(in);
    if (!reply) {
      std::fputs("error from GetMetric\n", stdout);
      return reply.error();
    }
    stats.*m.field = reply->Datapoints.empty() ? 0 : reply->Datapoints.front().Sum.value_or(0);
  }
  return stats;
}

// One line per function, in a name column of a fixed width.
struct linePrinter {
  aws::CloudWatch& regional;
  aws::CloudWatch& usEast1;
  TimePoint start;
  TimePoint end;
  int64_t period = 0;
  int width = 0;

  void operator()(const std::string& functionName, const std::string& displayName, bool edge) const {
    auto stats = getFunctionStatistics(edge ? usEast1 : regional, functionName, start, end, period);
    if (!stats) fatal::Fail("Failed to get function statistics: %s\n", stats.error().message);
    int64_t average = stats->Invocations > 0 ? static_cast<int64_t>(std::round(stats->DurationMs / stats->Invocations)) : 0;
    std::string errors = platform::Sprintf("%4d", static_cast<int64_t>(stats->Errors));
    if (stats->Errors > 0) errors = redText.Wrap(errors);
    std::string throttles = platform::Sprintf("%4d", static_cast<int64_t>(stats->Throttles));
    if (stats->Throttles > 0) throttles = yellowText.Wrap(throttles);
    colorOutput("%-*s Invocations: %4d Errors: %s Throttles %s Duration: %4dms\n", width, displayName,
                static_cast<int64_t>(stats->Invocations), errors, throttles, average);
  }
};

// ---- function selection -----------------------------------------------------

// The SAM and Serverless Framework functions that the flags select, and
// the name column's width (every function name seen counts, selected or
// not). A SAM function is picked at its own depth of the search path: by
// its CorbelixName with a function name, by its logical ID with a function
// ID; a Serverless Framework function by its name alone.
struct stackSelection {
  std::vector<StackFunction> functions;
  size_t width = 0;
};

stackSelection selectStackFunctions(const Contents& contents, ContentsRequest& request) {
  const std::string& byName = metricsArgs.functionName;
  const std::string& byId = metricsArgs.functionId;
  stackSelection s;
  if (contents.Format == "serverless") {
    for (const StackFunction& f : StackFunctions(contents, request, "")) {
      if (!byName.empty()) {
        if (f.corbelixName != byName) continue;
        return {{f}, f.corbelixName.size()};
      }
      s.width = std::max(s.width, f.corbelixName.size());
      s.functions.push_back(f);
    }
    return s;
  }
  const std::string& path = !byName.empty() ? byName : byId;
  std::vector<std::string> segments;
  if (!path.empty()) segments = platform::Split(path, '/');
  for (const StackFunction& f : StackFunctions(contents, request, path)) {
    s.width = std::max(s.width, f.displayName().size());
    if (!segments.empty()) {
      size_t depth = f.stackPath.empty() ? 0 : platform::Split(f.stackPath, '/').size();
      if (depth >= segments.size()) continue;
      const std::string& term = segments[depth];
      if (!byName.empty() ? f.corbelixName != term : f.logicalId != term) continue;
    }
    s.functions.push_back(f);
  }
  return s;
}

// The graph's name-column width and the number of functions selected.
std::pair<size_t, int> graphFunctionWidth(const Contents& contents) {
  const std::string& byName = metricsArgs.functionName;
  const std::string& byId = metricsArgs.functionId;
  size_t width = 0;
  int count = 0;
  if (!contents.Corbelix) return {0, 0};
  for (const auto& n : contents.Corbelix->Stack.Nodes) {
    if (n.DeploymentInfo.FunctionAwsName.empty()) continue;
    size_t length = (n.Name.empty() ? n.Id : n.Name).size();
    if (!byName.empty() && n.Name == byName) return {byName.size(), 1};
    if (!byId.empty() && n.Id == byId) return {length, 1};
    if (byName.empty() && byId.empty()) {
      ++count;
      width = std::max(width, length);
    }
  }
  return {width, count};
}

void showStackMetrics(const stackSelection& selection, const linePrinter& print, bool serverless) {
  for (const StackFunction& f : selection.functions) {
    if (f.physicalId.empty()) {
      if (serverless) fatal::Error("No physical ID for resource %s\n", f.logicalId);
      else fatal::Error("No physical ID for resource '%s'\n", f.logicalId);
      continue;
    }
    print(f.physicalId, f.displayName(), f.isEdgeFunction);
  }
}

void showGraphMetrics(const Contents& contents, const linePrinter& print) {
  if (!contents.Corbelix) return;
  for (const auto& n : contents.Corbelix->Stack.Nodes) {
    if (n.DeploymentInfo.FunctionAwsName.empty() || n.Type != "function") continue;
    if (!metricsArgs.functionName.empty() && n.Name != metricsArgs.functionName) continue;
    if (!metricsArgs.functionId.empty() && n.Id != metricsArgs.functionId) continue;
    print(n.DeploymentInfo.FunctionAwsName, n.Name.empty() ? n.Id : n.Name, false);
  }
}

// "HH:MM:SS" of the instant in the local zone.
std::string localClock(TimePoint at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return platform::Sprintf("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void sleepSeconds(int64_t seconds) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max() / 1000;
  platform::CurrentClock().Sleep(std::chrono::milliseconds(seconds > most ? most * 1000 : seconds * 1000));
}

// ---- the command ----------------------------------------------------------

platform::Status metricsArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  metricsArgs = MetricsArgs{};
  metricsArgs.stackName = p.GetString("stack-name");
  metricsArgs.envName = p.GetString("env-name");
  metricsArgs.functionName = p.GetString("function-name");
  metricsArgs.functionId = p.GetString("function-id");
  metricsArgs.timespan = p.GetString("since");
  if (metricsArgs.stackName.empty()) return platform::Status::Fail("The stack-name parameter is required");
  if (metricsArgs.envName.empty()) return platform::Status::Fail("The env-name parameter is required");
  std::string delay = p.GetString("repeat-delay");
  if (!delay.empty()) {
    int64_t d = 0;
    auto [end, ec] = std::from_chars(delay.data(), delay.data() + delay.size(), d);
    if (ec != std::errc() || end != delay.data() + delay.size() || d < 0)
      return platform::Status::Fail("Specify delay as a non-negative integer");
    metricsArgs.delay = d;
  }
  return {};
}

Registration metricsRegistration("metrics", [] {
  metricsCmd.Use = "metrics --stack-name=<stack> --env-name=<env>";
  metricsCmd.Short = "Show stack metrics";
  metricsCmd.Long = "Show metrics for functions in a deployed stack";
  metricsCmd.Example =
      "\n"
      "# Show the metrics of a single function of a stack deployed in the \"production\" environment,\n"
      "# using AWS credentials from your \"production\" profile\n"
      "\n"
      "corbelix metrics -n my-stack -e production --aws-profile production --function-name myCronJob";
  auto& f = metricsCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("function-name", "", "", "Monitor a single function by name");
  f.String("function-id", "f", "", "Monitor a single function by ID");
  f.String("since", "", "1h", "Specify metrics sample period before one minute ago");
  f.String("repeat-delay", "", "", "Query continually, waiting 'delay' seconds between each");
  addAwsAccessFlags(metricsCmd);
  metricsCmd.ArgumentHook = metricsArguments;
  metricsCmd.RunHook = [](Command&, const Args&) { metrics(); };
  RootCmd.AddCommand(&metricsCmd);
});

}  // namespace

void metrics() {
  std::string orgID = corbelixApi::GetOrgID();
  auto deployments =
      corbelixApi::StacksEnvironmentsDeploymentsGet({orgID, metricsArgs.stackName, metricsArgs.envName, ""});
  if (deployments.Deployments.empty()) {
    colorOutput(yellowText.Wrap("The stack has no deployments\n"));
    return;
  }
  auto environment = corbelixApi::GetEnvironment(metricsArgs.envName, orgID);
  if (!environment) fatal::Fail("Cannot get region details: %s\n", environment.error().message);

  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, environment->Region);
  auto [accountID, alias] = getAWSAccountInfo(*session);
  colorOutput("\tAlias:      %s\n", greenText.Wrap(alias));
  colorOutput("\tAccount ID: %s\n", greenText.Wrap(accountID));
  colorOutput("\tRegion:     %s\n", greenText.Wrap(environment->Region));

  std::shared_ptr<aws::CloudWatch> regional = utils::getCloudwatchSvc(*session);
  aws::Session usEast1 = session->WithRegion("us-east-1");
  std::shared_ptr<aws::CloudWatch> edge = utils::getCloudwatchSvc(usEast1);

  ContentsRequest request;
  request.OrgID = orgID;
  request.StackName = metricsArgs.stackName;
  request.EnvironmentName = metricsArgs.envName;
  request.DeploymentId = deployments.Deployments.front().ID;
  Contents contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(request).first;

  const bool stack = contents.Format == "SAM" || contents.Format == "serverless";
  stackSelection selection;
  size_t width = 0;
  size_t count = 0;
  if (stack) {
    selection = selectStackFunctions(contents, request);
    width = selection.width;
    count = selection.functions.size();
  } else {
    auto [w, n] = graphFunctionWidth(contents);
    width = w;
    count = static_cast<size_t>(n);
  }
  if (count == 0) {
    if (!metricsArgs.functionName.empty()) fatal::Fail("Function '%s' not found\n", metricsArgs.functionName);
    if (!metricsArgs.functionId.empty()) fatal::Fail("Function with ID '%s' not found\n", metricsArgs.functionId);
    fatal::Fail("No functions found in stack\n");
  }

  for (;;) {
    window w = calculateStartEndTime();
    colorOutput(greenText.Wrap("timespan %s starting %s\n"), metricsArgs.timespan, localClock(w.start));
    linePrinter print{*regional, *edge, w.start, w.end, w.span / 1000000000, static_cast<int>(width)};
    if (stack) showStackMetrics(selection, print, contents.Format == "serverless");
    else if (contents.Format == "corbelix") showGraphMetrics(contents, print);
    else fatal::Fail("Unknown stack contents format");
    if (metricsArgs.delay < 0) return;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    sleepSeconds(metricsArgs.delay);
  }
}

}  // namespace cmd
