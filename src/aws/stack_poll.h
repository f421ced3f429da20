// Following a CloudFormation stack until its status is final, outlasting
// throttled, failing and unanswered polls for a while; and the statuses
// CloudFormation ends an operation with.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "aws/cloudformation.h"
#include "platform/result.h"

namespace aws {

// Every status CloudFormation ends an operation with.
bool IsFinalStackStatus(const std::string& status);
// The final statuses of a deployment that succeeded.
bool IsDeployedStackStatus(const std::string& status);
// What a first deployment that failed leaves behind: a stack that must be
// deleted before it can be deployed again.
bool IsFailedFirstDeploymentStatus(const std::string& status);

// Throttled, failing (5xx) or unanswered polls go on for this long in a
// row before a poll gives up.
constexpr std::chrono::milliseconds kTransientFailureLimit = std::chrono::minutes(5);
// The longest wait between polls, however often they failed.
constexpr std::chrono::milliseconds kMaxPollWait = std::chrono::seconds(20);

// A failed poll waits twice as long from then on, up to the cap.
std::chrono::milliseconds BackedOff(std::chrono::milliseconds wait);

// A poll's failures in a row that it may outlast, timed on the clock seam.
class FailureRun {
 public:
  explicit FailureRun(std::chrono::milliseconds limit = kTransientFailureLimit) : limit_(limit) {}
  // True while a transient error is within the limit of the run.
  bool Tolerate(const platform::Error& e);
  void Reset() { since_.reset(); }

 private:
  std::chrono::milliseconds limit_;
  std::optional<std::chrono::system_clock::time_point> since_;
};

struct StackPollPolicy {
  // The wait before each poll, the first one too unless firstAtOnce. A
  // failed poll that is outlasted doubles it for good, up to kMaxPollWait.
  std::chrono::milliseconds interval{5000};
  bool firstAtOnce = false;
  // A status that ends the poll.
  std::function<bool(const std::string& status)> isFinal = IsFinalStackStatus;
  // A stack that does not exist ends the poll as gone (a deletion's end);
  // otherwise its absence is an error.
  bool goneEnds = false;
  // How long transient failures in a row are outlasted.
  std::chrono::milliseconds tolerance = kTransientFailureLimit;
  // Each poll that found the stack, numbered from 1, before its status is
  // judged.
  std::function<void(const Stack& stack, int poll)> onStack;
  // Each failed poll that is outlasted.
  std::function<void(const platform::Error& error)> onTolerated;
  // Asked before each poll: true leaves that poll out (it is not counted)
  // and the next comes after another wait.
  std::function<bool()> skip;
  // The wait before a poll; the clock seam's Sleep when empty. It may end
  // early when there is news to confirm.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct StackPollResult {
  // The stack as the last poll that found it saw it.
  std::optional<Stack> stack;
  // The stack no longer exists (goneEnds only).
  bool gone = false;
  // The failure that ended the poll; none when a final status or the
  // stack's absence did.
  std::optional<platform::Error> error;
};

// Polls the stack (a name or ID) with DescribeStacks, waiting on the clock
// seam, until the policy ends it.
StackPollResult PollStack(CloudFormation& client, const std::string& stack, const StackPollPolicy& policy);

}  // namespace aws
