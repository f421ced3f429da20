#include "loopback_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <regex>

namespace testsupport {

namespace {

// A socket of the address's family, and the address at port.
int socketFor(const std::string& address, int port, sockaddr_storage& sa, socklen_t& len) {
  std::memset(&sa, 0, sizeof sa);
  if (address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
    return ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&sa);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
  len = sizeof *a;
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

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

bool HasIpv6Loopback() {
  int fd = ListenOnLoopback("::1", 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int ListenOnLoopback(const std::string& address, int port, int* bound) {
  sockaddr_storage sa;
  socklen_t len;
  int fd = socketFor(address, port, sa, len);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  if (bound) {
    len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *bound = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  }
  return fd;
}

int LoopbackStatus(const std::string& address, int port, const std::string& request) {
  sockaddr_storage sa;
  socklen_t len;
  int fd = socketFor(address, port, sa, len);
  if (fd < 0) return 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    ::close(fd);
    return 0;
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; got.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::smatch m;
  if (!std::regex_search(got, m, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) return 0;
  return std::stoi(m[1]);
}

}  // namespace testsupport
