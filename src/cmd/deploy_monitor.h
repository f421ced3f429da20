// Following a CloudFormation stack to a final status while background tasks
// print its events (one task per stack, nested stacks included), and a
// CodeBuild build to its end while a background task prints its log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Background tasks of a monitor and what they print. It outlives a task
// that Stop gives up on, and once Stop returns no task prints or ends the
// process.
class TaskGroup {
 public:
  TaskGroup() = default;
  // Joins the tasks that ended; one still running is kept to the process's end.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on its own thread, unless Stop has returned. fn keeps what it
  // uses alive itself: it may outlive the group's owner.
  void Start(std::function<void()> fn);
  // Set by Stop: a task makes one last pass, begun after this turned true.
  bool Stopping() const;
  // Waits d on the clock seam; Stop cuts the wait short.
  void Wait(std::chrono::milliseconds d);
  // One write, so lines of concurrent tasks never mix; nothing once Stop
  // has returned.
  void Print(const std::string& text);
  // Prints the text and ends the process with status 1, unless Stop was
  // called: the monitor's own outcome then decides.
  void Fail(const std::string& text);
  // Asks every task for its last pass and waits for them up to the grace;
  // a task still busy then is left behind.
  void Stop(std::chrono::milliseconds grace);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool closed_ = false;
  int running_ = 0;
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<task> tasks_;
};

// How long a stop waits for tasks to make their last pass.
constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(5);
// While the status polls fail and are outlasted, a notice of it is
// repeated at most this often.
constexpr std::chrono::milliseconds kFailureNoticeInterval = std::chrono::minutes(1);

// Blocks until the stack has a final status. While deleting, a stack that
// no longer exists counts as "DELETE_COMPLETE". Clients come from the session.
// Events from `since` on are shown (taken before the change that the watch
// follows was asked for, on AWS's clock: aws::ServerNow); by default from
// now. The event tasks have made their last pass, or been given up on, when
// it returns.
StackOutcome monitorStack(const aws::Session& session, const std::string& stack, bool deleting,
                          std::optional<std::chrono::system_clock::time_point> since = std::nullopt);

// The event monitors of one watch of a stack: a task for the stack, and one
// for each nested stack its tasks find in the events, started once each.
class StackWatch {
 public:
  StackWatch(const std::string& stack, bool deleting, std::shared_ptr<aws::CloudFormation> client,
             std::chrono::system_clock::time_point since);
  ~StackWatch() { Stop(); }
  StackWatch(const StackWatch&) = delete;
  StackWatch& operator=(const StackWatch&) = delete;

  // Every task makes one last pass, so the events before the final status
  // are printed; a task still busy after the grace is left behind. No task
  // starts or prints after it.
  void Stop();

  // The watched stack's status as its own newest event since the watch
  // began shows it; none before such an event has been seen, nor once the
  // stack's own task has ended.
  std::optional<std::string> StatusFromEvents() const;

  // Waits until the stack's own task has had its first answer (or has
  // ended), for at most `most`; false when it has not.
  bool AwaitFirstPass(std::chrono::milliseconds most) const;
  // True while the stack's own task reads its events.
  bool Following() const;

  // Waits `d` on the clock seam, ending early once the stack's own events
  // show a final status they did not show when the wait began.
  void AwaitFinalStatus(std::chrono::milliseconds d) const;

 private:
  struct Shared;
  static void follow(const std::shared_ptr<Shared>& shared, const std::string& stack);
  static void monitorCloudFormation(const std::shared_ptr<Shared>& shared, const std::string& stack);

  std::shared_ptr<Shared> shared_;
};

// Blocks until the build is complete; returns when it succeeded and ends
// the process with status 1 otherwise. The log tail has made its last pass,
// or been given up on, before the status line is printed.
void monitorCodebuild(const aws::Session& session, const std::string& buildID);

// The build log's tail, run as a task of the group until the group stops
// (then one last pass) or an unexpected error.
void tailCodebuildLogs(const aws::Session& session, const std::string& buildID, TaskGroup& group);

// The stack's page in the AWS console; the region is the stack ARN's.
std::string stackConsoleLink(const std::string& stackID);

}  // namespace cmd
