// The stack, event and build-log monitors on in-test clients and a clock
// whose waits cost nothing; each case runs in a child, as a failing task
// ends the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "aws/session.h"
#include "cmd/deploy.h"
#include "cmd/deploy_monitor.h"
#include "fake_aws.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "tls_relay.h"
#include "utils/aws_session.h"

namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// Shared by every task of the child; records each wait with its task.
class TaskClock : public platform::Clock {
 public:
  SysClock::time_point Now() override {
    std::lock_guard<std::mutex> l(mu_);
    if (!ownTime_) return now_;
    long long waited = 0;
    for (long long w : waits_[std::this_thread::get_id()]) waited += w;
    return start_ + std::chrono::milliseconds(waited);
  }
  // Each thread's time is then its own waits only, so that a task that
  // polls at once cannot move another's time on.
  void OwnTimePerThread() {
    std::lock_guard<std::mutex> l(mu_);
    ownTime_ = true;
  }
  void Sleep(std::chrono::milliseconds d) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      now_ += d;
      waits_[std::this_thread::get_id()].push_back(d.count());
    }
    std::this_thread::yield();
  }
  std::vector<long long> WaitsOf(std::thread::id id) {
    std::lock_guard<std::mutex> l(mu_);
    return waits_[id];
  }
  std::string WaitsText(std::thread::id id, size_t n) {
    auto w = WaitsOf(id);
    std::string s;
    for (size_t i = 0; i < w.size() && i < n; ++i) s += (i ? " " : "") + std::to_string(w[i]);
    return s;
  }
  SysClock::time_point start() const { return start_; }

 private:
  std::mutex mu_;
  SysClock::time_point start_ = SysClock::time_point(std::chrono::seconds(1700000000));
  SysClock::time_point now_ = start_;
  bool ownTime_ = false;
  std::map<std::thread::id, std::vector<long long>> waits_;
};

