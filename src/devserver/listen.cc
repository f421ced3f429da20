// The development server's listener: a bounded number of connections
// served at once by a few threads. At the bound, or when the process has no
// descriptor left, the connection that has waited longest for a request
// makes room; accepting backs off while descriptors stay short.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <cerrno>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "devserver/server.h"
#include "platform/format.h"

namespace devserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The cores the process may run on.
size_t coreCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

// Descriptors kept for what is not a connection: files being served, the
// watcher, the notification websockets.
constexpr size_t kReserved = 64;
constexpr size_t kMost = 1024;
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kLastBackoff = std::chrono::seconds(1);

class Listener {
 public:
  Listener(asio::io_context& ioc, const std::vector<tcp::acceptor*>& acceptors, size_t bound)
      : ioc_(ioc), strand_(asio::make_strand(ioc)), bound_(bound) {
    for (tcp::acceptor* a : acceptors) accepting_.push_back(Accepting{a, asio::steady_timer(strand_)});
  }

  // The caller's context accepts; each connection goes to one of the
  // threads' own contexts in turn, so that no two threads share a queue.
  std::string Run() {
    auto work = asio::make_work_guard(ioc_);
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loopWork;
    for (size_t i = 0, n = ServingThreads(); i < n; ++i) {
      loops_.push_back(std::make_unique<asio::io_context>(1));
      loopWork.push_back(asio::make_work_guard(*loops_.back()));
    }
    std::vector<std::thread> threads;
    for (auto& loop : loops_) threads.emplace_back([&loop] { loop->run(); });
    for (size_t i = 0; i < accepting_.size(); ++i) asio::post(strand_, [this, i] { accept(i); });
    ioc_.run();
    for (auto& loop : loops_) loop->stop();
    for (auto& t : threads) t.join();
    return error_;
  }

 private:
  using Entry = std::weak_ptr<Connection>;

  size_t count() {
    std::lock_guard<std::mutex> g(mu_);
    return connections_.size();
  }

  // Closes the connection that has waited longest for a request; false
  // when none waits.
  bool evictIdle() {
    std::shared_ptr<Connection> victim;
    // Every reference taken under the lock goes after it: the last one ends
    // its connection, which takes the lock.
    std::vector<std::shared_ptr<Connection>> seen;
    {
      std::lock_guard<std::mutex> g(mu_);
      for (auto& w : connections_) {
        auto c = w.lock();
        if (!c) continue;
        if (ConnectionIdle(*c)) {
          victim = std::move(c);
          break;
        }
        seen.push_back(std::move(c));
      }
    }
    if (!victim) return false;
    EvictConnection(victim);
    return true;
  }

  // On the strand; i names the acceptor.
  void accept(size_t i) {
    if (count() >= bound_) {
      // Resumed when a connection ends.
      accepting_[i].paused = true;
      evictIdle();
      return;
    }
    asio::io_context& loop = *loops_[next_++ % loops_.size()];
    accepting_[i].acceptor->async_accept(loop.get_executor(), [this, i](boost::system::error_code ec, tcp::socket socket) {
      asio::dispatch(strand_, [this, i, ec, s = std::move(socket)]() mutable { accepted(i, ec, std::move(s)); });
    });
  }

  void accepted(size_t i, boost::system::error_code ec, tcp::socket socket) {
    if (!error_.empty()) return;
    std::chrono::milliseconds& backoff = accepting_[i].backoff;
    if (!ec) {
      backoff = {};
      start(std::move(socket));
      accept(i);
      return;
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again) {
      accept(i);
      return;
    }
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec.value() == ENFILE) {
      evictIdle();
      backoff = backoff.count() == 0 ? kFirstBackoff : std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
      Logf(platform::Sprintf("accept tcp: %s; retrying in %s", ec.message(), std::to_string(backoff.count()) + "ms"));
      accepting_[i].backoffTimer.expires_after(backoff);
      accepting_[i].backoffTimer.async_wait([this, i](boost::system::error_code) { accept(i); });
      return;
    }
    error_ = ec.message();
    ioc_.stop();
  }

  void start(tcp::socket socket) {
    std::list<Entry>::iterator it;
    {
      std::lock_guard<std::mutex> g(mu_);
      it = connections_.insert(connections_.end(), Entry());
    }
    // Held until it is listed, and let go outside the lock.
    auto c = ServeConnection(std::move(socket), [this, it] { ended(it); });
    std::lock_guard<std::mutex> g(mu_);
    *it = c;
  }

  // From any thread, as a connection's last reference goes.
  void ended(std::list<Entry>::iterator it) {
    {
      std::lock_guard<std::mutex> g(mu_);
      connections_.erase(it);
    }
    asio::post(strand_, [this] {
      for (size_t i = 0; i < accepting_.size(); ++i) {
        if (!accepting_[i].paused) continue;
        accepting_[i].paused = false;
        accept(i);
      }
    });
  }

  asio::io_context& ioc_;
  asio::strand<asio::io_context::executor_type> strand_;
  struct Accepting {
    tcp::acceptor* acceptor;
    asio::steady_timer backoffTimer;
    std::chrono::milliseconds backoff{0};
    bool paused = false;
  };
  std::vector<Accepting> accepting_;
  size_t bound_;
  std::string error_;
  std::mutex mu_;
  std::list<Entry> connections_;  // oldest first
  // Each run by one thread. Declared last, so destroyed first: their
  // connections still find the list they leave.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  size_t next_ = 0;
};

size_t openDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 0;
  size_t n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n > 0 ? n - 1 : 0;  // less the listing's own
}

}  // namespace

size_t ServingThreads() { return std::min<size_t>(coreCount(), 2); }

size_t MaxConnections() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kMost;
  size_t limit = static_cast<size_t>(rl.rlim_cur);
  // Descriptors the process already holds, inherited ones included, are not
  // there for connections.
  size_t held = openDescriptors();
  // And each serving thread keeps the files it served last open: a copy
  // of one and its answer sent whole are two.
  size_t reserved = kReserved + ServingThreads() * kKeptFiles * 2;
  if (limit <= held + reserved + 32) return 16;
  // A connection holds its socket and, while it sends a file, the file.
  return std::min(kMost, (limit - held - reserved) / 2);
}

std::string ServeListener(asio::io_context& ioc, const std::vector<tcp::acceptor*>& acceptors, size_t maxConnections) {
  Listener l(ioc, acceptors, maxConnections);
  return l.Run();
}

}  // namespace devserver
