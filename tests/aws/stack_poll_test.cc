#include "aws/stack_poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aws/session.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;
using Reply = platform::Result<aws::DescribeStacksOutput>;

// DescribeStacks answers the scripted replies in turn, the last one for good.
class ScriptedCf : public aws::CloudFormation {
 public:
  explicit ScriptedCf(std::vector<Reply> replies)
      : aws::CloudFormation(aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1")),
        replies_(std::move(replies)) {}
  Reply DescribeStacks(const aws::DescribeStacksInput& in) override {
    names.push_back(in.StackName);
    return replies_[std::min(names.size(), replies_.size()) - 1];
  }
  std::vector<std::string> names;

 private:
  std::vector<Reply> replies_;
};

Reply stackIn(const std::string& status) {
  aws::DescribeStacksOutput out;
  aws::Stack s;
  s.StackId = "arn:aws:cloudformation:us-west-2:123456789012:stack/app/1";
  s.StackStatus = status;
  out.Stacks.push_back(s);
  return out;
}

const platform::Error kThrottled{"Throttling: Rate exceeded", "Throttling", 400};
const platform::Error kUnavailable{"ServiceUnavailable: down", "ServiceUnavailable", 503};
const platform::Error kNoReply{"RequestError: send request failed", "RequestError"};
const platform::Error kDenied{"AccessDenied: no", "AccessDenied", 403};
const platform::Error kGone{"ValidationError: Stack with id app does not exist", "ValidationError", 400};

// Each poll on a clock of its own.
class StackPoll : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetClock(nullptr); }

  platform::FakeClock& freshClock() {
    clock_ = std::make_unique<platform::FakeClock>();
    platform::SetClock(clock_.get());
    return *clock_;
  }

  std::string waits() const {
    std::string s;
    for (auto w : clock_->Sleeps()) s += (s.empty() ? "" : " ") + std::to_string(w.count());
    return s;
  }

 private:
  std::unique_ptr<platform::FakeClock> clock_;
};

TEST_F(StackPoll, EndsAsThePolicySays) {
  aws::StackPollPolicy monitor;
  monitor.firstAtOnce = true;
  aws::StackPollPolicy deleting = monitor;
  deleting.goneEnds = true;
  aws::StackPollPolicy role;
  role.interval = 3s;
  role.isFinal = [](const std::string& s) { return s != "CREATE_IN_PROGRESS"; };
  struct Case {
    const char* name;
    aws::StackPollPolicy policy;
    std::vector<Reply> replies;
    std::string status;  // of the last stack seen; "-" for none
    std::string error;   // the error that ended it; "gone" for the stack's absence
    std::string waits;
  } cases[] = {
      {"a final status", monitor, {stackIn("UPDATE_IN_PROGRESS"), stackIn("UPDATE_ROLLBACK_COMPLETE")},
       "UPDATE_ROLLBACK_COMPLETE", "", "5000"},
      {"transient failures back off and are outlasted",
       monitor,
       {kThrottled, stackIn("UPDATE_IN_PROGRESS"), kUnavailable, kNoReply, kThrottled, stackIn("UPDATE_COMPLETE")},
       "UPDATE_COMPLETE", "", "10000 10000 20000 20000 20000"},
      {"another error ends it", monitor, {stackIn("UPDATE_IN_PROGRESS"), kDenied}, "UPDATE_IN_PROGRESS",
       "AccessDenied: no", "5000"},
      {"a missing stack is an error", monitor, {kGone}, "-", "ValidationError: Stack with id app does not exist", ""},
      {"an empty reply is an error", monitor, {aws::DescribeStacksOutput{}}, "-", "Stack with id app does not exist",
       ""},
      {"gone ends a deletion", deleting, {stackIn("DELETE_IN_PROGRESS"), kGone}, "DELETE_IN_PROGRESS", "gone",
       "5000"},
      {"the role's own final statuses, each poll after a wait",
       role,
       {stackIn("CREATE_IN_PROGRESS"), kThrottled, stackIn("ROLLBACK_IN_PROGRESS")},
       "ROLLBACK_IN_PROGRESS", "", "3000 3000 6000"},
  };
  for (const Case& c : cases) {
    freshClock();
    ScriptedCf cf(c.replies);
    aws::StackPollResult r = aws::PollStack(cf, "app", c.policy);
    EXPECT_EQ(r.stack ? r.stack->StackStatus : "-", c.status) << c.name;
    EXPECT_EQ(r.gone ? "gone" : r.error ? r.error->message : "", c.error) << c.name;
    EXPECT_EQ(waits(), c.waits) << c.name;
    EXPECT_EQ(cf.names, std::vector<std::string>(cf.names.size(), "app")) << c.name;
  }
}

