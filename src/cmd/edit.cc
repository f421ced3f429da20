// corbelix edit: the web dashboard in local editing mode, with the
// development server and a proxy in front of the dashboard in this process.
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/command.h"
#include "cmd/dev_server.h"
#include "devserver/server.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/atomic_file.h"
#include "platform/endpoints.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/private_files.h"
#include "platform/query_escape.h"
#include "platform/url_host.h"
#include "utils/exec.h"
#include "utils/proxy.h"

namespace cmd {

using devserver::devServerArgs;
using devserver::envOrigin;

namespace {

struct StackEditArgs {
  std::string templatePath;
  std::string bindHost;
  std::string stackName;
  bool proxy = true;
  int64_t proxyPort = 11620;
} stackEditArgs;

Command stackEditCmd;

// A random non-negative 63-bit number in lower-case hexadecimal.
std::string generateSecret() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fatal::Fail("Failed to generate secret\n");
  uint64_t n = 0;
  for (unsigned char b : bytes) n = (n << 8) | b;
  n &= 0x7fffffffffffffffULL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
  return buf;
}

std::string encodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += "&";
    out += platform::QueryEscape(k) + "=" + platform::QueryEscape(v);
  }
  return out;
}

// Leading ".." elements move the working directory up; the template path
// keeps the rest.
std::string climbToProjectRoot(const std::string& templatePath) {
  std::string clean = platform::CleanPath(templatePath);
  if (clean.find('/') == std::string::npos) return clean;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = clean.find('/', start);
    parts.push_back(clean.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  size_t n = 0;
  while (n < parts.size() && parts[n] == "..") ++n;
  for (size_t i = 0; i < n; ++i) (void)!::chdir("..");
  std::string rest;
  for (size_t i = n; i < parts.size(); ++i) rest += (rest.empty() ? "" : "/") + parts[i];
  return rest;
}

// An absolute template path, as the path below the working directory, which
// is the workspace; a template outside it cannot be served.
std::string belowWorkingDirectory(const std::string& templatePath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path given(templatePath);
  fs::path dir = fs::canonical(given.parent_path(), ec);
  fs::path cwd = ec ? fs::path() : fs::current_path(ec);
  if (ec) fatal::Fail("Failed to stat template: %s\n", templatePath + ": " + ec.message());
  fs::path rel = (dir / given.filename()).lexically_relative(cwd);
  if (rel.empty() || *rel.begin() == "..")
    fatal::Fail("The template '%s' is outside the project directory '%s'; run edit in a directory that holds it\n",
                templatePath, cwd.string());
  return rel.generic_string();
}

// The address holds the secret, and every local user can read a command
// line: the opener gets a page, in the user's private folder, that forwards
// the browser to the address. It stays until the process ends, since the
// browser may read it after the opener has returned.
std::string writeForwardingPage(const std::string& address) {
  auto file = platform::CreatePrivateFile("open-", ".html", false);
  if (!file) fatal::Fail("Failed to create the browser page: %s\n", file.error().message);
  ::close(file->fd);
  const std::string& page = file->path;
  std::string href = devserver::HtmlEscape(address);
  std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta http-equiv=\"refresh\" content=\"0;url=" + href + "\">\n</head>\n<body>\n"
                     "<p><a href=\"" + href + "\">Open the Corbelix dashboard</a></p>\n</body>\n</html>\n";
  if (platform::Status s = platform::WriteFileAtomic(page, html, 0600); !s.ok())
    fatal::Fail("Failed to create the browser page: %s\n", s.error().message);
  return page;
}

void stackEdit() {
  // An interrupt ends the run through Exit, which removes the browser page.
  fatal::OnInterrupt([](int sig) { fatal::Exit(128 + sig); });
  std::promise<int> portPromise;
  devServerArgs.channel = [&portPromise](int port) { portPromise.set_value(port); };
  devServerArgs.secret = generateSecret();
  devServerArgs.quiet = true;
  devServerArgs.bindHost = stackEditArgs.bindHost;

  struct stat st;
  if (::stat(stackEditArgs.templatePath.c_str(), &st) != 0)
    fatal::Fail("Failed to stat template: %s\n", "stat " + stackEditArgs.templatePath + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fatal::Fail("The file '%s' exists but is a directory\n", stackEditArgs.templatePath);
  std::string templatePath = stackEditArgs.templatePath.front() == '/'
                                 ? belowWorkingDirectory(stackEditArgs.templatePath)
                                 : climbToProjectRoot(stackEditArgs.templatePath);

  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) fatal::Fail("Failed to get working directory: %s\n", std::strerror(errno));
  devServerArgs.workspace = cwd;

  // Both threads serve until the process ends: this function never returns,
  // and the process ends through fatal::Exit, which joins nothing.
  std::jthread server([] { devServer(); });
  int port = portPromise.get_future().get();
  std::jthread proxy;

  // Addresses name an IPv6 host in brackets.
  std::string urlHost = platform::UrlHost(stackEditArgs.bindHost);
  std::map<std::string, std::string> query = {
      {"templatepath", templatePath}, {"secret", devServerArgs.secret}, {"port", std::to_string(port)}};
  if (stackEditArgs.bindHost != "localhost") query["host"] = urlHost;

  std::string address;
  if (stackEditArgs.proxy) {
    std::string origin = envOrigin();
    std::string host = stackEditArgs.bindHost;
    int proxyPort = static_cast<int>(stackEditArgs.proxyPort);
    // The port it holds on every address of the host (the one asked for, or
    // the system's choice for 0); nothing when it could not listen.
    auto bound = std::make_shared<std::promise<std::optional<int>>>();
    proxy = std::jthread([origin, host, proxyPort, bound](std::stop_token stop) {
      bool told = false;
      utils::Proxy(origin, host, proxyPort, {}, stop, [&](int p) {
        told = true;
        bound->set_value(p);
      });
      if (!told) bound->set_value(std::nullopt);
    });
    if (std::optional<int> held = bound->get_future().get()) {
      address = platform::Sprintf("http://%s:%d/local?%s", urlHost, *held, encodeQuery(query));
    } else {
      // Another program may hold the port: an address with the secret in it
      // must not lead there.
      fatal::ColorError(fatal::YellowText.Wrap("WARNING: The proxy cannot listen on port %d; opening the dashboard "
                                               "directly. Choose a free port with --proxy-port.\n"),
                        proxyPort);
      address = platform::Sprintf("%s/local?%s", origin, encodeQuery(query));
    }
  } else {
    address = platform::Sprintf("%s/local?%s", envOrigin(), encodeQuery(query));
  }
  std::printf("Open %s\n", address.c_str());
  std::fflush(stdout);

  utils::Cmd opener = utils::execWrapper->Command("xdg-open", {writeForwardingPage(address)});
  opener.Stdout = utils::ChildOutput::Inherit();
  opener.Stderr = utils::ChildOutput::Inherit();
  if (platform::Status s = opener.Run(); !s.ok()) {
    std::printf("run err:  %s\n", s.error().message.c_str());
    std::fflush(stdout);
  }
  for (;;) ::pause();
}

Registration reg("edit", [] {
  stackEditCmd.Use = "edit";
  stackEditCmd.Short = "Start the Corbelix dashboard in local editing mode";
  stackEditCmd.Long =
      "Start the Corbelix dashboard in local editing mode.\n\n"
      "This starts a local proxy server that relays the browser's requests to the\n"
      "Corbelix dashboard in local editing mode: plain HTTP between the browser and\n"
      "the proxy, HTTPS between the proxy and the dashboard. Use '--no-proxy' to go\n"
      "to the dashboard directly.\n\n"
      "Depending on your system, the browser is opened on the proxy's address;\n"
      "otherwise the address is printed for you to paste into your browser.\n\n"
      "Run the command in the root directory of your project. If the stack exists\n"
      "at Corbelix, give its name to enable further editing features.";
  FlagSet& f = stackEditCmd.Flags();
  f.String("template-path", "t", "template.yaml", "Path to stack template relative to CWD");
  f.String("stack-name", "n", "", "The stack name (default none)");
  f.String("host", "", "localhost", "Local hostname or IP address to bind to");
  f.Bool("no-proxy", "", false,
         "Direct the user to the Corbelix dashboard directly, instead of to the corbelix CLI's proxy for the "
         "dashboard.");
  f.Int("proxy-port", "", 11620, "Port for proxy to " + platform::DashboardHost());
  stackEditCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    if (!args.empty()) return platform::Error{"no positional arguments are accepted", {}};
    auto& params = config::ParamConfig();
    if (platform::Status s = params.BindFlagValues(c.Flags()); !s.ok()) return s;
    stackEditArgs.bindHost = params.GetString("host");
    stackEditArgs.proxy = !params.GetBool("no-proxy");
    stackEditArgs.proxyPort = params.GetInt("proxy-port");
    if (stackEditArgs.proxyPort < 0 || stackEditArgs.proxyPort > 65535)
      return platform::Error{platform::Sprintf("invalid argument \"%d\" for \"--proxy-port\" flag: a port is a number "
                                               "from 0 to 65535",
                                               stackEditArgs.proxyPort),
                             {}};
    stackEditArgs.stackName = params.GetString("stack-name");
    stackEditArgs.templatePath = params.GetString("template-path");
    return {};
  };
  stackEditCmd.RunHook = [](Command&, const Args&) { stackEdit(); };
  RootCmd.AddCommand(&stackEditCmd);
});

}  // namespace
}  // namespace cmd
