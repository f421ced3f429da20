// How late a stack watch prints each event when every status reply is slow.
// The fake AWS behind a relay that counts connections plays a stack update
// whose events appear 1.37 s apart; each DescribeStacks reply takes 2.5 s,
// longer than a request waits for the host's busy connection. The watch's
// output is read through a pipe and each event line timed against the
// moment the event appeared. Reported: the mean and the latest lateness of
// the events, that of the final status line after the last event, the
// status polls made, the connections opened and the load.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "aws/session.h"
#include "cmd/deploy_monitor.h"
#include "fake_aws.h"
#include "fatal/colour.h"
#include "proc_stat.h"
#include "tls_relay.h"

namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

const std::string kStackArn = "arn:aws:cloudformation:us-west-2:123456789012:stack/app-prod/1111";
constexpr int kResources = 6;
constexpr auto kFirst = 500ms;  // after the watch starts
constexpr auto kApart = 1370ms;  // not a divisor of the event interval: the phases vary

std::string isoTime(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

struct Event {
  std::string logical, type, status;
  Clock::time_point at;
};

// The update as it happens: the stack's start, each resource's start and
// end, the stack's end.
std::vector<Event> script(Clock::time_point start) {
  std::vector<Event> events;
  auto at = start + kFirst;
  events.push_back({"app-prod", "AWS::CloudFormation::Stack", "UPDATE_IN_PROGRESS", at});
  for (int i = 0; i < kResources; ++i) {
    const std::string id = "Fn" + std::to_string(i);
    events.push_back({id, "AWS::Lambda::Function", "UPDATE_IN_PROGRESS", at += kApart});
    events.push_back({id, "AWS::Lambda::Function", "UPDATE_COMPLETE", at += kApart});
  }
  events.push_back({"app-prod", "AWS::CloudFormation::Stack", "UPDATE_COMPLETE", at += kApart});
  return events;
}

// What the watch writes to standard output, each line with when it came.
class Capture {
 public:
  Capture() {
    std::fflush(stdout);
    if (::pipe2(fds_, O_CLOEXEC) != 0) std::abort();
    saved_ = ::dup(1);
    ::dup2(fds_[1], 1);
    reader_ = std::thread([this] { read(); });
  }
  // Restores standard output and returns the lines.
  std::vector<std::pair<Clock::time_point, std::string>> End() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
    return lines_;
  }

 private:
  void read() {
    std::string part;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) {
      const auto now = Clock::now();
      part.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = part.find('\n')) != std::string::npos; part.erase(0, nl + 1))
        lines_.emplace_back(now, part.substr(0, nl));
    }
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

void BM_EventsBehindSlowStatusReplies(benchmark::State& state) {
  fatal::SetColourEnabled(false);
  double meanLate = 0, worstLate = 0, statusLate = 0, statusPolls = 0, connections = 0, load = 0;
  for (auto _ : state) {
    load += bench::LoadAverage();
    testsupport::FakeAws fake;
    testsupport::TlsRelay front(fake.Port(), false);
    ::setenv("AWS_ENDPOINT_URL", front.Url().c_str(), 1);
    const auto start = Clock::now();
    const std::vector<Event> events = script(start);
    auto appeared = [&events] {
      const auto now = Clock::now();
      return static_cast<size_t>(
          std::count_if(events.begin(), events.end(), [now](const Event& e) { return e.at <= now; }));
    };
    fake.On("DescribeStacks", [&](const testsupport::AwsRequest&) {
      auto reply = testsupport::AwsReply::Xml(
          "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod</StackName><StackId>" +
          kStackArn + "</StackId><StackStatus>" +
          (appeared() == events.size() ? "UPDATE_COMPLETE" : "UPDATE_IN_PROGRESS") +
          "</StackStatus></member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
      reply.delay = 2500ms;
      return reply;
    });
    fake.On("DescribeStackEvents", [&](const testsupport::AwsRequest&) {
      std::string members;
      for (size_t i = appeared(); i-- > 0;) {
        const Event& e = events[i];
        const bool own = e.type == "AWS::CloudFormation::Stack";
        members += "<member><StackId>" + kStackArn + "</StackId><StackName>app-prod</StackName><LogicalResourceId>" +
                   e.logical + "</LogicalResourceId><PhysicalResourceId>" + (own ? kStackArn : "app-" + e.logical) +
                   "</PhysicalResourceId><ResourceType>" + e.type + "</ResourceType><Timestamp>" + isoTime(e.at) +
                   "</Timestamp><ResourceStatus>" + e.status + "</ResourceStatus></member>";
      }
      return testsupport::AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents>" +
                                        members + "</StackEvents></DescribeStackEventsResult></DescribeStackEventsResponse>");
    });

    Capture capture;
    (void)cmd::monitorStack(aws::NewStaticSession("AKIDBENCH", "secret", "", "us-east-1"), "app-prod", false, start);
    const auto lines = capture.End();

    // Each event's line: the first line naming its resource and status.
    double sum = 0, worst = 0;
    size_t found = 0;
    for (const Event& e : events) {
      const std::string key = "\t" + e.logical;
      for (const auto& [when, line] : lines) {
        if (line.rfind(key, 0) != 0 || line.find("\t" + e.status) == std::string::npos) continue;
        const double late = std::chrono::duration<double>(when - e.at).count();
        sum += late;
        worst = std::max(worst, late);
        ++found;
        break;
      }
    }
    if (found != events.size()) {
      state.SkipWithError("an event was not printed");
      return;
    }
    for (const auto& [when, line] : lines)
      if (line.find("Stack Status") != std::string::npos)
        statusLate += std::chrono::duration<double>(when - events.back().at).count();
    meanLate += sum / static_cast<double>(events.size());
    worstLate = std::max(worstLate, worst);
    statusPolls += static_cast<double>(fake.RequestsFor("DescribeStacks").size());
    connections = std::max(connections, static_cast<double>(front.Connections()));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["event_late_mean_s"] = meanLate / n;
  state.counters["event_late_worst_s"] = worstLate;
  state.counters["status_line_late_s"] = statusLate / n;
  state.counters["status_polls"] = statusPolls / n;
  state.counters["connections"] = connections;  // the most in any run
  state.counters["load"] = load / n;
}
BENCHMARK(BM_EventsBehindSlowStatusReplies)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
