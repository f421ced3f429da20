#include "platform/curl_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/curl.h"

namespace platform {

namespace {

// Idle spare handles kept per origin: enough for the uploader's parallel
// parts.
constexpr size_t kIdlePerOrigin = 16;

// The longest a request waits for the transfer that holds its origin's
// handle, counted from that transfer's start: a slow or stalled reply does
// not hold up the requests of other threads beyond it.
constexpr std::chrono::seconds kLongestWait{2};

struct Origin {
  CURL* own = nullptr;  // the handle whose connection the origin's requests share
  bool busy = false;
  std::chrono::steady_clock::time_point busySince;
  std::vector<CURL*> spare;
};
using Origins = std::unordered_map<std::string, Origin>;

struct Pool {
  std::mutex mu;
  std::condition_variable freed;
  pid_t owner = 0;
  // Replaced, never freed, in a forked child: the parent's connections are
  // the parent's, and closing them there would write to its sockets.
  Origins* origins = nullptr;
};

// Never destroyed: handles may still be lent when the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Under the pool's lock.
Origins& originsOfThisProcess(Pool& p) {
  pid_t self = getpid();
  if (!p.origins || p.owner != self) {
    p.origins = new Origins;
    p.owner = self;
  }
  return *p.origins;
}

// Origins' own handles this thread holds: a request made while one is held
// takes a spare instead of waiting for itself.
thread_local int ownHeld = 0;

// TLS sessions and resolved names shared by every handle of the process, so
// that a second connection to a host, opened while the first is busy,
// resumes the first one's TLS session instead of a full handshake.
struct Share {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[data].lock();
}
void unlockShared(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }

// Under the pool's lock. Made anew, never freed, in a forked child: a lock
// another thread held at the fork would never be released there.
CURLSH* shareOfThisProcess(Pool& p) {
  static Share* share = nullptr;
  static pid_t owner = 0;
  pid_t self = getpid();
  if (!share || owner != self) {
    share = new Share;
    owner = self;
    share->share = curl_share_init();
    if (share->share) {
      curl_share_setopt(share->share, CURLSHOPT_LOCKFUNC, lockShared);
      curl_share_setopt(share->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
      curl_share_setopt(share->share, CURLSHOPT_USERDATA, share);
      curl_share_setopt(share->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  return share->share;
}

constexpr std::chrono::milliseconds kDefaultReadLimit{60000};
std::atomic<long long> readLimitMs{kDefaultReadLimit.count()};
constexpr std::chrono::milliseconds kDefaultAttemptLimit{300000};
std::atomic<long long> attemptLimitMs{kDefaultAttemptLimit.count()};

// "60s", or "250ms" for a limit of no whole seconds.
std::string limitText(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

int closeOnExec(void*, curl_socket_t fd, curlsocktype) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

}  // namespace

std::chrono::milliseconds RequestReadLimit() { return std::chrono::milliseconds(readLimitMs.load()); }

void SetRequestReadLimit(std::chrono::milliseconds limit) {
  readLimitMs = limit.count() > 0 ? limit.count() : kDefaultReadLimit.count();
}

std::chrono::milliseconds RequestAttemptLimit() { return std::chrono::milliseconds(attemptLimitMs.load()); }

void SetRequestAttemptLimit(std::chrono::milliseconds limit) {
  attemptLimitMs = limit.count() > 0 ? limit.count() : kDefaultAttemptLimit.count();
}

std::string CurlOrigin(std::string_view url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", from);
  std::string origin(url.substr(0, end));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

CurlLease::CurlLease(std::string_view url, Use use) : origin_(CurlOrigin(url)), owner_(getpid()) {
  CurlGlobalInit();
  CURLSH* share = nullptr;
  {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mu);
    share = shareOfThisProcess(p);
    Origin* o = &originsOfThisProcess(p)[origin_];
    while (use == Use::Shared && ownHeld == 0 && o->busy) {
      auto until = o->busySince + kLongestWait;
      if (std::chrono::steady_clock::now() >= until) break;
      p.freed.wait_until(lock, until);
      // A fork in another thread may have replaced the map.
      o = &originsOfThisProcess(p)[origin_];
    }
    if (!o->busy) {
      if (!o->own) o->own = curl_easy_init();
      if (o->own) {
        o->busy = true;
        o->busySince = std::chrono::steady_clock::now();
        own_ = true;
        ++ownHeld;
        curl_ = o->own;
      }
    } else if (!o->spare.empty()) {
      curl_ = o->spare.back();
      o->spare.pop_back();
    }
  }
  if (!curl_) curl_ = curl_easy_init();
  if (!curl_) return;
  curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, closeOnExec);
  if (share) curl_easy_setopt(curl_, CURLOPT_SHARE, share);
  state_.readLimit = RequestReadLimit();
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &state_);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(curl_, CURLOPT_PREREQDATA, &state_);
}

// libcurl calls it about once a second while a transfer waits, and at
// every byte moved.
int CurlLease::onProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* s = static_cast<State*>(user);
  auto now = std::chrono::steady_clock::now();
  // The reply's time starts once the request and its body are sent; the
  // body's size is known once the request has started.
  if (!s->replyTimed && s->sends > 0 && ulNow >= ulTotal) {
    s->replyTimed = true;
    s->replyFrom = now;
  }
  if (s->replyTimed && s->attemptLimit.count() > 0 && now - s->replyFrom >= s->attemptLimit) {
    s->ended = LeaseEnd::AttemptLimit;
    return 1;
  }
  long long moved = static_cast<long long>(dlNow) + static_cast<long long>(ulNow);
  if (moved != s->moved) {
    s->moved = moved;
    s->last = now;
    return 0;
  }
  if (s->readLimit.count() > 0 && now - s->last >= s->readLimit) {
    s->ended = LeaseEnd::Stalled;
    return 1;
  }
  return 0;
}

// Called each time the request is about to go out, on a new or a kept
// connection; a second time only when libcurl sends it again.
int CurlLease::onPrereq(void* user, char*, char*, int, int) {
  auto* s = static_cast<State*>(user);
  if (s->sends++ > 0 && s->sendOnce) {
    s->ended = LeaseEnd::Resend;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t CurlLease::onReply(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<State*>(user);
  size_t len = size * n;
  if (len > s->replyLimit - s->reply->size()) {
    s->ended = LeaseEnd::Oversized;
    return 0;
  }
  s->reply->append(data, len);
  return len;
}

void CurlLease::ReadReplyInto(std::string& into, size_t limit) {
  if (!curl_) return;
  state_.reply = &into;
  state_.replyLimit = limit;
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, onReply);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &state_);
}

std::string CurlLease::EndedText() const {
  switch (state_.ended) {
    case LeaseEnd::None:
      return "";
    case LeaseEnd::Stalled:
      return "no data for " + limitText(state_.readLimit);
    case LeaseEnd::AttemptLimit:
      return "reply not complete within " + limitText(state_.attemptLimit);
    case LeaseEnd::Oversized:
      return "reply larger than " + std::to_string(state_.replyLimit >> 20) + " MiB";
    case LeaseEnd::Resend:
      return "connection closed before any reply";
  }
  return "";
}

CurlLease::~CurlLease() {
  if (!curl_) return;
  // A handle lent before a fork belongs to the parent.
  if (getpid() != owner_) return;
  curl_easy_reset(curl_);
  if (own_) --ownHeld;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    Origin& o = originsOfThisProcess(p)[origin_];
    if (own_) {
      o.busy = false;
      p.freed.notify_all();
      return;
    }
    if (o.spare.size() < kIdlePerOrigin) {
      o.spare.push_back(curl_);
      return;
    }
  }
  curl_easy_cleanup(curl_);
}

}  // namespace platform