aws::Session testSession() { return aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1"); }

platform::Error throttled(const char* code) { return {std::string(code) + ": Rate exceeded", code}; }

// CloudFormation with scripted answers; calls counted per stack.
class ScriptedCf : public aws::CloudFormation {
 public:
  ScriptedCf() : aws::CloudFormation(testSession()) {}
  std::function<platform::Result<aws::DescribeStacksOutput>(const std::string&, int)> stacks;
  std::function<platform::Result<aws::DescribeStackEventsOutput>(const std::string&, int)> events;

  platform::Result<aws::DescribeStacksOutput> DescribeStacks(const aws::DescribeStacksInput& in) override {
    std::this_thread::sleep_for(1ms);
    return stacks(in.StackName, bump("stacks:" + in.StackName));
  }
  platform::Result<aws::DescribeStackEventsOutput> DescribeStackEvents(const aws::DescribeStackEventsInput& in) override {
    return events(in.StackName, bump("events:" + in.StackName));
  }
  int Calls(const std::string& key) {
    std::lock_guard<std::mutex> l(mu_);
    return calls_[key];
  }
  std::map<std::string, int> AllCalls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  int bump(const std::string& key) {
    std::lock_guard<std::mutex> l(mu_);
    return ++calls_[key];
  }
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

aws::DescribeStacksOutput stackIn(const std::string& id, const std::string& status) {
  aws::DescribeStacksOutput out;
  aws::Stack s;
  s.StackId = id;
  s.StackStatus = status;
  out.Stacks.push_back(s);
  return out;
}

aws::StackEvent event(const std::string& stackId, const std::string& logical, const std::string& type,
                      const std::string& physical, const std::string& status, SysClock::time_point at,
                      const std::string& reason = "") {
  aws::StackEvent e;
  e.StackId = stackId;
  e.LogicalResourceId = logical;
  e.ResourceType = type;
  e.PhysicalResourceId = physical;
  e.ResourceStatus = status;
  e.ResourceStatusReason = reason;
  e.Timestamp = at;
  return e;
}

const std::string rootArn = "arn:aws:cloudformation:us-west-2:123456789012:stack/app-prod/1111";
const std::string nestedArn = "arn:aws:cloudformation:us-west-2:123456789012:stack/app-prod-Api-X/2222";

// Runs fn in a child with the clock and colour off.
testsupport::RunResult inChild(const std::function<int(TaskClock&)>& fn) {
  return testsupport::RunForked([&]() -> int {
    fatal::SetColourEnabled(false);
    static TaskClock clock;
    platform::SetClock(&clock);
    return fn(clock);
  });
}

// Counts the threads that called Mark() and tells when each has ended.
class ThreadEnds {
 public:
  void Mark() {
    struct Guard {
      explicit Guard(ThreadEnds* e) : ends(e) {}
      ~Guard() { ends->ended(); }
      ThreadEnds* ends;
    };
    thread_local std::optional<Guard> guard;
    if (guard) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      ++marked_;
    }
    guard.emplace(this);
  }
  // True once every marked thread has ended; false when one still runs
  // after 10 s.
  bool AllEnded() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 10s, [this] { return ended_ == marked_; });
  }

 private:
  void ended() {
    std::lock_guard<std::mutex> l(mu_);
    ++ended_;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int marked_ = 0, ended_ = 0;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MonitorStack, EventsOfTheStackAndItsNestedStackPrintOnceWithOneTaskEach) {
  auto r = inChild([](TaskClock& clock) {
    auto cf = std::make_shared<ScriptedCf>();
    auto later = clock.start() + 240h;  // after every task's start
    auto before = clock.start() - 1h;
    cf->events = [later, before](const std::string& stack, int) -> platform::Result<aws::DescribeStackEventsOutput> {
      aws::DescribeStackEventsOutput out;
      if (stack == "app-prod") {
        out.StackEvents = {
            event(rootArn, "app-prod", "AWS::CloudFormation::Stack", rootArn, "UPDATE_COMPLETE", later + 3s),
            event(rootArn, "Api", "AWS::CloudFormation::Stack", nestedArn, "UPDATE_COMPLETE", later + 2s),
            event(rootArn, "Fn", "AWS::Lambda::Function", "app-fn", "UPDATE_IN_PROGRESS", later + 1s, "Resource update"),
            event(rootArn, "Old", "AWS::Lambda::Function", "old", "CREATE_COMPLETE", before),
        };
      } else if (stack == nestedArn) {
        out.StackEvents = {
            event(nestedArn, "Api", "AWS::CloudFormation::Stack", nestedArn, "UPDATE_COMPLETE", later + 2s),
            event(nestedArn, "Table", "AWS::DynamoDB::Table", "tbl", "UPDATE_COMPLETE", later + 1s),
        };
      }
      return out;
    };
    cf->stacks = [cf](const std::string&, int) -> platform::Result<aws::DescribeStacksOutput> {
      bool seen = cf->Calls("events:app-prod") >= 3 && cf->Calls("events:" + nestedArn) >= 2;
      return stackIn(rootArn, seen ? "UPDATE_COMPLETE" : "UPDATE_IN_PROGRESS");
    };
    utils::Clients().cloudformation = cf;
    auto outcome = cmd::monitorStack(testSession(), "app-prod", false);
    std::printf("result: %s %s\n", outcome.status.c_str(), outcome.consoleLink.c_str());
    for (const auto& [key, n] : cf->AllCalls())
      if (key.rfind("events:", 0) == 0) std::printf("watched: %s\n", key.c_str() + 7);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* line : {"\tapp-prod                                          \tUPDATE_COMPLETE\t\n",
                           "\tApi                                               \tUPDATE_COMPLETE\t\n",
                           "\tFn                                                \tUPDATE_IN_PROGRESS\tResource update\n",
                           "\tTable                                             \tUPDATE_COMPLETE\t\n"})
    EXPECT_EQ(count(r.out, line), 1u) << line << r.out;
  EXPECT_EQ(count(r.out, "Old"), 0u) << r.out;
  EXPECT_EQ(count(r.out, "\tStack Status                                      \t\tUPDATE_COMPLETE\n"), 1u) << r.out;
  EXPECT_NE(r.out.find("result: UPDATE_COMPLETE https://us-west-2.console.aws.amazon.com/cloudformation/home?"
                       "region=us-west-2#/stack/detail?stackId=" + rootArn + "\n"),
            std::string::npos)
      << r.out;
  // One task for the stack by name and one for the nested stack; none for
  // the stack's own ARN.
  EXPECT_EQ(count(r.out, "watched: "), 2u) << r.out;
  EXPECT_NE(r.out.find("watched: " + nestedArn + "\n"), std::string::npos) << r.out;
}

// A storm of throttled replies never fails the run.
TEST(MonitorStack, ThrottledEventsDoubleTheWaitUpToTheCapAndItStaysThere) {
  auto r = inChild([](TaskClock& clock) {
    auto cf = std::make_shared<ScriptedCf>();
    std::thread::id eventTask;
    std::mutex mu;
    cf->events = [&](const std::string&, int n) -> platform::Result<aws::DescribeStackEventsOutput> {
      {
        std::lock_guard<std::mutex> l(mu);
        eventTask = std::this_thread::get_id();
      }
      if (n <= 5) return throttled(n % 2 ? "Throttling" : "ThrottlingException");
      return aws::DescribeStackEventsOutput{};
    };
    cf->stacks = [cf](const std::string&, int) -> platform::Result<aws::DescribeStacksOutput> {
      return stackIn(rootArn, cf->Calls("events:app-prod") >= 8 ? "UPDATE_COMPLETE" : "UPDATE_IN_PROGRESS");
    };
    utils::Clients().cloudformation = cf;
    (void)cmd::monitorStack(testSession(), "app-prod", false);
    std::thread::id id;
    {
      std::lock_guard<std::mutex> l(mu);
      id = eventTask;
    }
    std::printf("event waits: %s\n", clock.WaitsText(id, 7).c_str());
    std::fflush(stdout);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("event waits: 4000 8000 16000 20000 20000 20000 20000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stack Status"), std::string::npos) << r.out;
}

// Every pass of the task, the last one begun after the stack reached its
// final status too, prints its batch before the status line, and no task
// runs after it.
TEST(MonitorStack, TheFinalStatusComesAfterEveryTaskHasEnded) {
  auto r = inChild([](TaskClock& clock) {
    static ThreadEnds tasks;
    auto cf = std::make_shared<ScriptedCf>();
    auto final = std::make_shared<std::atomic<bool>>(false);
    auto later = clock.start() + 240h;
    cf->events = [final, later](const std::string&, int n) -> platform::Result<aws::DescribeStackEventsOutput> {
      tasks.Mark();
      aws::DescribeStackEventsOutput out;
      // Once the final status is out, each pass has an event of its own.
      if (final->load())
        out.StackEvents = {event(rootArn, "Late" + std::to_string(n), "AWS::Lambda::Function", "late",
                                 "UPDATE_COMPLETE", later + std::chrono::seconds(n))};
      return out;
    };
    cf->stacks = [cf, final](const std::string&, int) -> platform::Result<aws::DescribeStacksOutput> {
      if (cf->Calls("events:app-prod") < 2) return stackIn(rootArn, "UPDATE_IN_PROGRESS");
      final->store(true);
      return stackIn(rootArn, "UPDATE_COMPLETE");
    };
    utils::Clients().cloudformation = cf;
    (void)cmd::monitorStack(testSession(), "app-prod", false);
    int calls = cf->Calls("events:app-prod");
    bool ended = tasks.AllEnded();
    std::printf("ended: %d passes: %d after: %d\n", ended, cf->Calls("events:app-prod"),
                cf->Calls("events:app-prod") - calls);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ended: (\\d+) passes: (\\d+) after: (\\d+)\n"))) << r.out;
  EXPECT_EQ(m[1].str(), "1") << "a task still runs";
  EXPECT_EQ(m[3].str(), "0") << "a task polled after the status line";
  size_t last = r.out.find("\tLate" + m[2].str() + " ");
  size_t status = r.out.find("Stack Status");
  ASSERT_NE(last, std::string::npos) << "the last pass printed nothing\n" << r.out;
  EXPECT_LT(r.out.rfind("\tLate"), status) << r.out;
}

// Throttled, 5xx and unanswered polls back off and go on, the status poll's
// wait doubling from 5 s up to the cap (its first poll comes one interval
// late, since the events show nothing yet); minutes of them in a row, or any
// other error, end the watch.
TEST(MonitorStack, FailingPollsBackOffUntilMinutesOfFailures) {
  const platform::Error unavailable{"ServiceUnavailable: down", "ServiceUnavailable", 503};
  const platform::Error noReply{"RequestError: send request failed\ncaused by: no data for 60s", "RequestError"};
  const platform::Error denied{"AccessDenied: no", "AccessDenied", 403};
  struct Case {
    const char* name;
    std::function<platform::Result<aws::DescribeStacksOutput>(int)> stacks;
    std::function<platform::Result<aws::DescribeStackEventsOutput>(int)> events;
    int status;
    const char* expect;
  } cases[] = {
      {"outlasted",
       [&](int n) -> platform::Result<aws::DescribeStacksOutput> {
         if (n <= 3) return throttled("Throttling");
         if (n <= 5) return unavailable;
         if (n == 6) return noReply;
         return stackIn(rootArn, "UPDATE_COMPLETE");
       },
       [&](int n) -> platform::Result<aws::DescribeStackEventsOutput> {
         if (n <= 2) return unavailable;
         return aws::DescribeStackEventsOutput{};
       },
       0, "result: UPDATE_COMPLETE waits: 5000 10000 20000 20000 20000 20000\n"},
      {"throttled for good", [&](int) -> platform::Result<aws::DescribeStacksOutput> { return throttled("Throttling"); },
       [&](int) -> platform::Result<aws::DescribeStackEventsOutput> { return aws::DescribeStackEventsOutput{}; }, 1,
       "\n\nError: Failed to get stack update: Throttling: Rate exceeded\n"},
      {"denied", [&](int) -> platform::Result<aws::DescribeStacksOutput> { return denied; },
       [&](int) -> platform::Result<aws::DescribeStackEventsOutput> { return aws::DescribeStackEventsOutput{}; }, 1,
       "\n\nError: Failed to get stack update: AccessDenied: no\n"},
      {"events fail for good",
       [&](int) -> platform::Result<aws::DescribeStacksOutput> { return stackIn(rootArn, "UPDATE_IN_PROGRESS"); },
       [&](int) -> platform::Result<aws::DescribeStackEventsOutput> { return unavailable; }, 1,
       "Error: DescribeStackEvents:  ServiceUnavailable: down\n"},
  };
  for (const Case& c : cases) {
    auto r = inChild([&](TaskClock& clock) {
      clock.OwnTimePerThread();
      auto cf = std::make_shared<ScriptedCf>();
      cf->stacks = [&](const std::string&, int n) { return c.stacks(n); };
      cf->events = [&](const std::string&, int n) { return c.events(n); };
      utils::Clients().cloudformation = cf;
      auto outcome = cmd::monitorStack(testSession(), "app-prod", false);
      std::printf("result: %s waits: %s\n", outcome.status.c_str(),
                  clock.WaitsText(std::this_thread::get_id(), 6).c_str());
      return 0;
    });
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// A status poll that keeps failing says so at its first failure, before
// the next poll, then at most once a minute while the failures go on.
TEST(MonitorStack, FailingStatusPollsAreAnnounced) {
  auto r = inChild([](TaskClock& clock) {
    clock.OwnTimePerThread();
    auto cf = std::make_shared<ScriptedCf>();
    cf->events = [](const std::string&, int) -> platform::Result<aws::DescribeStackEventsOutput> {
      return aws::DescribeStackEventsOutput{};
    };
    // Polls 1 to 8 fail, at 0, 10, 30, 50, 70, 90, 110 and 130 s.
    cf->stacks = [](const std::string&, int n) -> platform::Result<aws::DescribeStacksOutput> {
      std::printf("poll %d\n", n);
      std::fflush(stdout);
      if (n <= 8) return platform::Error{"RequestError: send request failed\ncaused by: reset", "RequestError"};
      return stackIn(rootArn, "UPDATE_COMPLETE");
    };
    utils::Clients().cloudformation = cf;
    auto outcome = cmd::monitorStack(testSession(), "app-prod", false);
    std::printf("result: %s\n", outcome.status.c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string notice = "WARNING: DescribeStacks failed, still trying: RequestError: send request failed caused by: reset\n";
  for (const char* around : {"poll 1\n", "poll 5\n", "poll 8\n"})
    EXPECT_NE(r.out.find(around + notice + "poll "), std::string::npos) << around << r.out;
  EXPECT_EQ(count(r.out, notice), 3u) << r.out;
  EXPECT_NE(r.out.find("result: UPDATE_COMPLETE\n"), std::string::npos) << r.out;
}

// Over the real transport, against status replies that each take longer
// than a request waits for the host's connection: while the stack's own
// events show it busy no status is asked for, from the start on; the calls
// never run side by side, so one connection carries them all, and each
// event is printed by the event poll that first saw it.
TEST(MonitorStack, ASlowStatusReplyNeitherDelaysEventsNorOpensASecondConnection) {
  auto r = inChild([](TaskClock& clock) {
    testsupport::FakeAws fake;
    testsupport::TlsRelay front(fake.Port(), false);
    ::setenv("AWS_ENDPOINT_URL", front.Url().c_str(), 1);
    auto polls = std::make_shared<std::atomic<int>>(0);
    // The stack is done once the events have shown its end.
    fake.On("DescribeStacks", [polls](const testsupport::AwsRequest&) {
      std::printf("status\n");
      std::fflush(stdout);
      auto reply = testsupport::AwsReply::Xml(
          "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod</StackName><StackId>" +
          rootArn + "</StackId><StackStatus>" + (*polls >= 4 ? "UPDATE_COMPLETE" : "UPDATE_IN_PROGRESS") +
          "</StackStatus></member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
      reply.delay = 2500ms;
      return reply;
    });
    // The n-th poll sees the first n events (newest first on the page).
    struct Ev {
      const char *logical, *type, *physical, *status, *at;
    };
    static const std::vector<Ev> happened = {
        {"app-prod", "AWS::CloudFormation::Stack", "", "UPDATE_IN_PROGRESS", "2023-11-14T22:13:21Z"},
        {"Fn", "AWS::Lambda::Function", "app-fn", "UPDATE_IN_PROGRESS", "2023-11-14T22:13:22Z"},
        {"Fn", "AWS::Lambda::Function", "app-fn", "UPDATE_COMPLETE", "2023-11-14T22:13:23Z"},
        {"app-prod", "AWS::CloudFormation::Stack", "", "UPDATE_COMPLETE", "2023-11-14T22:13:24Z"},
    };
    fake.On("DescribeStackEvents", [polls](const testsupport::AwsRequest&) {
      size_t n = std::min<size_t>(++*polls, happened.size());
      std::printf("poll %zu\n", n);
      std::fflush(stdout);
      std::string members;
      for (size_t i = n; i-- > 0;) {
        const Ev& e = happened[i];
        members += "<member><StackId>" + rootArn + "</StackId><StackName>app-prod</StackName><LogicalResourceId>" +
                   e.logical + "</LogicalResourceId><PhysicalResourceId>" + (*e.physical ? e.physical : rootArn) +
                   "</PhysicalResourceId><ResourceType>" + e.type + "</ResourceType><Timestamp>" + e.at +
                   "</Timestamp><ResourceStatus>" + e.status + "</ResourceStatus></member>";
      }
      return testsupport::AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents>" +
                                        members + "</StackEvents></DescribeStackEventsResult></DescribeStackEventsResponse>");
    });
    auto outcome = cmd::monitorStack(testSession(), "app-prod", false, clock.start());
    std::printf("result: %s status polls: %zu connections: %d\n", outcome.status.c_str(),
                fake.RequestsFor("DescribeStacks").size(), front.Connections());
    std::fflush(stdout);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The first status poll waits for the first events, which show the stack
  // busy; so the only one confirms their end.
  EXPECT_NE(r.out.find("result: UPDATE_COMPLETE status polls: 1 connections: 1\n"), std::string::npos) << r.out;
  EXPECT_GT(r.out.find("status\n"), r.out.find("poll 4\n")) << r.out;
  auto line = [](const char* logical, const char* status) {
    return platform::Sprintf("\t%-50s\t%s\t\n", logical, status);
  };
  EXPECT_NE(r.out.find("poll 1\n" + line("app-prod", "UPDATE_IN_PROGRESS")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("poll 2\n" + line("Fn", "UPDATE_IN_PROGRESS") + "poll 3\n" + line("Fn", "UPDATE_COMPLETE") +
                       "poll 4\n" + line("app-prod", "UPDATE_COMPLETE")),
            std::string::npos)
      << r.out;
}

// The wait before a status poll ends as soon as the stack's own events show
// a final status, so the status line follows the last event: here a wait of
// an hour ends with the pass that sees it.
TEST(StackWatch, AFinalStatusInTheEventsEndsTheStatusWait) {
  auto r = testsupport::RunForked([]() -> int {
    auto cf = std::make_shared<ScriptedCf>();
    const auto since = SysClock::now();
    cf->events = [since](const std::string&, int n) -> platform::Result<aws::DescribeStackEventsOutput> {
      aws::DescribeStackEventsOutput out;
      out.StackEvents = {event(rootArn, "app-prod", "AWS::CloudFormation::Stack", rootArn,
                               n == 1 ? "UPDATE_IN_PROGRESS" : "UPDATE_COMPLETE", since + 1s)};
      return out;
    };
    cmd::StackWatch watch(rootArn, false, cf, since);
    watch.AwaitFirstPass(std::chrono::hours(1));
    std::printf("first: %s\n", watch.StatusFromEvents().value_or("none").c_str());
    watch.AwaitFinalStatus(std::chrono::hours(1));
    std::printf("then: %s\n", watch.StatusFromEvents().value_or("none").c_str());
    std::fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("first: UPDATE_IN_PROGRESS\nthen: UPDATE_COMPLETE\n"), std::string::npos) << r.out;
}

TEST(MonitorStack, Deleting) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;  // "gone": the stack does not exist
    int status;
    const char* expect;
    // Polls of the events that show the deletion under way before the
    // stack is gone from them too.
    int ownEvents = 0;
  } cases[] = {
      {"gone before the first poll", {"gone"}, 0, "result: DELETE_COMPLETE []\n"},
      {"not deleting by the second poll",
       {"DELETE_IN_PROGRESS", "UPDATE_IN_PROGRESS"},
       1,
       "The CloudFormation stack has not entered a deleting state. Try deleting it  in the CloudFormation console, "
       "or contact Corbelix customer support.\n"},
      {"deleting, then gone", {"DELETE_IN_PROGRESS", "DELETE_IN_PROGRESS", "gone"}, 0, "result: DELETE_COMPLETE [https://"},
      {"delete failed", {"DELETE_IN_PROGRESS", "DELETE_FAILED"}, 0, "result: DELETE_FAILED [https://"},
      {"gone while the events showed it deleting",
       {"DELETE_IN_PROGRESS", "DELETE_IN_PROGRESS", "gone"},
       0,
       "result: DELETE_COMPLETE [https://",
       3},
  };
  for (const Case& c : cases) {
    auto r = inChild([&](TaskClock& clock) {
      auto cf = std::make_shared<ScriptedCf>();
      int ownEvents = c.ownEvents;
      auto at = clock.start() + 1s;
      cf->events = [ownEvents, at](const std::string&, int n) -> platform::Result<aws::DescribeStackEventsOutput> {
        if (n <= ownEvents) {
          aws::DescribeStackEventsOutput out;
          out.StackEvents = {event(rootArn, "app-prod", "AWS::CloudFormation::Stack", rootArn, "DELETE_IN_PROGRESS", at)};
          return out;
        }
        return platform::Error{"ValidationError: Stack with id app-prod does not exist", "ValidationError"};
      };
      auto statuses = c.statuses;
      cf->stacks = [statuses](const std::string&, int n) -> platform::Result<aws::DescribeStacksOutput> {
        const std::string& s = statuses[std::min<size_t>(n, statuses.size()) - 1];
        if (s == "gone") return platform::Error{"ValidationError: Stack with id app-prod does not exist", "ValidationError"};
        return stackIn(rootArn, s);
      };
      utils::Clients().cloudformation = cf;
      auto outcome = cmd::monitorStack(testSession(), "app-prod", true, clock.start());
      std::printf("result: %s [%s]\n", outcome.status.c_str(), outcome.consoleLink.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos) << c.name << r.out << r.err;
  }
}

// CodeBuild and CloudWatch Logs with scripted answers.
class ScriptedBuild : public aws::CodeBuild {
 public:
  ScriptedBuild() : aws::CodeBuild(testSession()) {}
  std::function<platform::Result<aws::BatchGetBuildsOutput>(int)> reply;
  platform::Result<aws::BatchGetBuildsOutput> BatchGetBuilds(const aws::BatchGetBuildsInput& in) override {
    int n;
    {
      std::lock_guard<std::mutex> l(mu);
      n = ++calls;
      ids = in.ids;
    }
    std::this_thread::sleep_for(1ms);
    return reply(n);
  }
  std::mutex mu;
  int calls = 0;
  std::vector<std::string> ids;
};

class ScriptedLogs : public aws::CloudWatchLogs {
 public:
  ScriptedLogs() : aws::CloudWatchLogs(testSession()) {}
  std::function<platform::Result<aws::GetLogEventsOutput>(const aws::GetLogEventsInput&, int)> reply;
  platform::Result<aws::GetLogEventsOutput> GetLogEvents(const aws::GetLogEventsInput& in) override {
    int n;
    {
      std::lock_guard<std::mutex> l(mu);
      n = ++calls;
      requests.push_back(in);
    }
    return reply(in, n);
  }
  int Calls() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  std::mutex mu;
  int calls = 0;
  std::vector<aws::GetLogEventsInput> requests;
};

aws::BatchGetBuildsOutput build(const std::string& status, bool complete) {
  aws::BatchGetBuildsOutput out;
  aws::Build b;
  b.id = "CorbelixFactory:1234-abcd";
  b.buildStatus = status;
  b.buildComplete = complete;
  out.builds.push_back(b);
  return out;
}

aws::GetLogEventsOutput logPage(std::vector<std::string> messages, const std::string& token) {
  aws::GetLogEventsOutput out;
  for (auto& m : messages) out.events.push_back({std::nullopt, m, std::nullopt});
  out.nextForwardToken = token;
  return out;
}

TEST(MonitorCodebuild, TailsTheLogUntilTheBuildEndsAndThrottlingDoublesTheWaits) {
  for (const char* status : {"SUCCEEDED", "FAILED"}) {
    auto r = inChild([&](TaskClock& clock) {
      auto logs = std::make_shared<ScriptedLogs>();
      logs->reply = [](const aws::GetLogEventsInput& in, int n) -> platform::Result<aws::GetLogEventsOutput> {
        if (n <= 2) return platform::Error{"ResourceNotFoundException: The specified log stream does not exist.",
                                           "ResourceNotFoundException"};
        if (n == 3) return throttled("ThrottlingException");
        if (n == 4) return logPage({"[Container] phase one\n", "building\n"}, "f1");
        if (n == 5 && in.nextToken == "f1") return logPage({"done\n"}, "f2");
        return logPage({}, in.nextToken);
      };
      auto cb = std::make_shared<ScriptedBuild>();
      std::string final = status;
      cb->reply = [cb, logs, final](int n) -> platform::Result<aws::BatchGetBuildsOutput> {
        if (n <= 2) return throttled(n == 1 ? "Throttling" : "ThrottlingException");
        if (n == 3) return aws::BatchGetBuildsOutput{};
        return build(logs->Calls() >= 7 ? final : "IN_PROGRESS", logs->Calls() >= 7);
      };
      utils::Clients().cloudwatchLogs = logs;
      utils::Clients().codebuild = cb;
      cmd::monitorCodebuild(testSession(), "CorbelixFactory:1234-abcd");
      std::printf("build waits: %s\n", clock.WaitsText(std::this_thread::get_id(), 4).c_str());
      std::lock_guard<std::mutex> l(logs->mu);
      std::printf("stream: %s %s head=%d\n", logs->requests[0].logGroupName.c_str(),
                  logs->requests[0].logStreamName.c_str(), logs->requests[0].startFromHead.value_or(false));
      return 0;
    });
    if (std::string(status) == "SUCCEEDED") {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("build waits: 1000 2000 4000 4000\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("stream: /aws/codebuild/CorbelixFactory 1234-abcd head=1\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
    }
    EXPECT_EQ(r.err, "") << status;
    EXPECT_NE(r.out.find("[Container] phase one\nbuilding\ndone\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\n\tStatus:          CodeBuild ") + status + "\n"), std::string::npos) << r.out;
  }
}

// Every page the tail reads, the last one begun after the build ended too,
// comes before the status line, and the tail has ended; throttled status
// polls wait no longer than the cap.
TEST(MonitorCodebuild, TheLogTailEndsBeforeTheStatusAndThrottlingIsCapped) {
  auto r = inChild([](TaskClock& clock) {
    static ThreadEnds tails;
    auto logs = std::make_shared<ScriptedLogs>();
    auto complete = std::make_shared<std::atomic<bool>>(false);
    logs->reply = [complete](const aws::GetLogEventsInput&, int n) -> platform::Result<aws::GetLogEventsOutput> {
      tails.Mark();
      // Once the build is complete, each page has a line of its own.
      if (complete->load()) return logPage({"page " + std::to_string(n) + "\n"}, "t1");
      return logPage({}, "t1");
    };
    auto cb = std::make_shared<ScriptedBuild>();
    cb->reply = [logs, complete](int n) -> platform::Result<aws::BatchGetBuildsOutput> {
      if (n <= 6) return throttled("ThrottlingException");
      if (logs->Calls() < 1) return build("IN_PROGRESS", false);
      complete->store(true);
      return build("SUCCEEDED", true);
    };
    utils::Clients().cloudwatchLogs = logs;
    utils::Clients().codebuild = cb;
    cmd::monitorCodebuild(testSession(), "CorbelixFactory:1234-abcd");
    std::printf("build waits: %s\n", clock.WaitsText(std::this_thread::get_id(), 7).c_str());
    bool ended = tails.AllEnded();
    std::printf("ended: %d pages: %d\n", ended, logs->Calls());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ended: (\\d+) pages: (\\d+)\n"))) << r.out;
  EXPECT_EQ(m[1].str(), "1") << "the tail still runs";
  size_t last = r.out.find("page " + m[2].str() + "\n");
  ASSERT_NE(last, std::string::npos) << "the last page is missing\n" << r.out;
  EXPECT_LT(r.out.rfind("page "), r.out.find("\tStatus:")) << r.out;
  EXPECT_NE(r.out.find("build waits: 1000 2000 4000 8000 16000 20000 20000\n"), std::string::npos) << r.out;
}

TEST(MonitorCodebuild, LogTailWaitsAndStops) {
  // Stream missing: the current wait; throttled: doubled for good; no new
  // data: twice the current wait. An unexpected error ends only the tail.
  auto r = inChild([](TaskClock& clock) {
    auto logs = std::make_shared<ScriptedLogs>();
    logs->reply = [](const aws::GetLogEventsInput& in, int n) -> platform::Result<aws::GetLogEventsOutput> {
      if (n == 1) return platform::Error{"ResourceNotFoundException: no stream", "ResourceNotFoundException"};
      if (n == 2) return throttled("ThrottlingException");
      if (n == 3) return logPage({"a\n"}, "t1");
      if (n == 4) return logPage({}, "t1");
      return platform::Error{"AccessDeniedException: no", "AccessDeniedException"};
    };
    utils::Clients().cloudwatchLogs = logs;
    cmd::TaskGroup running;
    std::thread tail([&] {
      cmd::tailCodebuildLogs(testSession(), "CorbelixFactory:abc", running);
      std::printf("tail waits: %s\n", clock.WaitsText(std::this_thread::get_id(), 9).c_str());
    });
    tail.join();
    // A stop requested before the first pass leaves one last pass, whose
    // error ends the tail quietly.
    cmd::TaskGroup stopped;
    stopped.Stop(0ms);
    cmd::tailCodebuildLogs(testSession(), "CorbelixFactory:abc", stopped);
    // Too short for a stream name: nothing is asked.
    cmd::tailCodebuildLogs(testSession(), "short", stopped);
    std::printf("calls: %d\n", logs->Calls());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "a\ntail waits: 1000 2000 4000\ncalls: 6\n");
  EXPECT_EQ(r.err, "Failed to get log events: AccessDeniedException: no\n");
}

}  // namespace
