// A network of the loopback interface alone for the calling thread and the
// threads and processes it starts while the object lives: for peers (a
// browser) that reach outside on their own, with no setting to stop them.
#pragma once

#include <string>

namespace testsupport {

// Whether this network has the IPv6 loopback address.
bool HasIpv6Loopback();

// A listening socket on the loopback address (127.0.0.1 or ::1) at port,
// as another program would hold it; port 0 takes one the system gives,
// which *bound receives. -1 when it cannot be made.
int ListenOnLoopback(const std::string& address, int port, int* bound = nullptr);

// The status of the answer to a raw request sent to the loopback address
// at port; 0 when none came.
int LoopbackStatus(const std::string& address, int port, const std::string& request);

class LoopbackNetwork {
 public:
  // Enters a new network namespace with its loopback interface up. Where
  // the process may not make one, nothing changes and Active() is false.
  LoopbackNetwork();
  // Back to the network the thread had.
  ~LoopbackNetwork();
  LoopbackNetwork(const LoopbackNetwork&) = delete;
  LoopbackNetwork& operator=(const LoopbackNetwork&) = delete;

  bool Active() const { return previous_ >= 0; }

 private:
  int previous_ = -1;  // the earlier namespace, open
};

}  // namespace testsupport
