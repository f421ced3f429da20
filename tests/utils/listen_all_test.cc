#include "utils/listen_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "loopback_network.h"

namespace {

std::set<std::string> addressesOf(const utils::Listeners& l) {
  std::set<std::string> out;
  for (const auto& a : l.acceptors) {
    EXPECT_EQ(a->local_endpoint().port(), l.port);
    out.insert(a->local_endpoint().address().to_string());
  }
  return out;
}

// Which addresses a set of hosts is held on: localhost's two as browsers
// take it, each once, and a wildcard in place of what it covers.
TEST(ListenAll, EveryAddressTheHostsLeadToAtOnePort) {
  bool v6 = testsupport::HasIpv6Loopback();
  std::set<std::string> loopback = {"127.0.0.1"};
  if (v6) loopback.insert("::1");
  struct Case {
    std::vector<std::string> hosts;
    std::set<std::string> held;
  };
  std::vector<Case> cases = {
      {{"localhost"}, loopback},
      {{"127.0.0.1", "localhost"}, loopback},
      {{"127.0.0.1"}, {"127.0.0.1"}},
      {{"0.0.0.0", "localhost"}, v6 ? std::set<std::string>{"0.0.0.0", "::1"} : std::set<std::string>{"0.0.0.0"}},
  };
  if (v6) {
    cases.push_back({{"[::1]"}, {"::1"}});
    // The IPv6 wildcard alone takes IPv4 too.
    cases.push_back({{"::", "localhost"}, {"::"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts.front() + (c.hosts.size() > 1 ? " and " + c.hosts.back() : ""));
    boost::asio::io_context ioc;
    auto l = utils::ListenAll(ioc, c.hosts, 0);
    ASSERT_TRUE(l.ok()) << l.error().message;
    EXPECT_GT(l->port, 0);
    EXPECT_EQ(addressesOf(*l), c.held);
    if (c.held == std::set<std::string>{"::"}) {
      boost::asio::ip::tcp::socket s(ioc);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(l->port)}, ec);
      EXPECT_FALSE(ec) << ec.message();
    }
  }
}

TEST(ListenAll, APortAnotherProgramHoldsOnOneAddressFails) {
  std::vector<std::string> holders = {"127.0.0.1"};
  if (testsupport::HasIpv6Loopback()) holders.push_back("::1");
  for (const std::string& holder : holders) {
    SCOPED_TRACE(holder);
    int port = 0;
    int fd = testsupport::ListenOnLoopback(holder, 0, &port);
    ASSERT_GE(fd, 0);
    boost::asio::io_context ioc;
    auto l = utils::ListenAll(ioc, {"localhost"}, port);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error().message, "listen tcp localhost:" + std::to_string(port) + ": bind: Address already in use");
    ::close(fd);
  }
  boost::asio::io_context ioc;
  auto none = utils::ListenAll(ioc, {"no-such-host.invalid"}, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message.rfind("listen tcp no-such-host.invalid:0: ", 0), 0u) << none.error().message;
}

}  // namespace
