// Following a CloudFormation stack to a final status while background tasks
// print its events (one task per stack, nested stacks included), and a
// CodeBuild build to its end while a background task prints its log.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "aws/cloudformation.h"
#include "aws/session.h"

namespace cmd {

struct StackOutcome {
  std::string status;
  std::string consoleLink;  // empty when the stack was never seen
};

// Blocks until the stack has a final status. While deleting, a stack that
// no longer exists counts as "DELETE_COMPLETE". Clients come from the session.
StackOutcome monitorStack(const aws::Session& session, const std::string& stack, bool deleting);

// The event monitor of one stack, run as a background task until quit is
// set. Nested stacks found in the events get tasks of their own, sharing
// the same quit flag.
void monitorCloudFormation(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client,
                           std::shared_ptr<const std::atomic<bool>> quit);

// Blocks until the build is complete; returns when it succeeded and ends
// the process with status 1 otherwise.
void monitorCodebuild(const aws::Session& session, const std::string& buildID);

// A channel of one slot: one send that never blocks, receives that never wait.
class StopChannel {
 public:
  void Send() { sent_.store(true); }
  bool TryReceive() { return sent_.exchange(false); }

 private:
  std::atomic<bool> sent_{false};
};

// The build log's tail, run as a background task until a value arrives on
// the channel or an unexpected error.
void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, std::shared_ptr<StopChannel> stop);

// The stack's page in the AWS console; the region is the stack ARN's.
std::string stackConsoleLink(const std::string& stackID);

bool isFinalStackStatus(const std::string& status);

}  // namespace cmd
