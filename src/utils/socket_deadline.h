// A time limit for blocking reads and writes on a socket: when it passes,
// the socket is shut down, so that the blocked call returns.
#pragma once

#include <chrono>
#include <cstdint>

namespace utils {

class SocketDeadline {
 public:
  // Unarmed until Arm; must go before the socket is closed.
  explicit SocketDeadline(int fd) : fd_(fd) {}
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Shuts the socket down once limit has passed from now.
  void Arm(std::chrono::milliseconds limit);
  void Disarm();
  // Whether it shut the socket down.
  bool Expired() const;

 private:
  int fd_;
  std::uint64_t id_ = 0;
};

}  // namespace utils
