#include "utils/proxy_env.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/base64.h"

namespace utils {

namespace {

std::string envAny(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An address and a prefix length; false when text is no address.
bool parseAddress(const std::string& text, unsigned char out[16], int* family) {
  if (inet_pton(AF_INET, text.c_str(), out) == 1) {
    *family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), out) == 1) {
    *family = AF_INET6;
    return true;
  }
  return false;
}

bool addressMatches(const std::string& entry, const std::string& host) {
  unsigned char h[16], e[16];
  int hf = 0, ef = 0;
  if (!parseAddress(host, h, &hf)) return false;
  std::string address = entry;
  int bits = -1;
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    address = entry.substr(0, slash);
    std::string n = entry.substr(slash + 1);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(n.c_str());
  }
  if (!parseAddress(address, e, &ef) || ef != hf) return false;
  int size = hf == AF_INET ? 32 : 128;
  if (bits < 0 || bits > size) bits = size;
  for (int i = 0; i < bits; ++i) {
    int mask = 0x80 >> (i % 8);
    if ((h[i / 8] & mask) != (e[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool NoProxyMatches(const std::string& list, const std::string& hostIn) {
  std::string host = lower(hostIn);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (trim(list) == "*") return true;
  unsigned char scratch[16];
  int family = 0;
  bool hostIsAddress = parseAddress(host, scratch, &family);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = lower(trim(list.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (hostIsAddress) {
      if (entry.size() > 1 && entry.front() == '[' && entry.find(']') != std::string::npos)
        entry = entry.substr(1, entry.find(']') - 1) + entry.substr(entry.find(']') + 1);
      if (addressMatches(entry, host)) return true;
      continue;
    }
    if (entry.front() == '.') entry.erase(0, 1);
    if (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

platform::Result<std::optional<ProxyServer>> ProxyFromEnvironment(const std::string& scheme, const std::string& hostIn) {
  using R = platform::Result<std::optional<ProxyServer>>;
  std::string host = lower(hostIn);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (isLoopbackHost(host)) return std::optional<ProxyServer>();
  std::string setting;
  if (scheme == "https") {
    setting = envAny("HTTPS_PROXY", "https_proxy");
  } else {
    // Under CGI, HTTP_PROXY may come from a request header.
    const char* cgi = std::getenv("REQUEST_METHOD");
    if (!cgi || !*cgi) setting = envAny("HTTP_PROXY", "http_proxy");
  }
  if (setting.empty()) return std::optional<ProxyServer>();
  if (NoProxyMatches(envAny("NO_PROXY", "no_proxy"), host)) return std::optional<ProxyServer>();

  std::string rest = setting;
  if (size_t sep = rest.find("://"); sep != std::string::npos) {
    std::string proxyScheme = lower(rest.substr(0, sep));
    if (proxyScheme != "http") return R::Fail("proxyconnect: unsupported proxy scheme \"" + proxyScheme + "\"");
    rest = rest.substr(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyServer p;
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    std::string credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = credentials.find(':');
    std::string user = unescape(credentials.substr(0, colon));
    std::string password = colon == std::string::npos ? "" : unescape(credentials.substr(colon + 1));
    p.authorization = "Basic " + platform::Base64Encode(user + ":" + password);
  }
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return R::Fail("proxyconnect: invalid proxy address \"" + setting + "\"");
    p.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') p.port = rest.substr(1);
  } else if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
    p.host = rest.substr(0, colon);
    p.port = rest.substr(colon + 1);
  } else {
    p.host = rest;
  }
  if (p.port.empty()) p.port = "1080";  // libcurl's default for a proxy
  if (p.host.empty() || p.port.find_first_not_of("0123456789") != std::string::npos)
    return R::Fail("proxyconnect: invalid proxy address \"" + setting + "\"");
  return std::optional<ProxyServer>(std::move(p));
}

}  // namespace utils
