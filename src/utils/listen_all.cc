#include "utils/listen_all.h"

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <cerrno>

#include "platform/format.h"
#include "platform/url_host.h"

namespace utils {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool localhostName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name == "localhost" || (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0);
}

// A port the system gave on one address may be taken on another: a few
// tries with a fresh one.
constexpr int kTries = 16;

}  // namespace

platform::Result<Listeners> ListenAll(asio::io_context& ioc, const std::vector<std::string>& hosts, int port) {
  std::string first = hosts.empty() ? "" : platform::BareHost(hosts.front());
  auto failure = [&](int p, const std::string& why) {
    return platform::Error{platform::Sprintf("listen tcp %s:%d: %s", platform::UrlHost(first), p, why), {}};
  };
  std::vector<asio::ip::address> addresses;
  boost::system::error_code ec, firstError;
  tcp::resolver resolver(ioc);
  for (const std::string& host : hosts) {
    std::string bare = platform::BareHost(host);
    auto results = resolver.resolve(bare, "0", ec);
    if (ec && !firstError) firstError = ec;
    if (!ec)
      for (const auto& r : results) addresses.push_back(r.endpoint().address());
    if (localhostName(bare)) {
      addresses.push_back(asio::ip::address_v4::loopback());
      addresses.push_back(asio::ip::address_v6::loopback());
    }
  }
  if (addresses.empty()) return failure(port, firstError ? firstError.message() : "no such host");
  // A wildcard takes every address of its family; the IPv6 one, without
  // the IPv4 one, takes those of both, as the system binds it.
  bool anyV4 = false, anyV6 = false;
  for (const auto& a : addresses) {
    if (a.is_unspecified()) (a.is_v4() ? anyV4 : anyV6) = true;
  }
  bool dualStack = anyV6 && !anyV4;
  std::erase_if(addresses, [&](const asio::ip::address& a) {
    if (a.is_unspecified()) return false;
    return a.is_v4() ? anyV4 || dualStack : anyV6;
  });
  // IPv4 first: the port the system gives comes from the first.
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const auto& a, const auto& b) { return a.is_v4() && !b.is_v4(); });
  std::vector<asio::ip::address> unique;
  for (const auto& a : addresses)
    if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
  addresses = std::move(unique);

  for (int attempt = 0;; ++attempt) {
    Listeners out;
    int want = port;
    std::string error;
    bool retry = false;
    for (const auto& address : addresses) {
      auto acceptor = std::make_unique<tcp::acceptor>(ioc);
      tcp::endpoint endpoint(address, static_cast<unsigned short>(want));
      acceptor->open(endpoint.protocol(), ec);
      if (ec == asio::error::address_family_not_supported) continue;
      if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(!dualStack), ec);
      if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      if (!ec) acceptor->bind(endpoint, ec);
      // No such address here: no one else can listen on it either.
      if (ec.value() == EADDRNOTAVAIL && ec.category() == boost::system::system_category()) continue;
      if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        // The system's port, free on the first address, is taken on this one.
        retry = port == 0 && !out.acceptors.empty() && ec == asio::error::address_in_use && attempt + 1 < kTries;
        error = (ec == asio::error::address_in_use ? "bind: " : "") + ec.message();
        break;
      }
      if (want == 0) want = acceptor->local_endpoint().port();
      out.acceptors.push_back(std::move(acceptor));
    }
    if (error.empty() && out.acceptors.empty()) return failure(port, "no address of the host is on this machine");
    if (error.empty()) {
      out.port = want;
      return out;
    }
    if (!retry) return failure(want, error);
  }
}

}  // namespace utils
