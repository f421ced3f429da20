#include "cmd/deploy_monitor.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>

#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "cmd/deploy.h"
#include "cmd/shared.h"
#include "corbelixApi/deployments.h"
#include "fatal/fatal.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "utils/aws_session.h"

namespace cmd {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char* const kCodebuildLogGroup = "/aws/codebuild/CorbelixFactory";
// "CorbelixFactory:" in front of the stream's ID.
const size_t kBuildIdPrefix = 16;

void sleepFor(milliseconds d) { platform::CurrentClock().Sleep(d); }

// One write per line, so lines of concurrent tasks never mix.
void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isThrottling(const platform::Error& e, bool plainThrottlingToo) {
  return e.code == "ThrottlingException" || (plainThrottlingToo && e.code == "Throttling");
}

void startEventMonitor(std::string stack, bool deleting, std::shared_ptr<aws::CloudFormation> client,
                       std::shared_ptr<const std::atomic<bool>> quit) {
  std::thread([stack = std::move(stack), deleting, client = std::move(client), quit = std::move(quit)] {
    monitorCloudFormation(stack, deleting, client, quit);
  }).detach();
}

// Registers a nested stack; true when no task follows it yet.
bool claimNestedStack(const std::string& id) {
  std::lock_guard<std::mutex> lock(monitoringStackMutex);
  return monitoringStack.emplace(id, true).second;
}

}  // namespace

bool isFinalStackStatus(const std::string& status) {
  static const std::set<std::string> finals = {
      "CREATE_COMPLETE",          "CREATE_FAILED",          "ROLLBACK_COMPLETE", "ROLLBACK_FAILED", "UPDATE_COMPLETE",
      "UPDATE_ROLLBACK_COMPLETE", "UPDATE_ROLLBACK_FAILED", "DELETE_COMPLETE",   "DELETE_FAILED"};
  return finals.count(status) > 0;
}

std::string stackConsoleLink(const std::string& stackID) {
  std::string region;
  (void)re2::RE2::PartialMatch(stackID, *regionRegex, &region);
  return corbelixApi::AwsConsoleHost(region) +
         platform::Sprintf("/cloudformation/home?region=%s#/stack/detail?stackId=%s", region, stackID);
}

StackOutcome monitorStack(const aws::Session& session, const std::string& stack, bool deleting) {
  auto client = utils::getCloudformation(session);
  // Each watch has its own flag: a task of an earlier watch never wakes up
  // again because a later one started.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  startEventMonitor(stack, deleting, client, quit);

  StackOutcome outcome;
  for (int poll = 1;; ++poll) {
    if (poll > 1) sleepFor(seconds(5));
    auto out = client->DescribeStacks({stack, ""});
    if (!out || out->Stacks.empty()) {
      std::string message = out ? "Stack with id " + stack + " does not exist" : out.error().message;
      if (deleting && contains(message, "does not exist")) {
        quit->store(true);
        outcome.status = "DELETE_COMPLETE";
        return outcome;
      }
      fatal::Error("\n\nError: Failed to get stack update: %s\n", message);
      fatal::Exit(1);
    }
    const aws::Stack& s = out->Stacks.front();
    outcome.consoleLink = stackConsoleLink(s.StackId);
    outcome.status = s.StackStatus;
    if (deleting && poll == 2 && s.StackStatus.rfind("DELETE", 0) != 0) {
      fatal::Error(
          "The CloudFormation stack has not entered a deleting state. Try deleting it  in the CloudFormation "
          "console, or contact Corbelix customer support.\n");
      fatal::Exit(1);
    }
    if (isFinalStackStatus(s.StackStatus)) break;
  }
  colorOutput("\t%-50s\t\t%s\n", yellowText("Stack Status"), yellowText(outcome.status));
  std::fflush(fatal::ColourStdout());
  quit->store(true);
  return outcome;
}

