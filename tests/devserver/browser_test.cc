// dev-server and edit against a real browser: headless Chromium loads a page
// from a loopback origin (edit's proxy, for edit) that opens the
// notifications websocket and writes a file with a CORS PUT that carries the
// secret; the page reports back what it saw.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <regex>
#include <thread>

#include "background_process.h"
#include "cli_runner.h"
#include "loopback_network.h"

namespace {

using namespace std::chrono_literals;

const char* kChromium = "/usr/bin/chromium";
const char* kSecret = "browser-secret";

// The page's script; its reports go back to the page's own origin.
const char* kPage = R"(<!doctype html>
<html><body><script>
const dev = 'http://127.0.0.1:DEVPORT', secret = 'SECRET';
function report(text) { return fetch('/report', {method: 'POST', body: text}); }
const ws = new WebSocket('ws://127.0.0.1:DEVPORT/workspace/notifications?Authorization=' + encodeURIComponent(secret));
ws.onmessage = (e) => report('frame ' + e.data);
ws.onerror = () => report('websocket error');
ws.onopen = async () => {
  try {
    await fetch(dev + '/workspace/file/a.txt', {headers: {'Authorization': 'wrong'}});
    report('wrong secret readable');
  } catch (e) {
    report('wrong secret refused');
  }
  try {
    const r = await fetch(dev + '/workspace/file/docs/from-browser.txt', {
      method: 'PUT', headers: {'Authorization': secret, 'Content-Type': 'text/plain'}, body: 'written by chromium'});
    report('put ' + r.status);
  } catch (e) {
    report('put failed ' + e);
  }
};
</script></body></html>
)";

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Every name but the loopback ones fails to resolve, so the browser's own
// background traffic never leaves the machine.
std::vector<std::string> chromiumArgs(const std::string& profile, const std::string& url) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
          "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
          "--disable-sync", "--disable-extensions", "--no-proxy-server",
          "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE ::1",
          "--user-data-dir=" + profile, url};
}

bool contains(const std::vector<std::string>& reports, const std::string& text) {
  return std::find(reports.begin(), reports.end(), text) != reports.end();
}

// Serves a page at path and collects what it reports; runs the browser on
// an address until the page has written its file and heard of it.
class PageServer {
 public:
  PageServer(const std::string& path, std::string html) : html_(std::move(html)) {
    server_.Get(path, [this](const httplib::Request&, httplib::Response& res) { res.set_content(html_, "text/html"); });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(mu_);
      reports_.push_back(req.body);
      changed_.notify_all();
      res.status = 204;
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }

  // The reports, once the page's PUT answered 204 and the websocket brought
  // its CREATE; nothing when they never came. log goes with the failure.
  std::optional<std::vector<std::string>> Browse(const std::string& url, const std::string& root,
                                                 const std::function<std::string()>& log) {
    testsupport::BackgroundProcess browser(chromiumArgs(root + "/profile", url), {}, root, root + "/home", kChromium);
    auto has = [&](const std::string& text) { return contains(reports_, text); };
    const std::string created = R"(frame {"type":"CREATE","file":"docs/from-browser.txt"})";
    std::unique_lock<std::mutex> lock(mu_);
    bool done = changed_.wait_for(lock, 45s, [&] { return has("put 204") && has(created); });
    std::string seen;
    for (const std::string& r : reports_) seen += r + "\n";
    EXPECT_TRUE(done) << "reports:\n" << seen << "browser:\n" << browser.Err() << log();
    if (!done) return std::nullopt;
    return reports_;
  }

  int port = 0;

