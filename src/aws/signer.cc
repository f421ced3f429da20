#include "aws/signer.h"

#include <algorithm>
#include <map>
#include <vector>

#include "aws/encoding.h"

namespace aws {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trims and folds runs of white space to one blank.
std::string trimAll(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = !out.empty();
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.push_back(c);
    }
  }
  return out;
}

bool unsignedHeader(const std::string& lname) {
  static const char* skip[] = {"authorization", "connection", "expect", "keep-alive", "proxy-authenticate",
                               "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade",
                               "user-agent", "x-amzn-trace-id"};
  for (const char* s : skip)
    if (lname == s) return true;
  return false;
}

std::string removeDotSegments(const std::string& path) {
  if (path.empty()) return "/";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string seg = path.substr(start, slash - start);
    if (!seg.empty() && seg != ".") {
      if (seg == "..") {
        if (!out.empty()) out.pop_back();
      } else {
        out.push_back(seg);
      }
    }
    start = slash + 1;
  }
  std::string r = path.front() == '/' ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) r += (i ? "/" : "") + out[i];
  if (path.back() == '/' && !out.empty()) r += "/";
  return r;
}

std::string canonicalQuery(const std::string& query) {
  if (query.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    auto eq = pair.find('=');
    if (eq == std::string::npos) pairs.emplace_back(pair, "");
    else pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

std::string payloadHash(const HttpRequest& request) {
  std::string h = HeaderValue(request.headers, "X-Amz-Content-SHA256");
  return h.empty() ? Sha256Hex(request.body.view()) : h;
}

std::string scope(const SigningOptions& o, std::chrono::system_clock::time_point now) {
  return AmzDay(now) + "/" + o.region + "/" + o.service + "/aws4_request";
}

}  // namespace

std::string CanonicalRequest(const HttpRequest& request, const SigningOptions& options, std::string* signedHeaders) {
  auto url = ParseUrl(request.url).value_or(Url{});
  std::string path = url.path.empty() ? "/" : url.path;
  if (!options.s3) path = UriEncode(removeDotSegments(path), true);

  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& [k, v] : request.headers) {
    std::string l = lower(k);
    if (!unsignedHeader(l)) headers[l].push_back(trimAll(v));
  }
  if (!headers.count("host")) headers["host"].push_back(url.Authority());

  std::string canonicalHeaders, names;
  for (const auto& [k, values] : headers) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "," : "") + values[i];
    canonicalHeaders += k + ":" + joined + "\n";
    names += (names.empty() ? "" : ";") + k;
  }
  if (signedHeaders) *signedHeaders = names;
  return request.method + "\n" + path + "\n" + canonicalQuery(url.query) + "\n" + canonicalHeaders + "\n" + names +
         "\n" + payloadHash(request);
}

std::string StringToSign(const std::string& canonicalRequest, const SigningOptions& options,
                         std::chrono::system_clock::time_point now) {
  return "AWS4-HMAC-SHA256\n" + AmzDate(now) + "\n" + scope(options, now) + "\n" + Sha256Hex(canonicalRequest);
}

void SignRequest(HttpRequest& request, const Credentials& credentials, const SigningOptions& options,
                 std::chrono::system_clock::time_point now) {
  auto drop = [&](std::string_view name) {
    std::erase_if(request.headers, [&](const auto& h) { return lower(h.first) == name; });
  };
  drop("authorization");
  drop("x-amz-date");
  drop("date");
  request.headers.emplace_back("X-Amz-Date", AmzDate(now));
  drop("x-amz-security-token");
  if (!credentials.sessionToken.empty()) request.headers.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  if (options.s3) {
    drop("x-amz-content-sha256");
    request.headers.emplace_back("X-Amz-Content-SHA256", Sha256Hex(request.body.view()));
  }

  std::string signedHeaders;
  std::string canonical = CanonicalRequest(request, options, &signedHeaders);
  std::string toSign = StringToSign(canonical, options, now);
  std::string key = HmacSha256("AWS4" + credentials.secretAccessKey, AmzDay(now));
  key = HmacSha256(key, options.region);
  key = HmacSha256(key, options.service);
  key = HmacSha256(key, "aws4_request");
  std::string signature = Hex(HmacSha256(key, toSign));
  request.headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" +
                                                    scope(options, now) + ", SignedHeaders=" + signedHeaders +
                                                    ", Signature=" + signature);
}

}  // namespace aws