void monitorCloudFormation(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client,
                           std::shared_ptr<const std::atomic<bool>> quit) {
  aws::TimePoint start = platform::CurrentClock().Now();
  milliseconds wait = seconds(2);
  while (!quit->load(std::memory_order_relaxed)) {
    auto out = client->DescribeStackEvents({stack, ""});
    if (!out) {
      if (deleting && contains(out.error().message, "does not exist")) return;
      if (isThrottling(out.error(), true)) {
        wait *= 2;
        sleepFor(wait);
        continue;
      }
      writeOut("Error: DescribeStackEvents: " + out.error().message + "\n");
      fatal::Exit(1);
    }
    const auto& events = out->StackEvents;
    std::string lines;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      const aws::StackEvent& e = *it;
      if (e.Timestamp && *e.Timestamp < start) continue;
      if (e.ResourceType == "AWS::CloudFormation::Stack" && !e.PhysicalResourceId.empty()) {
        // The stack's own events (physical ID = its own stack ID) start no
        // task: one event monitor per stack.
        if (e.PhysicalResourceId != e.StackId && claimNestedStack(e.PhysicalResourceId))
          startEventMonitor(e.PhysicalResourceId, deleting, client, quit);
        if (e.PhysicalResourceId == stack) continue;
      }
      lines += platform::Sprintf("\t%-50s\t%s\t%s\n", e.LogicalResourceId, e.ResourceStatus, e.ResourceStatusReason);
    }
    // A batch as one write: its lines stay together.
    if (!lines.empty()) writeOut(lines);
    if (!events.empty() && events.front().Timestamp) start = *events.front().Timestamp + milliseconds(1);
    sleepFor(wait);
  }
}

void monitorCodebuild(const aws::Session& session, const std::string& buildID) {
  auto stop = std::make_shared<StopChannel>();
  // The tail outlives this call: it has its own copy of the session.
  std::thread([session, buildID, stop] { tailCodebuildLogs(session, buildID, stop); }).detach();

  auto client = utils::getCodebuild(session);
  milliseconds wait = seconds(1);
  aws::Build build;
  for (;;) {
    sleepFor(wait);
    auto out = client->BatchGetBuilds({{buildID}});
    if (!out) {
      if (isThrottling(out.error(), true)) {
        wait *= 2;
        continue;
      }
      fatal::Error("Failed to get CodeBuild job status: %s\n", out.error().message);
      fatal::Exit(1);
    }
    if (out->builds.empty()) continue;
    if (out->builds.front().buildComplete) {
      build = out->builds.front();
      break;
    }
  }
  stop->Send();
  colorOutput("\n\t%-16s %s\n", "Status:", yellowText("CodeBuild " + build.buildStatus));
  std::fflush(fatal::ColourStdout());
  if (build.buildStatus != "SUCCEEDED") fatal::Exit(1);
}

void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, std::shared_ptr<StopChannel> stop) {
  // A build ID too short to hold a stream name has no log to follow; the
  // deployment goes on without it.
  if (buildID.size() <= kBuildIdPrefix) return;
  auto client = utils::getCloudwatchlogs(session);
  aws::GetLogEventsInput in;
  in.logGroupName = kCodebuildLogGroup;
  in.logStreamName = buildID.substr(kBuildIdPrefix);
  in.startFromHead = true;
  milliseconds wait = seconds(1);
  for (;;) {
    if (stop->TryReceive()) return;
    auto out = client->GetLogEvents(in);
    if (!out) {
      if (out.error().code == "ResourceNotFoundException") {
        sleepFor(wait);
        continue;
      }
      if (isThrottling(out.error(), false)) {
        wait *= 2;
        sleepFor(wait);
        continue;
      }
      fatal::Error("Failed to get log events: %s\n", out.error().message);
      return;
    }
    bool sentToken = !in.nextToken.empty();
    bool same = sentToken && in.nextToken == out->nextForwardToken;
    in.nextToken = out->nextForwardToken;
    if (same) sleepFor(wait * 2);
    for (const auto& e : out->events) writeOut(e.message);
  }
}

}  // namespace cmd
