// A moto_server on 127.0.0.1 with a free port, for tests that need a real
// AWS peer. With a no-auth count it checks SigV4 signatures and IAM
// permissions after that many requests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testsupport {

class MotoServer {
 public:
  // initialNoAuthActions: requests served before signatures are checked;
  // none leaves checking off.
  explicit MotoServer(std::optional<int> initialNoAuthActions = std::nullopt);
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // http://127.0.0.1:<port>
  std::string url() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
