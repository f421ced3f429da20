/*
 * Sends one HTTP exchange over a leased libcurl handle and follows redirects itself. Each pass of
 * the loop sets up the handle from the current hop, collects headers and body through callbacks,
 * then returns a reply, returns an error or rewrites the hop for the next address. One deadline
 * covers all the passes. Failures carry a code that tells whether the request could not be made,
 * was not answered, ran out of time or broke off while its reply was read.
 */
#include "corbelixApi/transport.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/curl.h"
#include "platform/curl_pool.h"

namespace corbelixApi {

namespace {

// Folds ASCII letters alone, so the result does not depend on the locale and bytes above 127 stay
// as they are.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// A variable that is set but empty counts as unset, so the second name is still tried.
std::string envAny(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

struct Url {
  std::string scheme, host, port;
};

// Parses an absolute http or https address; the error is the parser's.
platform::Result<Url> parseUrl(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return platform::Result<Url>::Fail(curl_url_strerror(rc));
  Url out;
  // A part that is missing leaves its string empty, which the checks below rely on. The text from
  // curl_url_get is allocated by libcurl and must be freed with curl_free.
  auto part = [&](CURLUPart what, std::string& into, unsigned flags) {
    char* p = nullptr;
    if (curl_url_get(u.get(), what, &p, flags) == CURLUE_OK && p) {
      into = p;
      curl_free(p);
    }
  };
  part(CURLUPART_SCHEME, out.scheme, 0);
  part(CURLUPART_HOST, out.host, 0);
  part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT);
  for (char& c : out.scheme) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  for (char& c : out.host) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
  if (out.scheme != "http" && out.scheme != "https") {
    return platform::Result<Url>::Fail("unsupported protocol scheme \"" + out.scheme + "\"");
  }
  if (out.host.empty()) return platform::Result<Url>::Fail("no host in request URL");
  return out;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // The digits-and-dots test keeps a name such as 127.example.com from passing as a loopback
  // address.
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The proxy for an address, as the standard proxy variables choose it;
// requests to the loopback host are never proxied.
std::string proxyFor(const Url& u) {
  if (isLoopbackHost(u.host)) return "";
  if (u.scheme == "https") return envAny("HTTPS_PROXY", "https_proxy");
  // Under CGI, HTTP_PROXY may come from a request header.
  const char* cgi = std::getenv("REQUEST_METHOD");
  if (cgi && *cgi) return "";
  return envAny("HTTP_PROXY", "http_proxy");
}

struct HopState {
  int status = 0;
  bool headersDone = false;
  Header header;
  std::string body;
};

// Called by libcurl for each header line. It must return the full length, since any other count
// aborts the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<HopState*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new block, and an exchange may have several, such as 100 before 200.
  // Clearing here leaves the last block's headers.
  if (line.rfind("HTTP/", 0) == 0) {
    s->header.clear();
    s->headersDone = false;
    size_t sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index 9 give 200.
    s->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    // The blank line after a 1xx block does not end the headers, as the final reply is still to
    // come.
    if (s->status >= 200) s->headersDone = true;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Repeated headers gather under one key in the order received.
      s->header[CanonicalHeaderKey(line.substr(0, colon))].emplace_back(value);
    }
  }
  return len;
}

struct Hop {
  std::string method;
  std::string url;
  Header header;
  std::optional<std::string> body;
};

// Other 3xx codes, such as 304, are returned to the caller as replies.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Names that differ only in case are equal as keys. When one name is a prefix of the other, the
// shorter sorts first: Accept before Accept-Encoding.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (upper && u >= 'a' && u <= 'z') c = static_cast<char>(u - ('a' - 'A'));
    if (!upper && u >= 'A' && u <= 'Z') c = static_cast<char>(u + ('a' - 'A'));
    // A letter after a hyphen is raised and the rest are lowered: "content-TYPE" becomes
    // "Content-Type".
    upper = c == '-';
  }
  return out;
}

std::string OperationWord(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out += static_cast<char>(i == 0 ? c : lower(c));
  }
  return out;
}

