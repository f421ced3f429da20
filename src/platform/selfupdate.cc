#include "platform/selfupdate.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/curl.h"
#include "platform/curl_pool.h"
#include "platform/digest.h"
#include "platform/errno_text.h"
#include "platform/format.h"
#include "platform/mkdir_all.h"
#include "platform/path.h"

namespace platform {

namespace {

Error fail(std::string message) { return Error{std::move(message), {}}; }

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// RFC 3339 in local time, "Z" for a zero offset.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char zone[48];
  long a = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(buf) + zone;
}

// A diagnostic line on standard error, with the local date and time.
void logLine(const std::string& text) {
  std::time_t secs = std::chrono::system_clock::to_time_t(CurrentClock().Now());
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  std::cerr << buf << text << std::endl;
}

bool loopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Updates run code fetched from the network: only https, or plain http to
// this machine for tests.
Status checkScheme(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return Status::Fail(Sprintf("invalid update address %q", url));
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme ? scheme : "";
  std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return Status::Ok();
  if (s == "http" && loopbackHost(h)) return Status::Ok();
  return Status::Fail(Sprintf("refusing to update from %s: only https addresses are allowed", url));
}

std::string reasonPhrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct Reply {
  long status = 0;
  std::string statusText;  // "404 Not Found"
  std::string body;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  // Each response of a redirect chain starts again with a status line.
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    size_t sp = line.find(' ');
    *static_cast<std::string*>(user) = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return size * n;
}

// Far above any real executable, compressed or not, so that a reply without
// end, or a small one that inflates without end, stops.
constexpr size_t kExecutableSizeLimit = size_t{1} << 30;

// Through the request machinery every request of the program uses, with
// its read limit, attempt limit and reply size limit.
Result<Reply> get(const std::string& url, size_t sizeLimit = kReplySizeLimit) {
  Status allowed = checkScheme(url);
  if (!allowed.ok()) return allowed.error();
  CurlLease lease(url);
  CURL* curl = lease.get();
  if (!curl) return fail(Sprintf("Get %q: cannot start a request", url));
  Reply reply;
  std::string statusLine;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  lease.SetAttemptLimit(RequestAttemptLimit());
  lease.ReadReplyInto(reply.body, sizeLimit);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &statusLine);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    std::string cause = lease.Ended() != LeaseEnd::None ? lease.EndedText()
                        : errbuf[0]                     ? errbuf
                                                        : curl_easy_strerror(rc);
    return fail(Sprintf("Get %q: %s", url, cause));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.statusText = statusLine;
  if (reply.statusText.find(' ') == std::string::npos) {
    std::string reason = reasonPhrase(reply.status);
    reply.statusText = std::to_string(reply.status) + (reason.empty() ? "" : " " + reason);
  }
  return reply;
}

Result<std::string> fetch(const std::string& url, size_t sizeLimit = kReplySizeLimit) {
  Result<Reply> r = get(url, sizeLimit);
  if (!r.ok()) return r.error();
  if (r->status != 200) return fail(Sprintf("bad http status from %s: %v", url, r->statusText));
  return std::move(r->body);
}

bool equalFold(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

Result<std::string> gunzip(const std::string& in) {
  if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1f || static_cast<unsigned char>(in[1]) != 0x8b)
    return fail("gzip: invalid header");
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start decompression");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  int rc = Z_OK;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof buf - zs.avail_out;
    if (got > kExecutableSizeLimit - out.size()) {
      inflateEnd(&zs);
      return fail("gzip: executable larger than " + std::to_string(kExecutableSizeLimit >> 20) + " MiB");
    }
    out.append(buf, got);
    if (rc == Z_STREAM_END) {
      // Concatenated gzip members make one stream.
      if (zs.avail_in == 0) break;
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      return fail("unexpected EOF");
    }
    std::string msg = zs.msg ? zs.msg : "corrupt input";
    inflateEnd(&zs);
    return fail("gzip: " + msg);
  }
  inflateEnd(&zs);
  return out;
}

