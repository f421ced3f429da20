#include "platform/curl_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/curl.h"

namespace platform {

namespace {

// Idle handles kept per origin: enough for the uploader's parallel parts.
constexpr size_t kIdlePerOrigin = 16;

struct Pool {
  std::mutex mu;
  pid_t owner = 0;
  // Replaced, never freed, in a forked child: the parent's connections are
  // the parent's, and closing them there would write to its sockets.
  std::unordered_map<std::string, std::vector<CURL*>>* idle = nullptr;
};

// Never destroyed: handles may still be lent when the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Under the pool's lock.
std::unordered_map<std::string, std::vector<CURL*>>& idleOfThisProcess(Pool& p) {
  pid_t self = getpid();
  if (!p.idle || p.owner != self) {
    p.idle = new std::unordered_map<std::string, std::vector<CURL*>>;
    p.owner = self;
  }
  return *p.idle;
}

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

std::string CurlOrigin(std::string_view url) {
  size_t scheme = url.find("://");
  size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", from);
  std::string origin(url.substr(0, end));
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

CurlLease::CurlLease(std::string_view url) : origin_(CurlOrigin(url)), owner_(getpid()) {
  CurlGlobalInit();
  CURLSH* share = nullptr;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    auto& idle = idleOfThisProcess(p);
    share = shareOfThisProcess(p);
    auto it = idle.find(origin_);
    if (it != idle.end() && !it->second.empty()) {
      curl_ = it->second.back();
      it->second.pop_back();
    }
  }
  if (!curl_) curl_ = curl_easy_init();
  if (!curl_) return;
  curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, closeOnExec);
  if (share) curl_easy_setopt(curl_, CURLOPT_SHARE, share);
  stall_.limit = RequestReadLimit();
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &stall_);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

// libcurl calls it about once a second while a transfer waits, and at
// every byte moved.
int CurlLease::onProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* s = static_cast<Stall*>(user);
  auto now = std::chrono::steady_clock::now();
  long long moved = static_cast<long long>(dlNow) + static_cast<long long>(ulNow);
  if (moved != s->moved) {
    s->moved = moved;
    s->last = now;
    return 0;
  }
  if (s->limit.count() > 0 && now - s->last >= s->limit) {
    s->stalled = true;
    return 1;
  }
  return 0;
}

std::string CurlLease::StallText() const {
  long long ms = stall_.limit.count();
  return "no data for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms");
}

void CurlLease::SendOnce() {
  if (curl_) curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
}

CurlLease::~CurlLease() {
  if (!curl_) return;
  // A handle lent before a fork belongs to the parent.
  if (getpid() != owner_) return;
  curl_easy_reset(curl_);
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    auto& idle = idleOfThisProcess(p)[origin_];
    if (idle.size() < kIdlePerOrigin) {
      idle.push_back(curl_);
      return;
    }
  }
  curl_easy_cleanup(curl_);
}

}  // namespace platform
