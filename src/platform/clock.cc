#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

namespace {

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::atomic<Clock*> current{nullptr};
std::mutex fakeMutex;

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& CurrentClock() {
  Clock* c = current.load();
  return c ? *c : SystemClock();
}

void SetClock(Clock* clock) { current.store(clock); }

void FakeClock::Sleep(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(fakeMutex);
  now_ += d;
  sleeps_.push_back(d);
}

}  // namespace platform
