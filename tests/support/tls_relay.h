// A front for a plain HTTP peer on 127.0.0.1 (moto, the fakes) that relays
// each connection's bytes to the peer and counts the connections it took:
// with TLS, it ends TLS with a certificate for 127.0.0.1 and counts the
// handshakes it completed, and those that resumed no earlier session. Clients trust it through CertFile(), one file for
// every relay of the process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TlsRelay {
 public:
  explicit TlsRelay(int peerPort, bool tls = true);
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  int Port() const { return port_; }
  std::string Url() const;  // "https://127.0.0.1:<port>", "http://..." without TLS
  // Connections taken; with TLS, those whose handshake completed.
  int Connections() const { return connections_.load(); }
  // Of those, the handshakes that did not resume an earlier TLS session.
  int FullHandshakes() const { return fullHandshakes_.load(); }

  // The certificate (PEM) the relays present; made once per process.
  static const std::string& CertFile();

 private:
  void acceptLoop();
  void relay(int client);

  int peerPort_;
  bool tls_;
  int port_ = 0;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<int> connections_{0};
  std::atomic<int> fullHandshakes_{0};
  std::mutex mu_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
