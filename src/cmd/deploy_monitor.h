// Following a CloudFormation stack to a final status while background tasks
// print its events (one task per stack, nested stacks included), and a
// CodeBuild build to its end while a background task prints its log.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "aws/cloudformation.h"
#include "aws/session.h"

namespace cmd {

struct StackOutcome {
  std::string status;
  std::string consoleLink;  // empty when the stack was never seen
};

// Blocks until the stack has a final status. While deleting, a stack that
// no longer exists counts as "DELETE_COMPLETE". Clients come from the session.
// The event tasks have ended when it returns.
StackOutcome monitorStack(const aws::Session& session, const std::string& stack, bool deleting);

// The event monitors of one watch of a stack: a task for the stack, and one
// for each nested stack its tasks find in the events, started once each.
class StackWatch {
 public:
  StackWatch(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client);
  ~StackWatch() { Stop(); }
  StackWatch(const StackWatch&) = delete;
  StackWatch& operator=(const StackWatch&) = delete;

  // Ends every task at its next pass (a wait is cut short) and waits for
  // them; no task starts after it.
  void Stop();

 private:
  void follow(const std::string& stack);
  // True when no task of this watch follows the nested stack yet.
  bool claim(const std::string& id);
  void monitorCloudFormation(const std::string& stack, std::stop_token stop);

  const bool deleting_;
  const std::shared_ptr<aws::CloudFormation> client_;
  std::stop_source stop_;
  std::mutex mu_;
  std::set<std::string> claimed_;
  std::vector<std::jthread> tasks_;
};

// Blocks until the build is complete; returns when it succeeded and ends
// the process with status 1 otherwise. The log tail has ended before the
// status line is printed.
void monitorCodebuild(const aws::Session& session, const std::string& buildID);

// The build log's tail, run as a background task until a stop is requested
// or an unexpected error.
void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, std::stop_token stop);

// The longest wait between polls, however often they were throttled.
constexpr std::chrono::milliseconds kMaxPollWait = std::chrono::seconds(20);

// The stack's page in the AWS console; the region is the stack ARN's.
std::string stackConsoleLink(const std::string& stackID);

bool isFinalStackStatus(const std::string& status);

}  // namespace cmd
