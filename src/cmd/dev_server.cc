// corbelix dev-server: the command and the listening socket.
#include "cmd/dev_server.h"
#include "devserver/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "platform/url_host.h"
#include "utils/listen_all.h"

namespace cmd {

using devserver::devServerArgs;
using devserver::envOrigin;
using devserver::Logf;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

[[noreturn]] void logFatal(const std::string& message) {
  Logf(message);
  fatal::Exit(1);
}

bool loopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
         host.rfind("127.", 0) == 0;
}

Command devServerCmd;

Registration reg("dev_server", [] {
  devServerCmd.Use = "dev-server";
  devServerCmd.Short = "Run local development server";
  devServerCmd.Long = "Run a development server to serve stack contents for local editing";
  devServerCmd.Hidden = true;
  FlagSet& f = devServerCmd.PersistentFlags();
  f.String("workspace", "", ".", "Workspace to serve files from").SetUse(Flag::Use::Local);
  f.String("host", "", "127.0.0.1", "Local hostname or IP address to bind to");
  f.Bool("disable-auth", "", false, "Disable authentication").SetHidden(true);
  // Clients send the secret in a header, which cannot carry a line break.
  f.String("secret", "", "", "Shared secret string").SetUse(Flag::Use::Header);
  f.Bool("from-plugin", "", false, "Started by IDE plugin").SetHidden(true);
  devServerCmd.ArgumentHook = [](Command& c, const Args&) -> platform::Status {
    std::error_code ec;
    std::filesystem::path ws = std::filesystem::absolute(c.Flags().GetString("workspace"), ec);
    devServerArgs.workspace = ec ? "" : ws.lexically_normal().string();
    while (devServerArgs.workspace.size() > 1 && devServerArgs.workspace.back() == '/')
      devServerArgs.workspace.pop_back();
    devServerArgs.disableAuth = c.Flags().GetBool("disable-auth");
    devServerArgs.secret = c.Flags().GetString("secret");
    devServerArgs.fromPlugin = c.Flags().GetBool("from-plugin");
    devServerArgs.bindHost = c.Flags().GetString("host");
    if (devServerArgs.secret.empty() && !devServerArgs.disableAuth)
      return platform::Error{"Missing --secret parameter", {}};
    if (devServerArgs.disableAuth && !loopbackName(devServerArgs.bindHost))
      return platform::Error{"--disable-auth is only allowed on a loopback host", {}};
    if (devServerArgs.fromPlugin) devServerArgs.quiet = true;
    return {};
  };
  devServerCmd.RunHook = [](Command&, const Args&) { devServer(); };
  RootCmd.AddCommand(&devServerCmd);
});

}  // namespace

void devServer() {
  using namespace devserver;
  corbelixApi::CheckCLIVersion();
  // Lives as long as the server: the process ends from inside it.
  NotificationHub notifications(devServerArgs.workspace);

  asio::io_context ioc;
  // The dashboard reaches the server by the bind host's name, or by
  // localhost where the address it is given names no host: every address
  // either leads to is held here, so that none can be another program's.
  auto listeners = utils::ListenAll(ioc, {devServerArgs.bindHost, "localhost"}, 0);
  if (!listeners) logFatal(listeners.error().message);
  std::vector<tcp::acceptor*> acceptors;
  for (auto& a : listeners->acceptors) acceptors.push_back(a.get());
  int port = listeners->port;

  if (!devServerArgs.quiet) {
    std::string secretPart = devServerArgs.secret.empty() ? "" : "&secret=" + devServerArgs.secret;
    std::string text = platform::Sprintf(
        "Open %v/local?port=%v&templatepath=template.yaml%s to start\nediting.\n\nReplace 'template.yaml' with the "
        "location of your template within the current\ndirectory if your template is located elsewhere.\n\t",
        envOrigin(), port, secretPart);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  if (devServerArgs.fromPlugin) {
    std::fputs(std::to_string(port).c_str(), stdout);
    std::fflush(stdout);
    // The plug-in reads to the end of our output; later writes go nowhere.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  if (devServerArgs.channel) devServerArgs.channel(port);

  std::string error = ServeListener(ioc, acceptors, MaxConnections());
  logFatal("accept tcp " + platform::UrlHost(platform::BareHost(devServerArgs.bindHost)) + ":" + std::to_string(port) +
           ": " + error);
}

}  // namespace cmd
