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

#include <string>
#include <string_view>

namespace platform {

// "scheme://host:port" of an absolute address, in lower case; what lies
// before the path, query or fragment of any other text.
std::string CurlOrigin(std::string_view url);

// A handle lent for one transfer: one that served the address's origin
// before when one is idle, else a new one. Its options are libcurl's
// defaults, except that the sockets it opens are closed on exec and that TLS
// sessions and resolved names are shared with the process's other handles. When the
// lease ends the handle is reset and kept with its connections. Null when
// libcurl cannot make a handle.
class CurlLease {
 public:
  explicit CurlLease(std::string_view url);
  ~CurlLease();
  CurlLease(const CurlLease&) = delete;
  CurlLease& operator=(const CurlLease&) = delete;

  CURL* get() const { return curl_; }
  explicit operator bool() const { return curl_ != nullptr; }

 private:
  std::string origin_;
  CURL* curl_ = nullptr;
  pid_t owner_ = 0;
};

}  // namespace platform
