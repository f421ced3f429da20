// The development server's change notifications: the set of notification
// websockets and the watcher's handler that writes one message per change
// to each of them.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cmd/dev_server.h"
#include "platform/compact_json.h"
#include "utils/watch.h"

namespace cmd::devserver {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Runs every websocket's reads and writes; each connection keeps to a strand
// of its own, so one that stops reading holds up no other.
asio::io_context& notificationContext() {
  static asio::io_context* ctx = [] {
    auto* c = new asio::io_context;
    std::thread([c] {
      auto guard = asio::make_work_guard(*c);
      c->run();
    }).detach();
    return c;
  }();
  return *ctx;
}

// Messages waiting for a connection that does not read are dropped past
// this many.
constexpr size_t kMaxQueued = 4096;

class NotificationConnection : public std::enable_shared_from_this<NotificationConnection> {
 public:
  explicit NotificationConnection(asio::io_context& ctx) : ws_(asio::make_strand(ctx)) {}

  beast::tcp_stream& stream() { return ws_.next_layer(); }

  void Start(Request req);
  void Send(std::shared_ptr<const std::string> text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text] {
      if (self->dead_ || self->queue_.size() >= kMaxQueued) return;
      self->queue_.push_back(text);
      if (self->queue_.size() == 1) self->writeNext();
    });
  }

 private:
  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->dead_ = true;
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->writeNext();
    });
  }

  void readLoop() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->dead_ = true;
        self->queue_.clear();
        beast::error_code ignored;
        self->ws_.next_layer().socket().close(ignored);
        return;
      }
      self->buffer_.consume(self->buffer_.size());
      self->readLoop();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool dead_ = false;
};

struct NotificationConnectionSet {
  std::mutex lock;
  std::set<std::shared_ptr<NotificationConnection>> connections;

  void Push(std::shared_ptr<NotificationConnection> c) {
    std::lock_guard<std::mutex> g(lock);
    connections.insert(std::move(c));
  }
  template <typename F>
  void Iter(F&& fn) {
    std::lock_guard<std::mutex> g(lock);
    for (auto& c : connections) fn(*c);
  }
};

NotificationConnectionSet& notificationConnections() {
  static auto* set = new NotificationConnectionSet;
  return *set;
}

void NotificationConnection::Start(Request req) {
  auto self = shared_from_this();
  auto held = std::make_shared<Request>(std::move(req));
  asio::dispatch(ws_.get_executor(), [self, held] {
    self->ws_.async_accept(*held, [self, held](beast::error_code ec) {
      if (ec) {
        Logf("upgrade:" + ec.message());
        return;
      }
      notificationConnections().Push(self);
      self->readLoop();
    });
  });
}

void notify(const std::string& workspace, const std::string& path, const std::string& op) {
  if (op == "CHMOD" || op == "ERROR") return;
  std::error_code ec;
  std::filesystem::path rel = std::filesystem::path(path).lexically_relative(workspace);
  std::string file = rel.empty() ? "" : rel.string();
  nlohmann::ordered_json msg;
  msg["type"] = op;
  msg["file"] = file;
  auto text = std::make_shared<const std::string>(platform::CompactJson(msg));
  notificationConnections().Iter([&](NotificationConnection& c) { c.Send(text); });
}

}  // namespace

void AcceptNotifications(tcp::socket socket, Request req) {
  asio::io_context& ctx = notificationContext();
  auto conn = std::make_shared<NotificationConnection>(ctx);
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  (void)peer;
  auto protocol = socket.local_endpoint(ec).protocol();
  conn->stream().socket().assign(protocol, socket.release(), ec);
  if (ec) {
    Logf("upgrade:" + ec.message());
    return;
  }
  conn->Start(std::move(req));
}

void WatchFiles(const std::string& workspace) {
  std::thread([workspace] {
    (void)utils::Watch(workspace, [workspace](const std::string& path, const std::string& op) {
      notify(workspace, path, op);
    });
  }).detach();
}

}  // namespace cmd::devserver
