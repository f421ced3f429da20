#include "loopback_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

namespace {

bool loopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return up;
}

}  // namespace

LoopbackNetwork::LoopbackNetwork() {
  int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous < 0) return;
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(previous);
    return;
  }
  previous_ = previous;
  if (!loopbackUp()) {
    (void)::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
    previous_ = -1;
  }
}

LoopbackNetwork::~LoopbackNetwork() {
  if (previous_ < 0) return;
  (void)::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

}  // namespace testsupport
