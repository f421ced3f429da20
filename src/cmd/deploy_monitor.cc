#include "cmd/deploy_monitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>

#include "aws/client.h"
#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "aws/stack_poll.h"
#include "cmd/deploy.h"
#include "cmd/colour_text.h"
#include "cmd/patterns.h"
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

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isThrottling(const platform::Error& e, bool plainThrottlingToo) {
  return e.code == "ThrottlingException" || (plainThrottlingToo && e.code == "Throttling");
}

// A test's clock waits at once, with nothing to wake it early: true when
// the wait was made on one.
bool waitedOnTestClock(milliseconds d) {
  platform::Clock& clock = platform::CurrentClock();
  if (&clock == &platform::SystemClock()) return false;
  clock.Sleep(d);
  return true;
}

// While the status polls fail, a line says so: after the first failure of
// a run, then at most once a minute.
class FailureNotice {
 public:
  void Failed(const char* call, const platform::Error& e) {
    auto now = platform::CurrentClock().Now();
    if (last_ && now - *last_ < kFailureNoticeInterval) return;
    last_ = now;
    std::string text = e.message;
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::fflush(stdout);
    colorOutput("%s", yellowText(platform::Sprintf("WARNING: %s failed, still trying: %s\n", call, text)));
    std::fflush(fatal::ColourStdout());
  }
  void Reset() { last_.reset(); }

 private:
  std::optional<std::chrono::system_clock::time_point> last_;
};

// A watch's status poll and its event polls take turns on the host's one
// connection: an event poll waits while a status poll is asked or under
// way, so a slow status reply holds it back instead of sending it down a
// second connection. The status poll waits for event polls under way until
// they have held the connection for as long as a request waits for a busy
// one; one that stays blocked is then left to itself.
class StatusTakesTurns : public aws::CloudFormation {
 public:
  StatusTakesTurns(const aws::Session& session, std::shared_ptr<aws::CloudFormation> inner)
      : aws::CloudFormation(session), inner_(std::move(inner)) {}
  platform::Result<aws::DescribeStacksOutput> DescribeStacks(const aws::DescribeStacksInput& in) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++status_;
      turn_.wait_until(lock, busySince_ + seconds(2), [this] { return events_ == 0; });
    }
    auto out = inner_->DescribeStacks(in);
    done([this] { --status_; });
    return out;
  }
  platform::Result<aws::DescribeStackEventsOutput> DescribeStackEvents(const aws::DescribeStackEventsInput& in) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      turn_.wait(lock, [this] { return status_ == 0; });
      if (events_++ == 0) busySince_ = std::chrono::steady_clock::now();
    }
    auto out = inner_->DescribeStackEvents(in);
    done([this] { --events_; });
    return out;
  }

 private:
  template <class F>
  void done(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f();
    turn_.notify_all();
  }
  std::shared_ptr<aws::CloudFormation> inner_;
  std::mutex mu_;
  std::condition_variable turn_;
  int status_ = 0, events_ = 0;
  // Since when event polls have held the connection without a break.
  std::chrono::steady_clock::time_point busySince_;
};

}  // namespace

// Tasks that outlived their group's stop: kept, never joined, until the
// process ends (it ends through _exit, which waits for no thread).
void keepToTheEnd(std::thread t) {
  static std::mutex mu;
  static auto* kept = new std::vector<std::thread>;
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(std::move(t));
}

void TaskGroup::Start(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  ++running_;
  // The group lives while fn, which holds its owner, does.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, fn = std::move(fn), ended] {
    fn();
    {
      std::lock_guard<std::mutex> done(mu_);
      --running_;
      cv_.notify_all();
    }
    ended->store(true);
  });
  tasks_.push_back({std::move(t), std::move(ended)});
}

TaskGroup::~TaskGroup() {
  for (task& t : tasks_) {
    if (t.ended->load() && t.thread.get_id() != std::this_thread::get_id())
      t.thread.join();
    else
      keepToTheEnd(std::move(t.thread));
  }
}

bool TaskGroup::Stopping() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

void TaskGroup::Wait(milliseconds d) {
  if (waitedOnTestClock(d)) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, d, [this] { return stopping_; });
}

void TaskGroup::Print(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void TaskGroup::Fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_ || closed_) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  fatal::Exit(1);
}

void TaskGroup::Stop(milliseconds grace) {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  cv_.wait_for(lock, grace, [this] { return running_ == 0; });
  closed_ = true;
}

std::string stackConsoleLink(const std::string& stackID) {
  std::string region;
  (void)re2::RE2::PartialMatch(stackID, *regionRegex, &region);
  return corbelixApi::AwsConsoleHost(region) +
         platform::Sprintf("/cloudformation/home?region=%s#/stack/detail?stackId=%s", region, stackID);
}

