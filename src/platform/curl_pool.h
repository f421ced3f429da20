// Easy handles kept for the life of the process with their open
// connections, one per origin: the requests of a whole command to a host,
// from every thread, share one connection and its TLS session.
//
// A handle serves one transfer at a time (libcurl does not support sharing
// one connection cache between threads at once), so a request to a host
// whose handle is busy waits for it, up to 2 s from that transfer's start;
// after that, and for transfers that run side by side by design (an
// upload's parts), a request takes a handle of its own, whose connection
// resumes the TLS session of the origin's first.
#pragma once

#include <sys/types.h>

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The read limit of every request: a transfer that moves no byte, either
// way, for this long ends (60 s unless set; zero or less sets the default).
std::chrono::milliseconds RequestReadLimit();
void SetRequestReadLimit(std::chrono::milliseconds limit);

// The limit on the whole of an attempt whose reply is read into memory,
// from the end of sending its body to the end of its reply, so that a
// trickle ends too while a long upload goes on (5 min unless set; zero or
// less sets the default).
std::chrono::milliseconds RequestAttemptLimit();
void SetRequestAttemptLimit(std::chrono::milliseconds limit);

// The size limit of a reply read into memory, far above any real one.
inline constexpr std::size_t kReplySizeLimit = std::size_t{64} << 20;

// "scheme://host:port" of an absolute address, in lower case; what lies
// before the path, query or fragment of any other text.
std::string CurlOrigin(std::string_view url);

// How a lease ended its transfer itself.
enum class LeaseEnd {
  None,
  Stalled,       // no byte moved for the read limit
  AttemptLimit,  // the reply was not complete within the attempt limit
  Oversized,     // the reply passed kReplySizeLimit
  Resend,        // libcurl would have sent a send-once request again
};

// A handle lent for one transfer: the origin's own, once no other transfer
// holds it; else, for a side-by-side transfer, one started while this
// thread holds an origin's handle, or when the holder's transfer has run
// for 2 s, an idle spare or a new one. Its options are libcurl's defaults,
// except that the sockets it opens are closed on exec, that TLS sessions
// and resolved names are shared with the process's other handles, and that
// the transfer ends at the read limit (its progress and pre-request
// functions are the lease's). When the lease ends
// the handle is reset and kept with its connections. Null when libcurl
// cannot make a handle.
class CurlLease {
 public:
  enum class Use { Shared, SideBySide };
  explicit CurlLease(std::string_view url, Use use = Use::Shared);
  ~CurlLease();
  CurlLease(const CurlLease&) = delete;
  CurlLease& operator=(const CurlLease&) = delete;

  CURL* get() const { return curl_; }
  explicit operator bool() const { return curl_ != nullptr; }

  // Another read limit for this transfer.
  void SetReadLimit(std::chrono::milliseconds limit) { state_.readLimit = limit; }
  // A limit on the attempt, from the end of sending the request body to the
  // end of the reply; zero is none.
  void SetAttemptLimit(std::chrono::milliseconds limit) { state_.attemptLimit = limit; }
  // The reply body goes into `into`, and ends the transfer when it passes
  // the limit (a download of a known kind may need a larger one).
  void ReadReplyInto(std::string& into, size_t limit = kReplySizeLimit);
  // A request that changes something is sent once: when libcurl would send
  // it again on a new connection (it does so when a kept connection turns
  // out dead before the first reply byte), the transfer ends instead, since
  // the peer may have acted on it.
  void SendOnce() { state_.sendOnce = true; }

  LeaseEnd Ended() const { return state_.ended; }
  // Why the lease ended the transfer ("no data for 60s"); empty when it
  // did not.
  std::string EndedText() const;

 private:
  struct State {
    std::chrono::milliseconds readLimit{0};
    std::chrono::milliseconds attemptLimit{0};
    std::chrono::steady_clock::time_point last, replyFrom;
    bool replyTimed = false;
    long long moved = -1;
    bool sendOnce = false;
    int sends = 0;  // times the request went out
    std::string* reply = nullptr;
    size_t replyLimit = kReplySizeLimit;
    LeaseEnd ended = LeaseEnd::None;
  };
  static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
  static int onPrereq(void* user, char* remoteIp, char* localIp, int remotePort, int localPort);
  static size_t onReply(char* data, size_t size, size_t n, void* user);

  std::string origin_;
  CURL* curl_ = nullptr;
  bool own_ = false;  // the origin's own handle
  pid_t owner_ = 0;
  State state_;
};

}  // namespace platform
