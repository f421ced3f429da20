#include "aws/rest_protocol.h"

#include "aws/encoding.h"

namespace aws {

namespace {

bool virtualHostable(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

}  // namespace

std::string PathLabel(const std::string& value, bool greedy) { return UriEncode(value, greedy); }

std::string RestUrl(const std::string& base, const RestRequest& request) {
  std::string url = base + (request.path.empty() ? "/" : request.path);
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : request.query) {
    url += sep + UriEncode(k) + "=" + UriEncode(v);
    sep = '&';
  }
  return url;
}

platform::Result<HttpResponse> RestCall(const ServiceClient& client, const RestRequest& request, bool sign) {
  auto endpoint = client.ResolvedEndpoint();
  if (!endpoint) return endpoint.error();
  HttpRequest http;
  http.method = request.method;
  http.url = RestUrl(endpoint->url, request);
  http.headers = request.headers;
  http.body = request.body;
  if (!http.body.empty() && HeaderValue(http.headers, "Content-Type").empty())
    http.headers.emplace_back("Content-Type", "application/json");
  return client.Call(http, sign);
}

platform::Result<RestJsonReply> RestJsonCall(const ServiceClient& client, const RestRequest& request, bool sign) {
  auto reply = RestCall(client, request, sign);
  if (!reply) return reply.error();
  RestJsonReply out{std::move(reply.value()), nlohmann::json::object()};
  if (!out.response.body.empty()) {
    out.body = nlohmann::json::parse(out.response.body, nullptr, false);
    if (out.body.is_discarded() || !out.body.is_object())
      return platform::Error{"SerializationError: failed to decode JSON reply", "SerializationError"};
  }
  return out;
}

platform::Result<HttpResponse> RestXmlCall(const ServiceClient& client, const std::string& bucket,
                                           const RestRequest& request, bool sign) {
  auto endpoint = client.ResolvedEndpoint();
  if (!endpoint) return endpoint.error();
  std::string base = endpoint->url;
  HttpRequest http;
  http.method = request.method;
  http.headers = request.headers;
  http.body = request.body;  // shares the bytes
  if (!bucket.empty() && !endpoint->overridden && virtualHostable(bucket)) {
    auto scheme = base.find("://");
    base = base.substr(0, scheme + 3) + bucket + "." + base.substr(scheme + 3);
    http.url = RestUrl(base, request);
  } else if (!bucket.empty()) {
    RestRequest r;
    r.path = "/" + PathLabel(bucket) + (request.path == "/" ? "" : request.path);
    r.query = request.query;
    http.url = RestUrl(base, r);
  } else {
    http.url = RestUrl(base, request);
  }
  return client.Call(http, sign);
}

}  // namespace aws
