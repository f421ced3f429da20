// A moto_server on 127.0.0.1 with a free port, for tests that need a real
// AWS peer. With a no-auth count it checks SigV4 signatures and IAM
// permissions after that many requests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class MotoServer {
 public:
  // initialNoAuthActions: requests served before signatures are checked;
  // none leaves checking off. program: the moto_server to run (by default
  // the one MotoServerProgram finds).
  explicit MotoServer(std::optional<int> initialNoAuthActions = std::nullopt, std::string program = "");
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // http://127.0.0.1:<port>
  std::string url() const;

  // A PUT of a bucket or an object, unsigned; true on a 2xx answer. Moto
  // builds a service's backend on that service's first request, which on a
  // loaded machine takes many seconds: this waits for the answer, up to two
  // minutes.
  bool Put(const std::string& path, const std::string& body, const std::string& contentType,
           const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

 private:
  // Starts moto on a free port; false when it ended before it answered.
  bool start(const std::string& program, std::optional<int> initialNoAuthActions);

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