 private:
  std::string html_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

TEST(DevServerBrowser, HeadlessChromiumWritesWithCorsAndHearsTheChange) {
  ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: run scripts/setup";
  // Chromium probes a public IPv6 address before every name it resolves,
  // and no switch turns that off: the browser, and the servers it talks
  // to, get a network of the loopback interface alone.
  testsupport::LoopbackNetwork network;
  testsupport::TempDir root;
  root.Write("ws/a.txt", "alpha");
  root.Write("ws/docs/readme.md", "docs");
  std::filesystem::create_directories(root.path() + "/home");

  testsupport::BackgroundProcess server(
      {"dev-server", "--workspace", root.path() + "/ws", "--secret", kSecret, "--from-plugin"},
      {{"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}}, root.path(), root.path() + "/home");
  auto portText = server.WaitOutClosed(10s);
  ASSERT_TRUE(portText) << server.Err();

  {
    PageServer page("/", replaceAll(replaceAll(kPage, "DEVPORT", *portText), "SECRET", kSecret));
    auto reports = page.Browse("http://localhost:" + std::to_string(page.port) + "/", root.path(),
                               [&] { return "server:\n" + server.Err(); });
    // A 401 carries no CORS headers, so the browser hides it from the page.
    if (reports) {
      EXPECT_TRUE(contains(*reports, "wrong secret refused"));
    }
  }
  EXPECT_EQ(root.Read("ws/docs/from-browser.txt"), "written by chromium");
}

// The dashboard page as edit's proxy relays it: it finds the development
// server from its own address's query, as the dashboard does.
const char* kDashboardPage = R"(<!doctype html>
<html><body><script>
const q = new URLSearchParams(location.search);
const host = q.get('host') || 'localhost', secret = q.get('secret');
const dev = 'http://' + host + ':' + q.get('port');
function report(text) { return fetch('/report', {method: 'POST', body: text}); }
const ws = new WebSocket('ws://' + host + ':' + q.get('port') + '/workspace/notifications?Authorization=' +
                         encodeURIComponent(secret));
ws.onmessage = (e) => report('frame ' + e.data);
ws.onerror = () => report('websocket error');
ws.onopen = async () => {
  try {
    const t = await fetch(dev + '/workspace/file/' + q.get('templatepath'), {headers: {'Authorization': secret}});
    report('template ' + t.status + ' ' + await t.text());
    const r = await fetch(dev + '/workspace/file/docs/from-browser.txt', {
      method: 'PUT', headers: {'Authorization': secret, 'Content-Type': 'text/plain'}, body: 'written by chromium'});
    report('put ' + r.status);
  } catch (e) {
    report('failed ' + e);
  }
};
</script></body></html>
)";

// edit on each loopback host it offers (localhost, as browsers take it, on
// both addresses), a port of the system's choice and an absolute template
// path: the printed address opens in the browser, and the page reads the
// template and hears of a change. With the proxy's port held by another
// program on either address, that program hears nothing: the printed
// address is the dashboard's own.
TEST(DevServerBrowser, EditOnEveryLoopbackHost) {
  ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: run scripts/setup";
  testsupport::LoopbackNetwork network;
  struct Case {
    std::string host;
    std::string held;  // where another program holds the proxy's port
  };
  std::vector<Case> cases = {{"127.0.0.1", ""}, {"localhost", ""}, {"localhost", "127.0.0.1"}};
  if (testsupport::HasIpv6Loopback()) {
    cases.push_back({"::1", ""});
    cases.push_back({"localhost", "::1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " held on " + c.held);
    testsupport::TempDir root;
    root.Write("proj/infra/template.yaml", "Resources: {}\n");
    // The watch of a new folder may come after the file in it.
    std::filesystem::create_directories(root.path() + "/proj/docs");
    root.Write("bin/xdg-open", "#!/bin/sh\nexit 0\n", 0755);
    std::filesystem::create_directories(root.path() + "/home");

    PageServer dashboard("/local", kDashboardPage);
    int proxyPort = 0, holder = -1;
    if (!c.held.empty()) {
      holder = testsupport::ListenOnLoopback(c.held, 0, &proxyPort);
      ASSERT_GE(holder, 0);
    }

    std::vector<std::string> args = {"edit", "--proxy-port", std::to_string(proxyPort), "-t",
                                     root.path() + "/proj/infra/template.yaml"};
    if (c.host != "localhost") args.insert(args.end(), {"--host", c.host});
    testsupport::BackgroundProcess edit(
        args,
        {{"PATH", root.path() + "/bin:" + std::getenv("PATH")},
         {"_CORBELIX_DASHBOARD_ORIGIN", "http://127.0.0.1:" + std::to_string(dashboard.port)},
         {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}},
        root.path() + "/proj", root.path() + "/home");
    auto out = edit.WaitOut("\n", 20s);
    ASSERT_TRUE(out) << edit.Err();
    auto escape = [](const std::string& text) { return std::regex_replace(text, std::regex(R"([.\[\]])"), R"(\$&)"); };
    std::string urlHost = c.host.find(':') == std::string::npos ? c.host : "[" + c.host + "]";
    std::string query = std::string(c.host == "localhost" ? "" : "host=[^&]+&") +
                        "port=[0-9]+&secret=[0-9a-f]+&templatepath=infra%2Ftemplate\\.yaml";
    std::string where = c.held.empty() ? "http://" + escape(urlHost) + ":([0-9]+)"
                                       : escape("http://127.0.0.1:" + std::to_string(dashboard.port)) + "()";
    std::smatch m;
    std::string line = out->substr(0, out->find('\n'));
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Open (" + where + "/local\\?" + query + ")"))) << line;
    if (c.held.empty()) EXPECT_NE(m[2].str(), "0");

    auto reports = dashboard.Browse(m[1].str(), root.path(), [&] { return "edit:\n" + edit.Err(); });
    if (reports) {
      EXPECT_TRUE(contains(*reports, "template 200 Resources: {}\n"));
    }
    EXPECT_EQ(root.Read("proj/docs/from-browser.txt"), "written by chromium");
    if (holder >= 0) {
      pollfd pending{holder, POLLIN, 0};
      EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the other program's listener was reached";
      ::close(holder);
    }
  }
}

}  // namespace
