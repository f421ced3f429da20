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
#include <stop_token>
#include <thread>

#include "devserver/server.h"
#include "platform/compact_json.h"
#include "platform/utf8.h"
#include "utils/watch.h"

namespace devserver {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Messages waiting for a connection that does not read are dropped past
// this many.
constexpr size_t kMaxQueued = 4096;

}  // namespace

class NotificationConnection;

// The open notification websockets, and the context that runs their reads
// and writes; each connection keeps to a strand of its own, so one that
// stops reading holds up no other.
struct NotificationHub::State {
  asio::io_context ioc;
  std::mutex lock;
  std::set<std::shared_ptr<NotificationConnection>> connections;

  void Push(std::shared_ptr<NotificationConnection> c) {
    std::lock_guard<std::mutex> g(lock);
    connections.insert(std::move(c));
  }
  void Drop(const std::shared_ptr<NotificationConnection>& c) {
    std::lock_guard<std::mutex> g(lock);
    connections.erase(c);
  }
  template <typename F>
  void Iter(F&& fn) {
    std::lock_guard<std::mutex> g(lock);
    for (auto& c : connections) fn(*c);
  }
};

namespace {

using State = NotificationHub::State;

// The hub of the running server: upgraded connections go there.
std::mutex runningMu;
std::weak_ptr<State> running;

}  // namespace

class NotificationConnection : public std::enable_shared_from_this<NotificationConnection> {
 public:
  explicit NotificationConnection(const std::shared_ptr<State>& hub) : hub_(hub), ws_(asio::make_strand(hub->ioc)) {}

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
        self->end();
        return;
      }
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->writeNext();
    });
  }

  void readLoop() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->end();
        return;
      }
      self->buffer_.consume(self->buffer_.size());
      self->readLoop();
    });
  }

  // On the strand: no more messages, and out of the registry.
  void end() {
    if (dead_) return;
    dead_ = true;
    queue_.clear();
    beast::error_code ignored;
    ws_.next_layer().socket().close(ignored);
    if (auto hub = hub_.lock()) hub->Drop(shared_from_this());
  }

  std::weak_ptr<State> hub_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool dead_ = false;
};

void NotificationConnection::Start(Request req) {
  auto self = shared_from_this();
  auto held = std::make_shared<Request>(std::move(req));
  asio::dispatch(ws_.get_executor(), [self, held] {
    self->ws_.async_accept(*held, [self, held](beast::error_code ec) {
      if (ec) {
        Logf("upgrade:" + ec.message());
        return;
      }
      auto hub = self->hub_.lock();
      if (!hub) return;
      hub->Push(self);
      self->readLoop();
    });
  });
}

namespace {

void notify(State& hub, const std::string& workspace, const std::string& path, const std::string& op) {
  if (op == "CHMOD" || op == "ERROR") return;
  std::error_code ec;
  std::filesystem::path rel = std::filesystem::path(path).lexically_relative(workspace);
  std::string file = rel.empty() ? "" : rel.string();
  // The message's JSON cannot carry such a name unchanged.
  if (!platform::ValidUtf8(file)) {
    Logf("Change not sent: the name of '" + path + "' is not valid UTF-8");
    return;
  }
  nlohmann::ordered_json msg;
  msg["type"] = op;
  msg["file"] = file;
  platform::Result<std::string> encoded = platform::CompactJson(msg);
  if (!encoded) return;  // the name was checked above
  auto text = std::make_shared<const std::string>(std::move(*encoded));
  hub.Iter([&](NotificationConnection& c) { c.Send(text); });
}

}  // namespace

NotificationHub::NotificationHub(const std::string& workspace) : state_(std::make_shared<State>()) {
  {
    std::lock_guard<std::mutex> g(runningMu);
    running = state_;
  }
  std::shared_ptr<State> s = state_;
  io_ = std::jthread([s] {
    auto guard = asio::make_work_guard(s->ioc);
    s->ioc.run();
  });
  watcher_ = std::jthread([s, workspace](std::stop_token stop) {
    (void)utils::Watch(
        workspace, [&](const std::string& path, const std::string& op) { notify(*s, workspace, path, op); }, stop);
  });
}

NotificationHub::~NotificationHub() {
  {
    std::lock_guard<std::mutex> g(runningMu);
    if (running.lock() == state_) running.reset();
  }
  watcher_.request_stop();
  watcher_.join();
  state_->ioc.stop();
  io_.join();
  // The websockets close as the handlers that hold them go with the context.
  std::lock_guard<std::mutex> g(state_->lock);
  state_->connections.clear();
}

size_t NotificationHub::Connections() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->connections.size();
}

void AcceptNotifications(tcp::socket socket, Request req) {
  std::shared_ptr<State> hub;
  {
    std::lock_guard<std::mutex> g(runningMu);
    hub = running.lock();
  }
  if (!hub) return;  // the socket closes
  auto conn = std::make_shared<NotificationConnection>(hub);
  beast::error_code ec;
  auto protocol = socket.local_endpoint(ec).protocol();
  conn->stream().socket().assign(protocol, socket.release(), ec);
  if (ec) {
    Logf("upgrade:" + ec.message());
    return;
  }
  conn->Start(std::move(req));
}

}  // namespace devserver
