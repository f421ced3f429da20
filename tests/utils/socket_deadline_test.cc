// Socket deadlines armed, re-armed and disarmed in every order from several
// threads at once: each fires in its turn, and none that went fires.
#include "utils/socket_deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A connected pair of sockets; deadlines go on the first.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~Pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  // Waits until the first is shut down; false when that takes minutes.
  bool shutDown() const {
    pollfd p{fd[0], POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) return false;
    char c;
    return ::recv(fd[0], &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(SocketDeadline, EachFiresInItsTurnWhateverElseIsArmed) {
  // One round arms four deadlines in a given order: a long one, which must
  // not fire during the test; a short one, waited for, so that the watchdog
  // then waits for what is left; one armed long and re-armed short; one
  // armed longer still and disarmed at once. A watchdog that keeps waiting
  // for a deadline armed before a shorter one fires the shorter one with it.
  std::array<int, 4> order = {0, 1, 2, 3};
  std::vector<std::array<int, 4>> orders;
  do orders.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));

  auto round = [](const std::array<int, 4>& steps) {
    Pair longP, shortP, rearmedP, goneP;
    std::optional<utils::SocketDeadline> longD(longP.fd[0]), shortD(shortP.fd[0]), rearmedD(rearmedP.fd[0]),
        goneD(goneP.fd[0]);
    for (int step : steps) {
      switch (step) {
        case 0: longD->Arm(20s); break;
        case 1:
          shortD->Arm(20ms);
          EXPECT_TRUE(shortP.shutDown());
          break;
        case 2:
          rearmedD->Arm(20s);
          rearmedD->Arm(40ms);
          break;
        case 3:
          goneD->Arm(25s);
          goneD->Disarm();
          break;
      }
    }
    EXPECT_TRUE(rearmedP.shutDown());
    EXPECT_TRUE(shortD->Expired());
    EXPECT_TRUE(rearmedD->Expired());
    EXPECT_FALSE(longD->Expired());
    EXPECT_FALSE(goneD->Expired());
    // Re-arming one that fired leaves it fired; the long one goes armed.
    shortD->Arm(60s);
    EXPECT_TRUE(shortD->Expired());
    longD.reset();
    goneD.reset();
  };
  for (const auto& steps : orders) round(steps);  // alone, then alongside others
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < orders.size(); ++i) round(orders[(i + static_cast<size_t>(t) * 5) % orders.size()]);
    });
  for (auto& t : threads) t.join();
}

}  // namespace