Result<std::string> fetchAndVerifyFullBin(const std::string& url, const std::string& want) {
  Result<std::string> gz = fetch(url, kExecutableSizeLimit);
  if (!gz.ok()) {
    logLine("update: fetching full binary, " + gz.error().message);
    return gz.error();
  }
  Result<std::string> bin = gunzip(*gz);
  if (!bin.ok()) {
    logLine("update: fetching full binary, " + bin.error().message);
    return bin.error();
  }
  if (Sha256(*bin) != want) {
    logLine("update: hash mismatch from full binary");
    return fail("new file hash mismatch after patch");
  }
  return bin;
}

}  // namespace

std::string UpdatePlatform() {
#if defined(__x86_64__)
  return "linux-amd64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "";
#endif
}

Result<std::string> RunningExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail("readlink /proc/self/exe: " + ErrnoText(errno));
  return std::string(buf, static_cast<size_t>(n));
}

Result<UpdateInfo> ParseUpdateInfo(const std::string& text) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("invalid version document");
  UpdateInfo info;
  // Members match by name in any letter case; a later one wins.
  for (const auto& [key, value] : doc.items()) {
    if (equalFold(key, "Version")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return fail("invalid version document: Version is not a string");
      info.Version = value.get<std::string>();
    } else if (equalFold(key, "Sha256")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return fail("invalid version document: Sha256 is not a string");
      std::optional<std::string> digest = Base64Decode(value.get<std::string>());
      if (!digest) return fail("invalid version document: illegal base64 data");
      info.Sha256 = *digest;
    }
  }
  if (info.Sha256.size() != 32) return fail("bad cmd hash in info");
  if (info.Version.empty()) return fail("invalid version document: no Version");
  return info;
}

Status Updater::Run() {
  Version.clear();
  std::string exe = Executable;
  if (exe.empty()) {
    Result<std::string> running = RunningExecutable();
    if (!running.ok()) return running.error();
    exe = *running;
  }
  std::string platform = UpdatePlatform();
  if (platform.empty()) return Status::Fail("no update builds are published for this platform");
  const std::string exeDir = DirName(exe);
  std::string stateDir = exeDir + "/" + Dir;

  Status made = MkdirAll(stateDir, 0755);
  if (!made.ok()) return made;

  // The next check is due a day from now plus up to another day.
  std::mt19937_64 rng{std::random_device{}()};
  auto spread = std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, 24 * 3600 * 1000 - 1)(rng));
  auto due = CurrentClock().Now() + std::chrono::hours(24) + spread;
  if (stateDir.back() != '/') stateDir += '/';
  if (!WriteFileAtomic(stateDir + "cktime", rfc3339(due) + "\n", 0644).ok()) return Status::Ok();

  // The directory must take a new file beside the executable.
  std::string probe = exeDir + "/." + baseName(exe) + ".new";
  int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  if (fd < 0) return Status::Fail("open " + probe + ": " + ErrnoText(errno));
  ::close(fd);
  if (::unlink(probe.c_str()) != 0 && errno != ENOENT) return Status::Fail("remove " + probe + ": " + ErrnoText(errno));

  Result<std::string> doc = fetch(ApiURL + QueryEscape(CmdName) + "/" + QueryEscape(platform) + ".json");
  if (!doc.ok()) return doc.error();
  Result<UpdateInfo> info = ParseUpdateInfo(*doc);
  if (!info.ok()) return info.error();
  Version = info->Version;
  if (Version == CurrentVersion) return Status::Ok();

  Result<std::string> bin =
      fetchAndVerifyFullBin(BinURL + "updates/" + QueryEscape(Version) + "/" + QueryEscape(platform) + ".gz", info->Sha256);
  if (!bin.ok()) return bin.error();

  // Written beside the executable and renamed over it: the old one stays
  // whole until the new one is complete, and the running process keeps its
  // own copy open.
  return WriteFileAtomic(exe, *bin, 0755);
}

}  // namespace platform
