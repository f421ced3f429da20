#include "utils/socket_deadline.h"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace utils {

namespace {

using Clock = std::chrono::steady_clock;

// One thread for every deadline of the process. The shut-down happens under
// the lock, and Disarm takes the lock, so a socket closed after Disarm is
// never touched.
struct Watchdog {
  std::mutex mu;
  std::condition_variable_any cv;
  std::multimap<Clock::time_point, std::pair<std::uint64_t, int>> pending;
  std::map<std::uint64_t, std::multimap<Clock::time_point, std::pair<std::uint64_t, int>>::iterator> byId;
  std::set<std::uint64_t> expired;
  std::uint64_t next = 0;
  // Last, so that it is stopped and joined before the rest goes.
  std::jthread thread{[this](std::stop_token stop) { run(stop); }};

  void run(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop.stop_requested()) {
      if (pending.empty()) {
        cv.wait(lock, stop, [&] { return !pending.empty(); });
        continue;
      }
      auto first = pending.begin();
      // A copy: Disarm may erase the entry while the lock is let go. The
      // wait ends early when an earlier deadline is armed, or this one goes.
      const Clock::time_point due = first->first;
      if (Clock::now() < due) {
        cv.wait_until(lock, stop, due, [&] { return pending.empty() || pending.begin()->first != due; });
        continue;
      }
      auto [id, fd] = first->second;
      ::shutdown(fd, SHUT_RDWR);
      expired.insert(id);
      byId.erase(id);
      pending.erase(first);
    }
  }
};

Watchdog& watchdog() {
  // Its thread is stopped and joined if static destructors run; the
  // program's own exit runs none.
  static Watchdog w;
  return w;
}

}  // namespace

void SocketDeadline::Arm(std::chrono::milliseconds limit) {
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mu);
  if (id_) {
    if (auto it = w.byId.find(id_); it != w.byId.end()) {
      w.pending.erase(it->second);
      w.byId.erase(it);
    }
    if (w.expired.count(id_)) return;  // already shut down: stays so
  }
  if (!id_) id_ = ++w.next;
  auto it = w.pending.emplace(Clock::now() + limit, std::make_pair(id_, fd_));
  w.byId[id_] = it;
  // The watchdog waits for the earliest deadline only.
  if (it == w.pending.begin()) w.cv.notify_one();
}

SocketDeadline::~SocketDeadline() {
  Disarm();
  if (!id_) return;
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mu);
  w.expired.erase(id_);
}

void SocketDeadline::Disarm() {
  if (!id_) return;
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mu);
  if (auto it = w.byId.find(id_); it != w.byId.end()) {
    w.pending.erase(it->second);
    w.byId.erase(it);
  }
}

bool SocketDeadline::Expired() const {
  if (!id_) return false;
  Watchdog& w = watchdog();
  std::lock_guard<std::mutex> lock(w.mu);
  return w.expired.count(id_) > 0;
}

}  // namespace utils
