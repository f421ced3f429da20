// dev-server against a real browser: headless Chromium loads a page from a
// loopback origin that opens the notifications websocket and writes a file
// with a CORS PUT that carries the secret; the page reports back what it saw.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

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

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> reports;
  httplib::Server page;
  std::string html = replaceAll(replaceAll(kPage, "DEVPORT", *portText), "SECRET", kSecret);
  page.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
  page.Post("/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(mu);
    reports.push_back(req.body);
    changed.notify_all();
    res.status = 204;
  });
  int pagePort = page.bind_to_any_port("127.0.0.1");
  std::thread pageThread([&] { page.listen_after_bind(); });

  std::string url = "http://localhost:" + std::to_string(pagePort) + "/";
  {
    // Every name but the loopback ones fails to resolve, so the browser's
    // own background traffic never leaves the machine.
    testsupport::BackgroundProcess browser(
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
         "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--disable-extensions", "--no-proxy-server",
         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
         "--user-data-dir=" + root.path() + "/profile", url},
        {}, root.path(), root.path() + "/home", kChromium);

    auto has = [&](const std::string& text) {
      return std::find(reports.begin(), reports.end(), text) != reports.end();
    };
    const std::string created = R"(frame {"type":"CREATE","file":"docs/from-browser.txt"})";
    std::unique_lock<std::mutex> lock(mu);
    bool done = changed.wait_for(lock, 45s, [&] { return has("put 204") && has(created); });
    std::string seen;
    for (const std::string& r : reports) seen += r + "\n";
    EXPECT_TRUE(done) << "reports:\n" << seen << "browser:\n" << browser.Err() << "server:\n" << server.Err();
    // A 401 carries no CORS headers, so the browser hides it from the page.
    EXPECT_TRUE(has("wrong secret refused")) << seen;
  }
  page.stop();
  pageThread.join();
  EXPECT_EQ(root.Read("ws/docs/from-browser.txt"), "written by chromium");
}

}  // namespace
