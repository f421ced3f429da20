// The clock and sleeper behind every poll loop and retry wait, so tests can
// run the loops without real waiting.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds d) = 0;
};

// The real clock.
Clock& SystemClock();

// The clock in use; tests replace it with SetClock and restore it with
// SetClock(nullptr).
Clock& CurrentClock();
void SetClock(Clock* clock);

// A clock for tests: Sleep advances time at once and records each wait.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{} +
                                                                    std::chrono::hours(24 * 365 * 50))
      : now_(start) {}
  std::chrono::system_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::milliseconds d) override;
  const std::vector<std::chrono::milliseconds>& Sleeps() const { return sleeps_; }

 private:
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace platform