platform::Result<ExchangeReply> Send(const Exchange& exchange) {
  using Clock = std::chrono::steady_clock;
  platform::CurlGlobalInit();
  // Fixed once before the loop, so redirects use up the same allowance instead of restarting it.
  const auto deadline = Clock::now() + exchange.timeout;
  auto failure = [](const std::string& method, const std::string& url, const std::string& cause, const char* code) {
    return platform::Result<ExchangeReply>(
        platform::Error{OperationWord(method) + " \"" + url + "\": " + cause, code});
  };

  platform::Result<Url> origin = parseUrl(exchange.url);
  if (!origin) {
    return platform::Result<ExchangeReply>(
        platform::Error{"parse \"" + exchange.url + "\": " + origin.error().message, kCreateFailed});
  }

  Hop hop{exchange.method, exchange.url, exchange.header, exchange.body};
  Url current = *origin;
  for (int redirects = 0;; ++redirects) {
    // Zero means no limit, as when the exchange's timeout is zero or negative.
    long limitMs = 0;
    if (exchange.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return failure(hop.method, hop.url, "time limit exceeded while awaiting headers", kSendTimedOut);
      limitMs = static_cast<long>(left);
    }

    // The handle keeps its connection to the host for the next request.
    platform::CurlLease curl(hop.url);
    if (!curl) return failure(hop.method, hop.url, "cannot make an HTTP client", kCreateFailed);
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    HopState state;

    curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Redirects are followed by this loop, which decides which headers, method and body go on.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION,
                     exchange.http1Only ? static_cast<long>(CURL_HTTP_VERSION_1_1)
                                        : static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (limitMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limitMs);
    // Judged by the hop's current method, so a POST that a redirect turned into GET is not marked.
    if (hop.method != "GET" && hop.method != "HEAD") curl.SendOnce();
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
    curl.ReadReplyInto(state.body);

    std::string proxy = proxyFor(current);
    // Set even when empty: an empty string turns proxies off, while an unset option would let
    // libcurl read the variables itself and bypass proxyFor.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    std::string noProxy = envAny("NO_PROXY", "no_proxy");
    if (!proxy.empty() && !noProxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());

    // These three methods send a body of length zero when none was given; a DELETE without a body
    // sends none.
    bool sendsBody = hop.body.has_value() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    static const std::string noBody;
    const std::string& bytes = hop.body ? *hop.body : noBody;
    if (sendsBody) {
      // The explicit size lets the body hold zero bytes. libcurl does not copy the data, so
      // hop.body must stay unchanged until the transfer ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes.data());
      // POSTFIELDS selects POST, so the real method has to be named for PUT, PATCH and others.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    platform::CurlHeaderList list;
    for (const auto& [name, values] : hop.header) {
      for (const std::string& value : values) {
        if (platform::Status st = list.Add(name, value); !st)
          return failure(hop.method, hop.url, st.error().message, kCreateFailed);
      }
    }
    // libcurl's own additions that the request must not carry.
    list.Suppress("Expect");
    // With POSTFIELDS libcurl would otherwise add a form Content-Type that the caller never chose.
    if (sendsBody && hop.header.find("Content-Type") == hop.header.end()) list.Suppress("Content-Type");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      platform::LeaseEnd ended = curl.Ended();
      // The lease's own reason comes first, then libcurl's detailed text, then the general text
      // for the code.
      std::string cause = ended != platform::LeaseEnd::None ? curl.EndedText() : errbuf[0] ? errbuf : curl_easy_strerror(rc);
      while (!cause.empty() && cause.back() == '\n') cause.pop_back();
      // The size limit's error names the request.
      if (ended == platform::LeaseEnd::Oversized) return failure(hop.method, hop.url, cause, kReadFailed);
      // Once the final headers are in, the failure belongs to reading the body, and its text is
      // the bare cause without method or address.
      if (state.headersDone) return platform::Result<ExchangeReply>(platform::Error{cause, kReadFailed});
      if (rc == CURLE_URL_MALFORMAT) return failure(hop.method, hop.url, cause, kCreateFailed);
      bool timedOut = rc == CURLE_OPERATION_TIMEDOUT || ended == platform::LeaseEnd::Stalled;
      return failure(hop.method, hop.url, cause, timedOut ? kSendTimedOut : kSendFailed);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // libcurl resolves a relative Location to an absolute address here. The string belongs to the
    // handle, hence the copy below.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(static_cast<int>(status)) || !location || !*location) {
      ExchangeReply reply;
      reply.status = static_cast<int>(status);
      reply.header = std::move(state.header);
      reply.body = std::move(state.body);
      return reply;
    }

    std::string target = location;
    // The count starts at 0, so ten redirects are followed and the eleventh fails.
    if (redirects >= 10) return failure(hop.method, target, "stopped after 10 redirects", kSendFailed);
    platform::Result<Url> next = parseUrl(target);
    if (!next) return failure(hop.method, target, next.error().message, kSendFailed);
    // Credentials stay with their origin. A change of scheme alone, https to http on the same
    // host, also drops them.
    if (next->scheme != current.scheme || next->host != current.host || next->port != current.port) {
      hop.header.erase("Authorization");
      hop.header.erase("Cookie");
    }
    // These codes turn the request into a GET without a body, though HEAD stays HEAD; 307 and 308
    // repeat method and body. Headers describing the dropped body go with it.
    if (status == 301 || status == 302 || status == 303) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      if (hop.body) {
        hop.body.reset();
        hop.header.erase("Content-Type");
        hop.header.erase("Content-Length");
      }
    }
    hop.url = target;
    // Must move along with hop.url, as the next pass picks its proxy and compares origins by it.
    current = *next;
  }
}

}  // namespace corbelixApi
