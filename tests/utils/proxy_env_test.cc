// The proxy that the environment names for the dashboard relay.
#include "utils/proxy_env.h"

#include <gtest/gtest.h>

#include "scoped_env.h"

namespace {

TEST(NoProxy, ListMatchesAsLibcurlReadsIt) {
  struct Case {
    std::string list, host;
    bool exempt;
  };
  std::vector<Case> cases = {
      {"", "app.corbelix.io", false},
      {"*", "app.corbelix.io", true},
      {"app.corbelix.io", "APP.corbelix.io", true},
      {"corbelix.io", "app.corbelix.io", true},
      {".corbelix.io", "app.corbelix.io", true},
      {".corbelix.io", "corbelix.io", true},
      {"corbelix.io", "evilcorbelix.io", false},
      {"app.corbelix.io", "corbelix.io", false},
      {"example.org , Corbelix.IO.", "app.corbelix.io", true},
      {"*.corbelix.io", "app.corbelix.io", false},  // no wildcards inside an entry
      {"10.0.0.0/8", "10.9.8.7", true},
      {"10.0.0.0/8", "11.9.8.7", false},
      {"192.168.1.1", "192.168.1.1", true},
      {"192.168.1.1", "192.168.1.10", false},
      {"fd00::/8", "[fd12::1]", true},
      {"corbelix.io", "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(utils::NoProxyMatches(c.list, c.host), c.exempt);
  }
}

TEST(ProxyFromEnvironment, ChoosesByScheme) {
  testsupport::ScopedEnv env;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                           "REQUEST_METHOD"})
    env.Set(name, std::nullopt);
  env.Set("HTTPS_PROXY", "http://us%40er:pa%3Ass@proxy.example:3128/");
  env.Set("http_proxy", "proxy.example");
  env.Set("NO_PROXY", "skip.example");

  auto https = utils::ProxyFromEnvironment("https", "app.corbelix.io");
  ASSERT_TRUE(https.ok());
  ASSERT_TRUE(https->has_value());
  EXPECT_EQ((*https)->host, "proxy.example");
  EXPECT_EQ((*https)->port, "3128");
  EXPECT_EQ((*https)->authorization, "Basic dXNAZXI6cGE6c3M=");  // us@er:pa:ss

  auto http = utils::ProxyFromEnvironment("http", "app.corbelix.io");
  ASSERT_TRUE(http.ok() && http->has_value());
  EXPECT_EQ((*http)->port, "1080");
  EXPECT_EQ((*http)->authorization, "");

  for (auto [scheme, host] : {std::pair{"https", "skip.example"}, {"https", "localhost"}, {"https", "127.0.0.1"}}) {
    auto direct = utils::ProxyFromEnvironment(scheme, host);
    ASSERT_TRUE(direct.ok());
    EXPECT_FALSE(direct->has_value()) << host;
  }
  env.Set("REQUEST_METHOD", "GET");
  EXPECT_FALSE(utils::ProxyFromEnvironment("http", "app.corbelix.io")->has_value());

  env.Set("HTTPS_PROXY", "socks5://proxy.example:1080");
  auto socks = utils::ProxyFromEnvironment("https", "app.corbelix.io");
  ASSERT_FALSE(socks.ok());
  EXPECT_NE(socks.error().message.find("unsupported proxy scheme"), std::string::npos);
}

}  // namespace
