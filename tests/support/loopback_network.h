// A network of the loopback interface alone for the calling thread and the
// threads and processes it starts while the object lives: for peers (a
// browser) that reach outside on their own, with no setting to stop them.
#pragma once

namespace testsupport {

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