StackOutcome monitorStack(const aws::Session& session, const std::string& stack, bool deleting,
                          std::optional<std::chrono::system_clock::time_point> since) {
  auto client = std::make_shared<StatusTakesTurns>(session, utils::getCloudformation(session));
  StackWatch watch(stack, deleting, client, since ? *since : aws::ServerNow());

  StackOutcome outcome;
  FailureNotice notice;
  aws::StackPollPolicy policy;
  policy.interval = seconds(5);
  policy.firstAtOnce = true;
  policy.goneEnds = deleting;
  policy.onTolerated = [&](const platform::Error& e) { notice.Failed("DescribeStacks", e); };
  // While the stack's own events show it busy, its status is not asked for:
  // a slow reply would hold the connection the event polls need. So the
  // first status poll waits for the first events (as long as a request
  // waits for a busy connection). A final status in them is confirmed at
  // once, and a deletion's start that they do not show by the next poll.
  bool first = true;
  policy.sleep = [&](milliseconds d) { watch.AwaitFinalStatus(d); };
  policy.skip = [&] {
    if (first) {
      first = false;
      // Events that answered but show nothing yet will soon: the operation
      // has only begun, and one status interval is left to them. Events
      // that have not answered tell nothing.
      if (watch.AwaitFirstPass(seconds(2)) && watch.Following() && !watch.StatusFromEvents()) return true;
    }
    std::optional<std::string> status = watch.StatusFromEvents();
    if (!status || aws::IsFinalStackStatus(*status)) return false;
    return !deleting || status->rfind("DELETE", 0) == 0;
  };
  policy.onStack = [&](const aws::Stack& s, int poll) {
    notice.Reset();
    outcome.consoleLink = stackConsoleLink(s.StackId);
    outcome.status = s.StackStatus;
    if (deleting && poll == 2 && s.StackStatus.rfind("DELETE", 0) != 0) {
      watch.Stop();
      fatal::Error(
          "The CloudFormation stack has not entered a deleting state. Try deleting it  in the CloudFormation "
          "console, or contact Corbelix customer support.\n");
      fatal::Exit(1);
    }
  };
  aws::StackPollResult polled = aws::PollStack(*client, stack, policy);
  // The tasks' last events come before the final status.
  watch.Stop();
  if (polled.gone) {
    outcome.status = "DELETE_COMPLETE";
    return outcome;
  }
  if (polled.error) {
    fatal::Error("\n\nError: Failed to get stack update: %s\n", polled.error->message);
    fatal::Exit(1);
  }
  colorOutput("\t%-50s\t\t%s\n", yellowText("Stack Status"), yellowText(outcome.status));
  std::fflush(fatal::ColourStdout());
  return outcome;
}

struct StackWatch::Shared {
  std::string root;
  bool deleting;
  std::shared_ptr<aws::CloudFormation> client;
  std::chrono::system_clock::time_point since;
  TaskGroup group;
  std::mutex mu;
  std::set<std::string> claimed;
  std::optional<std::string> ownStatus;
  // Set once the stack's own task has had its first answer or has ended.
  bool firstPass = false;
  bool following = true;
  // Counts the changes of ownStatus.
  unsigned statusChanges = 0;
  std::condition_variable news;

  // Under mu.
  void setStatus(std::optional<std::string> status) {
    if (status != ownStatus) ++statusChanges;
    ownStatus = std::move(status);
    news.notify_all();
  }
  void passed() {
    std::lock_guard<std::mutex> lock(mu);
    firstPass = true;
    news.notify_all();
  }

  // True when no task of this watch follows the nested stack yet.
  bool claim(const std::string& id) {
    std::lock_guard<std::mutex> lock(mu);
    return claimed.insert(id).second;
  }
};

StackWatch::StackWatch(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client,
                       std::chrono::system_clock::time_point since)
    : shared_(std::make_shared<Shared>()) {
  shared_->root = stack;
  shared_->deleting = deleting;
  shared_->client = std::move(client);
  shared_->since = since;
  follow(shared_, stack);
}

void StackWatch::follow(const std::shared_ptr<Shared>& shared, const std::string& stack) {
  shared->group.Start([shared, stack] { monitorCloudFormation(shared, stack); });
}

void StackWatch::Stop() { shared_->group.Stop(kStopGrace); }

std::optional<std::string> StackWatch::StatusFromEvents() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->ownStatus;
}

bool StackWatch::AwaitFirstPass(milliseconds most) const {
  std::unique_lock<std::mutex> lock(shared_->mu);
  return shared_->news.wait_for(lock, most, [this] { return shared_->firstPass; });
}

bool StackWatch::Following() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->following;
}

void StackWatch::AwaitFinalStatus(milliseconds d) const {
  if (waitedOnTestClock(d)) return;
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  const unsigned seen = s.statusChanges;
  s.news.wait_for(lock, d,
                  [&] { return s.statusChanges != seen && s.ownStatus && aws::IsFinalStackStatus(*s.ownStatus); });
}

