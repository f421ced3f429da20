#include "cmd/deploy_monitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

// A wait that a stop request cuts short; a test's clock waits at once.
void sleepFor(milliseconds d, std::stop_token stop = {}) {
  platform::Clock& clock = platform::CurrentClock();
  if (&clock != &platform::SystemClock() || !stop.stop_possible()) {
    clock.Sleep(d);
    return;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
}

// A throttled poll waits twice as long from then on, up to the cap.
milliseconds backedOff(milliseconds wait) { return std::min<milliseconds>(wait * 2, kMaxPollWait); }

// One write per line, so lines of concurrent tasks never mix.
void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isThrottling(const platform::Error& e, bool plainThrottlingToo) {
  return e.code == "ThrottlingException" || (plainThrottlingToo && e.code == "Throttling");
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
  StackWatch watch(stack, deleting, client);

  StackOutcome outcome;
  for (int poll = 1;; ++poll) {
    if (poll > 1) sleepFor(seconds(5));
    auto out = client->DescribeStacks({stack, ""});
    if (!out || out->Stacks.empty()) {
      std::string message = out ? "Stack with id " + stack + " does not exist" : out.error().message;
      if (deleting && contains(message, "does not exist")) {
        watch.Stop();
        outcome.status = "DELETE_COMPLETE";
        return outcome;
      }
      watch.Stop();
      fatal::Error("\n\nError: Failed to get stack update: %s\n", message);
      fatal::Exit(1);
    }
    const aws::Stack& s = out->Stacks.front();
    outcome.consoleLink = stackConsoleLink(s.StackId);
    outcome.status = s.StackStatus;
    if (deleting && poll == 2 && s.StackStatus.rfind("DELETE", 0) != 0) {
      watch.Stop();
      fatal::Error(
          "The CloudFormation stack has not entered a deleting state. Try deleting it  in the CloudFormation "
          "console, or contact Corbelix customer support.\n");
      fatal::Exit(1);
    }
    if (isFinalStackStatus(s.StackStatus)) break;
  }
  // The tasks' last events come before the final status.
  watch.Stop();
  colorOutput("\t%-50s\t\t%s\n", yellowText("Stack Status"), yellowText(outcome.status));
  std::fflush(fatal::ColourStdout());
  return outcome;
}

StackWatch::StackWatch(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client)
    : deleting_(deleting), client_(std::move(client)) {
  follow(stack);
}

void StackWatch::follow(const std::string& stack) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_.stop_requested()) return;
  tasks_.emplace_back([this, stack, stop = stop_.get_token()] { monitorCloudFormation(stack, stop); });
}

bool StackWatch::claim(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  return claimed_.insert(id).second;
}

void StackWatch::Stop() {
  stop_.request_stop();
  // A task may start another until it sees the stop; none starts after.
  for (;;) {
    std::vector<std::jthread> ending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ending.swap(tasks_);
    }
    if (ending.empty()) return;
    for (auto& t : ending) t.join();
  }
}

void StackWatch::monitorCloudFormation(const std::string& stack, std::stop_token stop) {
  aws::TimePoint start = platform::CurrentClock().Now();
  milliseconds wait = seconds(2);
  while (!stop.stop_requested()) {
    auto out = client_->DescribeStackEvents({stack, ""});
    if (!out) {
      if (deleting_ && contains(out.error().message, "does not exist")) return;
      if (isThrottling(out.error(), true)) {
        wait = backedOff(wait);
        sleepFor(wait, stop);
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
        if (e.PhysicalResourceId != e.StackId && claim(e.PhysicalResourceId)) follow(e.PhysicalResourceId);
        if (e.PhysicalResourceId == stack) continue;
      }
      lines += platform::Sprintf("\t%-50s\t%s\t%s\n", e.LogicalResourceId, e.ResourceStatus, e.ResourceStatusReason);
    }
    // A batch as one write: its lines stay together.
    if (!lines.empty()) writeOut(lines);
    if (!events.empty() && events.front().Timestamp) start = *events.front().Timestamp + milliseconds(1);
    sleepFor(wait, stop);
  }
}

void monitorCodebuild(const aws::Session& session, const std::string& buildID) {
  // The tail has its own copy of the session.
  std::jthread tail([session, buildID](std::stop_token stop) { tailCodebuildLogs(session, buildID, stop); });

  auto client = utils::getCodebuild(session);
  milliseconds wait = seconds(1);
  aws::Build build;
  for (;;) {
    sleepFor(wait);
    auto out = client->BatchGetBuilds({{buildID}});
    if (!out) {
      if (isThrottling(out.error(), true)) {
        wait = backedOff(wait);
        continue;
      }
      tail.request_stop();
      tail.join();
      fatal::Error("Failed to get CodeBuild job status: %s\n", out.error().message);
      fatal::Exit(1);
    }
    if (out->builds.empty()) continue;
    if (out->builds.front().buildComplete) {
      build = out->builds.front();
      break;
    }
  }
  // The page the tail is reading still prints, before the status.
  tail.request_stop();
  tail.join();
  colorOutput("\n\t%-16s %s\n", "Status:", yellowText("CodeBuild " + build.buildStatus));
  std::fflush(fatal::ColourStdout());
  if (build.buildStatus != "SUCCEEDED") fatal::Exit(1);
}

void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, std::stop_token stop) {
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
    if (stop.stop_requested()) return;
    auto out = client->GetLogEvents(in);
    if (!out) {
      if (out.error().code == "ResourceNotFoundException") {
        sleepFor(wait, stop);
        continue;
      }
      if (isThrottling(out.error(), false)) {
        wait = backedOff(wait);
        sleepFor(wait, stop);
        continue;
      }
      fatal::Error("Failed to get log events: %s\n", out.error().message);
      return;
    }
    bool sentToken = !in.nextToken.empty();
    bool same = sentToken && in.nextToken == out->nextForwardToken;
    in.nextToken = out->nextForwardToken;
    if (same) sleepFor(wait * 2, stop);
    for (const auto& e : out->events) writeOut(e.message);
  }
}

}  // namespace cmd
