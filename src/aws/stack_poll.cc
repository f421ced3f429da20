#include "aws/stack_poll.h"

#include <algorithm>
#include <set>
#include <utility>

#include "aws/retry.h"
#include "platform/clock.h"

namespace aws {

bool IsFinalStackStatus(const std::string& status) {
  static const std::set<std::string> finals = {
      "CREATE_COMPLETE", "CREATE_FAILED",     "ROLLBACK_COMPLETE",        "ROLLBACK_FAILED",
      "UPDATE_COMPLETE", "UPDATE_FAILED",     "UPDATE_ROLLBACK_COMPLETE", "UPDATE_ROLLBACK_FAILED",
      "DELETE_COMPLETE", "DELETE_FAILED",     "IMPORT_COMPLETE",          "IMPORT_ROLLBACK_COMPLETE",
      "IMPORT_ROLLBACK_FAILED"};
  return finals.count(status) > 0;
}

bool IsDeployedStackStatus(const std::string& status) {
  return status == "CREATE_COMPLETE" || status == "UPDATE_COMPLETE" || status == "IMPORT_COMPLETE";
}

bool IsFailedFirstDeploymentStatus(const std::string& status) {
  return status == "ROLLBACK_COMPLETE" || status == "CREATE_FAILED" || status == "REVIEW_IN_PROGRESS";
}

std::chrono::milliseconds BackedOff(std::chrono::milliseconds wait) {
  return std::min<std::chrono::milliseconds>(wait * 2, kMaxPollWait);
}

bool FailureRun::Tolerate(const platform::Error& e) {
  if (!IsTransientError(e)) return false;
  auto now = platform::CurrentClock().Now();
  if (!since_) since_ = now;
  return now - *since_ < limit_;
}

StackPollResult PollStack(CloudFormation& client, const std::string& stack, const StackPollPolicy& policy) {
  StackPollResult result;
  FailureRun failures(policy.tolerance);
  std::chrono::milliseconds wait = policy.interval;
  for (int poll = 0, attempt = 0;; ++attempt) {
    if (attempt > 0 || !policy.firstAtOnce) {
      if (policy.sleep)
        policy.sleep(wait);
      else
        platform::CurrentClock().Sleep(wait);
    }
    if (policy.skip && policy.skip()) continue;
    auto out = client.DescribeStacks({stack, ""});
    if (!out || out->Stacks.empty()) {
      platform::Error error = out ? platform::Error{"Stack with id " + stack + " does not exist", ""} : out.error();
      if (policy.goneEnds && error.message.find("does not exist") != std::string::npos) {
        result.gone = true;
        return result;
      }
      if (!out && failures.Tolerate(error)) {
        if (policy.onTolerated) policy.onTolerated(error);
        wait = BackedOff(wait);
        continue;
      }
      result.error = std::move(error);
      return result;
    }
    failures.Reset();
    result.stack = out->Stacks.front();
    if (policy.onStack) policy.onStack(*result.stack, ++poll);
    if (policy.isFinal(result.stack->StackStatus)) return result;
  }
}

}  // namespace aws
