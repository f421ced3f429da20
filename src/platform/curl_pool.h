// Easy handles kept for the life of the process with their open
// connections, one set per origin: requests to a host reuse a connection,
// and its TLS session, instead of opening one each.
//
// Each handle serves one transfer at a time, so threads never share a
// connection; a thread that finds no idle handle for the origin makes one,
// and its connection resumes the TLS session of the origin's first.
#pragma once

#include <sys/types.h>

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// The read limit of every request: a transfer that moves no byte, either
// way, for this long ends (60 s unless set; zero or less sets the default).
std::chrono::milliseconds RequestReadLimit();
void SetRequestReadLimit(std::chrono::milliseconds limit);

// "scheme://host:port" of an absolute address, in lower case; what lies
// before the path, query or fragment of any other text.
std::string CurlOrigin(std::string_view url);

// A handle lent for one transfer: one that served the address's origin
// before when one is idle, else a new one. Its options are libcurl's
// defaults, except that the sockets it opens are closed on exec, that TLS
// sessions and resolved names are shared with the process's other handles,
// and that the transfer ends at the read limit (its progress function is
// the lease's). When the lease ends the handle is reset and kept with its
// connections. Null when libcurl cannot make a handle.
class CurlLease {
 public:
  explicit CurlLease(std::string_view url);
  ~CurlLease();
  CurlLease(const CurlLease&) = delete;
  CurlLease& operator=(const CurlLease&) = delete;

  CURL* get() const { return curl_; }
  explicit operator bool() const { return curl_ != nullptr; }

  // Another read limit for this transfer.
  void SetReadLimit(std::chrono::milliseconds limit) { stall_.limit = limit; }
  // Set when the read limit ended the transfer; then "no data for 60s".
  bool Stalled() const { return stall_.stalled; }
  std::string StallText() const;

  // A request that changes something goes on a new connection: libcurl
  // sends a request again when a kept connection turns out dead before the
  // first reply byte, and that must not happen to one that may have been
  // acted on.
  void SendOnce();

 private:
  struct Stall {
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point last;
    long long moved = -1;
    bool stalled = false;
  };
  static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

  std::string origin_;
  CURL* curl_ = nullptr;
  pid_t owner_ = 0;
  Stall stall_;
};

}  // namespace platform