void StackWatch::monitorCloudFormation(const std::shared_ptr<Shared>& shared, const std::string& stack) {
  TaskGroup& group = shared->group;
  aws::TimePoint start = shared->since;
  // The watched stack's task, not a nested one's. Once it ends (a deleted
  // stack has no events to read) the status is asked for again.
  bool root = shared->root == stack;
  struct Forget {
    ~Forget() {
      if (!root) return;
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->setStatus(std::nullopt);
      shared->firstPass = true;
      shared->following = false;
    }
    bool root;
    Shared* shared;
  } forget{root, shared.get()};
  milliseconds wait = seconds(2);
  aws::FailureRun failures;
  for (;;) {
    // A pass begun after the final status is the last one.
    bool last = group.Stopping();
    auto out = shared->client->DescribeStackEvents({stack, ""});
    // A pass is told only once what it read is in the shared status, so
    // that one waiting for the first pass reads the status that pass saw.
    if (root && !out) shared->passed();
    if (!out) {
      if (shared->deleting && contains(out.error().message, "does not exist")) return;
      if (last || group.Stopping()) return;
      if (isThrottling(out.error(), true) || failures.Tolerate(out.error())) {
        wait = aws::BackedOff(wait);
        group.Wait(wait);
        continue;
      }
      group.Fail("Error: DescribeStackEvents:  " + out.error().message + "\n");
      return;
    }
    failures.Reset();
    const auto& events = out->StackEvents;
    if (root) {
      // The newest of the stack's own events on the page. A page without
      // one leaves the status as it was: the final one is the last event of
      // its operation, so it is never pushed off the page.
      for (const aws::StackEvent& e : events) {
        if (e.ResourceType != "AWS::CloudFormation::Stack" || e.PhysicalResourceId != e.StackId) continue;
        if (e.Timestamp && *e.Timestamp >= shared->since) {
          std::lock_guard<std::mutex> lock(shared->mu);
          shared->setStatus(e.ResourceStatus);
        }
        break;
      }
      shared->passed();
    }
    std::string lines;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      const aws::StackEvent& e = *it;
      if (e.Timestamp && *e.Timestamp < start) continue;
      if (e.ResourceType == "AWS::CloudFormation::Stack" && !e.PhysicalResourceId.empty()) {
        // The stack's own events (physical ID = its own stack ID) start no
        // task: one event monitor per stack.
        if (e.PhysicalResourceId != e.StackId && shared->claim(e.PhysicalResourceId))
          follow(shared, e.PhysicalResourceId);
        if (e.PhysicalResourceId == stack) continue;
      }
      lines += platform::Sprintf("\t%-50s\t%s\t%s\n", e.LogicalResourceId, e.ResourceStatus, e.ResourceStatusReason);
    }
    // A batch as one write: its lines stay together.
    group.Print(lines);
    if (!events.empty() && events.front().Timestamp) start = *events.front().Timestamp + milliseconds(1);
    if (last) return;
    group.Wait(wait);
  }
}

void monitorCodebuild(const aws::Session& session, const std::string& buildID) {
  auto group = std::make_shared<TaskGroup>();
  // The tail has its own copy of the session, and holds the group.
  group->Start([session, buildID, group] { tailCodebuildLogs(session, buildID, *group); });

  auto client = utils::getCodebuild(session);
  milliseconds wait = seconds(1);
  aws::Build build;
  for (;;) {
    platform::CurrentClock().Sleep(wait);
    auto out = client->BatchGetBuilds({{buildID}});
    if (!out) {
      if (isThrottling(out.error(), true)) {
        wait = aws::BackedOff(wait);
        continue;
      }
      group->Stop(kStopGrace);
      fatal::Error("Failed to get CodeBuild job status: %s\n", out.error().message);
      fatal::Exit(1);
    }
    if (out->builds.empty()) continue;
    if (out->builds.front().buildComplete) {
      build = out->builds.front();
      break;
    }
  }
  // The tail's last page prints before the status.
  group->Stop(kStopGrace);
  colorOutput("\n\t%-16s %s\n", "Status:", yellowText("CodeBuild " + build.buildStatus));
  std::fflush(fatal::ColourStdout());
  if (build.buildStatus != "SUCCEEDED") fatal::Exit(1);
}

void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, TaskGroup& group) {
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
    // A pass begun after the build ended is the last one.
    bool last = group.Stopping();
    auto out = client->GetLogEvents(in);
    if (!out) {
      if (last || group.Stopping()) return;
      if (out.error().code == "ResourceNotFoundException") {
        group.Wait(wait);
        continue;
      }
      if (isThrottling(out.error(), false)) {
        wait = aws::BackedOff(wait);
        group.Wait(wait);
        continue;
      }
      fatal::Error("Failed to get log events: %s\n", out.error().message);
      return;
    }
    bool sentToken = !in.nextToken.empty();
    bool same = sentToken && in.nextToken == out->nextForwardToken;
    in.nextToken = out->nextForwardToken;
    std::string text;
    for (const auto& e : out->events) text += e.message;
    group.Print(text);
    if (last) return;
    if (same) group.Wait(wait * 2);
  }
}

}  // namespace cmd
