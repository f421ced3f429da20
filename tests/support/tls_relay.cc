#include "tls_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <stdexcept>

#include "cli_runner.h"

namespace testsupport {

namespace {

struct CertPair {
  TempDir dir;
  std::string cert, key;
};

const CertPair& certPair() {
  static const CertPair* pair = [] {
    auto* p = new CertPair;
    p->cert = p->dir.path() + "/cert.pem";
    p->key = p->dir.path() + "/key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " + p->key + " -out " + p->cert +
                             " 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return p;
  }();
  return *pair;
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

const std::string& TlsRelay::CertFile() { return certPair().cert; }

TlsRelay::TlsRelay(int peerPort, bool tls) : peerPort_(peerPort), tls_(tls) {
  if (tls_) {
    const CertPair& pair = certPair();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, pair.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pair.key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot set up the relay's TLS");
    ctx_ = ctx;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsRelay::~TlsRelay() {
  (void)::write(stopPipe_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : clients_)
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  close(listenFd_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsRelay::Url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }

void TlsRelay::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    clients_.push_back(client);
    threads_.emplace_back([this, client] { relay(client); });
  }
}

void TlsRelay::relay(int client) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, client);
  }
  auto fromClient = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::read(client, buf, n)); };
  auto toClient = [&](const char* buf, int n) {
    return ssl ? SSL_write(ssl, buf, n) > 0 : writeAll(client, buf, static_cast<size_t>(n));
  };
  int peer = -1;
  if (!ssl || SSL_accept(ssl) == 1) {
    ++connections_;
    if (ssl && !SSL_session_reused(ssl)) ++fullHandshakes_;
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(peerPort_));
    if (connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      char buf[16384];
      for (;;) {
        bool clientReady = ssl && SSL_pending(ssl) > 0, peerReady = false;
        if (!clientReady) {
          pollfd fds[3] = {{client, POLLIN, 0}, {peer, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
          if (poll(fds, 3, -1) < 0) continue;
          if (fds[2].revents) break;
          clientReady = fds[0].revents != 0;
          peerReady = fds[1].revents != 0;
        }
        if (clientReady) {
          int n = fromClient(buf, sizeof buf);
          if (n <= 0 || !writeAll(peer, buf, static_cast<size_t>(n))) break;
        }
        if (peerReady) {
          ssize_t n = ::read(peer, buf, sizeof buf);
          if (n <= 0 || !toClient(buf, static_cast<int>(n))) break;
        }
      }
    }
  }
  if (peer >= 0) close(peer);
  if (ssl) SSL_free(ssl);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& fd : clients_)
    if (fd == client) fd = -1;
  close(client);
}

}  // namespace testsupport