// A poll left out costs a wait and no call, the first at once too, and the
// polls made keep their numbers.
TEST_F(StackPoll, PollsLeftOutAreNotMadeNorCounted) {
  freshClock();
  ScriptedCf cf({stackIn("UPDATE_IN_PROGRESS"), stackIn("UPDATE_IN_PROGRESS"), stackIn("UPDATE_COMPLETE")});
  aws::StackPollPolicy policy;
  policy.firstAtOnce = true;
  int asked = 0;
  policy.skip = [&] { return ++asked == 1 || asked == 3 || asked == 4; };
  std::vector<int> polls;
  policy.onStack = [&](const aws::Stack&, int poll) { polls.push_back(poll); };
  aws::StackPollResult r = aws::PollStack(cf, "app", policy);
  EXPECT_EQ(r.stack ? r.stack->StackStatus : "-", "UPDATE_COMPLETE");
  EXPECT_EQ(polls, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cf.names.size(), 3u);
  // The first, at once, was left out too.
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(waits(), "5000 5000 5000 5000 5000");

  // A sleep of the policy's own takes the waits from the clock.
  ScriptedCf again({stackIn("UPDATE_IN_PROGRESS"), stackIn("UPDATE_COMPLETE")});
  policy.skip = nullptr;
  policy.onStack = nullptr;
  std::vector<long> slept;
  policy.sleep = [&](std::chrono::milliseconds d) { slept.push_back(static_cast<long>(d.count())); };
  r = aws::PollStack(again, "app", policy);
  EXPECT_EQ(r.stack ? r.stack->StackStatus : "-", "UPDATE_COMPLETE");
  EXPECT_EQ(slept, (std::vector<long>{5000}));
  EXPECT_EQ(waits(), "5000 5000 5000 5000 5000");
}

// Failures in a row are outlasted for minutes, the wait capped; the count
// starts again after a poll that finds the stack.
TEST_F(StackPoll, TransientFailuresEndItAfterTheirLimit) {
  std::vector<Reply> storm(20, kThrottled);
  storm.insert(storm.begin(), stackIn("UPDATE_IN_PROGRESS"));
  std::vector<Reply> intermittent;
  for (int i = 0; i < 40; ++i) intermittent.push_back(i % 10 == 9 ? stackIn("UPDATE_IN_PROGRESS") : kUnavailable);
  intermittent.push_back(stackIn("UPDATE_COMPLETE"));

  aws::StackPollPolicy policy;
  int tolerated = 0;
  policy.onTolerated = [&](const platform::Error&) { ++tolerated; };
  {
    platform::FakeClock& clock = freshClock();
    ScriptedCf cf(storm);
    aws::StackPollResult r = aws::PollStack(cf, "app", policy);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, "Throttling");
    // Failures at 0, 10, 30, 50 ... 290 s after the first are outlasted;
    // the one at 310 s is not.
    EXPECT_EQ(tolerated, 16);
    EXPECT_EQ(clock.Sleeps().back(), aws::kMaxPollWait);
  }
  {
    freshClock();
    tolerated = 0;
    ScriptedCf cf(intermittent);
    aws::StackPollResult r = aws::PollStack(cf, "app", policy);
    EXPECT_FALSE(r.error) << r.error->message;
    ASSERT_TRUE(r.stack);
    EXPECT_EQ(r.stack->StackStatus, "UPDATE_COMPLETE");
    EXPECT_EQ(tolerated, 36);
  }
}

}  // namespace
