// The development server's notification websockets, in this process: the
// hub drops a connection as it closes and goes on writing to the others.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "devserver/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(NotificationHub, DropsEachConnectionAsItClosesAndWritesToTheRest) {
  testsupport::TempDir ws;
  devserver::NotificationHub hub(ws.path());
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> clients;
  for (int i = 0; i < 3; ++i) {
    auto client = std::make_unique<websocket::stream<tcp::socket>>(ioc);
    client->next_layer().connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    std::thread handshake([&] { client->handshake("127.0.0.1", "/workspace/notifications"); });
    beast::flat_buffer buffer;
    devserver::Request req;
    beast::http::read(server, buffer, req);
    devserver::AcceptNotifications(std::move(server), std::move(req));
    handshake.join();
    clients.push_back(std::move(client));
  }
  ASSERT_TRUE(eventually([&] { return hub.Connections() == 3; })) << hub.Connections();

  clients[0]->close(websocket::close_code::normal);
  clients[1]->next_layer().close();
  EXPECT_TRUE(eventually([&] { return hub.Connections() == 1; })) << hub.Connections();

  ws.Write("changed.txt", "x");
  beast::flat_buffer frame;
  clients[2]->read(frame);
  EXPECT_EQ(beast::buffers_to_string(frame.data()), R"({"type":"CREATE","file":"changed.txt"})");
}

}  // namespace
