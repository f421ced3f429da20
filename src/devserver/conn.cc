// The development server's connections: each request read within time and
// size limits, refused from its header alone where it can be, answered, and
// the connection kept for the next request or closed.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "devserver/server.h"
#include "utils/times.h"

namespace devserver {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const Limits& ServerLimits() {
  static const Limits limits = [] {
    Limits l;
    if (const char* v = std::getenv("_CORBELIX_DEV_SERVER_READ_TIMEOUT"); v && *v) {
      auto ns = utils::ParseDuration(v);
      if (ns && *ns > 0) {
        std::chrono::milliseconds d = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(*ns));
        if (d.count() == 0) d = std::chrono::milliseconds(1);
        l.header = l.body = l.idle = d;
      }
    }
    return l;
  }();
  return limits;
}

namespace {

// Answers that come before a request could be read whole.
Response refusal(unsigned version, http::status status, const std::string& body) {
  Response res{status, version ? version : 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = body;
  return res;
}

// Whether the client waits for "100 Continue" before it sends the body.
bool expectsContinue(const Request& req) {
  if (req.version() < 11) return false;
  std::string value(FieldValue(req, http::field::expect));
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "100-continue";
}

// How long a closing connection goes on reading what the client still
// sends, so that the answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = 1 << 20;
// What the first read of a request asks for; the parser reads on for more.
constexpr size_t kFirstRead = 8192;

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::function<void()> onEnd)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), onEnd_(std::move(onEnd)) {}
  ~Connection() {
    if (onEnd_) onEnd_();
  }

  void Start() { waitForRequest(true); }
  tcp::socket::executor_type Executor() { return socket_.get_executor(); }
  bool Idle() const { return idle_.load(); }
  void Evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->idle_ || !self->socket_.is_open()) return;
      self->idle_ = false;
      self->stopTimer();
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
  }

 private:
  // The timer cancels what the connection waits for; the handler then sees
  // timedOut_. Each phase of a request moves one deadline, and one wait on
  // the timer is left running across them: when it ends before the
  // deadline it waits on, so a request sets no timer in the reactor and
  // cancels none at each of its phases.
  void arm(std::chrono::milliseconds limit) {
    timedOut_ = false;
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit;
    if (!waiting_ || timer_.expiry() > deadline_) wait();
  }

  void wait() {
    waiting_ = true;
    // Replaces a wait still running, whose handler then finds itself stale.
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this(), gen = ++waits_](beast::error_code ec) {
      if (gen != self->waits_) return;
      self->waiting_ = false;
      if (ec || !self->armed_) return;
      if (std::chrono::steady_clock::now() < self->deadline_) {
        self->wait();
        return;
      }
      self->timedOut_ = true;
      beast::error_code ignored;
      self->socket_.cancel(ignored);
    });
  }

  void disarm() { armed_ = false; }

  // Ends the running wait, so that it holds the connection no longer.
  void stopTimer() {
    armed_ = false;
    waiting_ = false;
    ++waits_;
    timer_.cancel();
  }

  // Until the request's first byte: a connection that sends nothing is
  // closed without an answer.
  void waitForRequest(bool first) {
    if (buffer_.size() > 0) {
      // The next request came with the last: taken up from the loop, not
      // from within this answer, however many are queued.
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
      return;
    }
    idle_ = true;
    const Limits& l = ServerLimits();
    arm(first ? l.header : l.idle);
    // A read rather than a wait for readiness: the reactor keeps its
    // registration, and the bytes come with the wake-up.
    socket_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->idle_ = false;
      self->buffer_.commit(n);
      if (ec || self->timedOut_ || !self->socket_.is_open()) {
        self->close();
        return;
      }
      self->readHeader();
    });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(ServerLimits().headerBytes);
    // The body's limit is set once the header has passed its checks.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A header that came whole with the first read is parsed here, rather
    // than by a read that would find it in the buffer and then wait for its
    // own completion to be run; the header's deadline is set only for a
    // header that has to be waited for.
    beast::error_code ec;
    size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec ? ec != http::error::need_more : parser_->is_header_done()) {
      disarm();
      onHeader(ec);
      return;
    }
    arm(ServerLimits().header);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->disarm();
      self->onHeader(ec);
    });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      readFailed(ec);
      return;
    }
    Request& req = parser_->get();
    if (req.version() != 10 && req.version() != 11) {
      refuse(http::status::bad_request, "400 Bad Request: unsupported protocol version");
      return;
    }
    auto target = ParseTarget(std::string_view(req.target().data(), req.target().size()));
    if (!target) {
      refuse(http::status::bad_request, "400 Bad Request");
      return;
    }
    if (IsNotificationUpgrade(req, *target)) {
      std::optional<Response> refused;
      if (!guarded([&] { refused = UpgradeRefusal(req, *target); })) return;
      if (refused) {
        answer({std::move(*refused)});
        return;
      }
      if (!parser_->is_done()) {
        refuse(http::status::bad_request, "400 Bad Request");
        return;
      }
      stopTimer();
      AcceptNotifications(std::move(socket_), parser_->release());
      return;
    }
    std::optional<Response> refused;
    if (!guarded([&] { refused = RefuseHeader(req, *target); })) return;
    if (refused) {
      answer({std::move(*refused)});
      return;
    }
    target_ = std::move(*target);
    if (parser_->content_length() && *parser_->content_length() > ServerLimits().bodyBytes) {
      refuse(http::status::payload_too_large, "413 Request Entity Too Large");
      return;
    }
    parser_->body_limit(ServerLimits().bodyBytes);
    if (!parser_->is_done() && expectsContinue(req)) {
      // The header passed every check: the client may send the body now
      // rather than when its own wait runs out.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(ServerLimits().write);
      asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->disarm();
        if (ec || self->timedOut_) {
          self->close();
          return;
        }
        self->readBody();
      });
      return;
    }
    readBody();
  }

  // The body a piece at a time, each within the limit.
  void readBody() {
    if (parser_->is_done()) {
      Reply reply;
      if (guarded([&] { reply = Route(parser_->get(), target_); })) answer(std::move(reply));
      return;
    }
    arm(ServerLimits().body);
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->disarm();
      if (ec) {
        self->readFailed(ec);
        return;
      }
      self->readBody();
    });
  }

  void readFailed(beast::error_code ec) {
    if (timedOut_) {
      // Nothing of a request yet: a quiet close.
      if (!parser_->got_some()) {
        close();
        return;
      }
      refuse(http::status::request_timeout, "408 Request Timeout");
      return;
    }
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
      close();
      return;
    }
    if (ec == http::error::header_limit) {
      refuse(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
    } else if (ec == http::error::body_limit) {
      refuse(http::status::payload_too_large, "413 Request Entity Too Large");
    } else {
      refuse(http::status::bad_request, "400 Bad Request");
    }
  }

  // Runs a handler; one that throws is answered 500 here, and the
  // connection closes, so that no request ends the server.
  template <class F>
  bool guarded(F&& handler) {
    try {
      handler();
      return true;
    } catch (const std::exception& e) {
      Logf(std::string("Internal error: ") + e.what());
    }
    refuse(http::status::internal_server_error, "Internal Server Error\n");
    return false;
  }

  // An answer after which the connection closes.
  void refuse(http::status status, const std::string& body) {
    bool header = parser_ && parser_->is_header_done();
    Response res = refusal(header ? parser_->get().version() : 11, status, body);
    res.keep_alive(false);
    // An answer to HEAD has no body, whatever it says: the request line
    // tells the method even when the header then went past its limit.
    send({std::move(res)}, parser_ && parser_->get().method() == http::verb::head);
  }

  void answer(Reply&& reply) {
    const Request& req = parser_->get();
    // A body left unread ends the connection after the answer.
    bool keep = req.keep_alive() && parser_->is_done();
    reply.res.keep_alive(keep);
    send(std::move(reply), req.method() == http::verb::head);
  }

  void send(Reply&& reply, bool head) {
    Response& r = res_.emplace(std::move(reply.res));
    if (reply.file) {
      // Timed from the first wait for the socket (waitWritable): most
      // answers go out without one.
      headerText(r, reply.fields, reply.file->length, head_);
      headSent_ = 0;
      // An answer to HEAD has the length of the body, not its bytes.
      if (!head) file_ = std::move(reply.file);
      if (file_ && file_->whole && file_->fd) {
        if (auto whole = WholeAnswerFor(*file_->whole, head_, file_->fd->get(), file_->length)) {
          // The header and the bytes in one span.
          file_->fd = whole->fd;
          file_->offset = 0;
          file_->length += head_.size();
          head_.clear();
        }
      }
      beast::error_code ec;
      if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
      if (ec) {
        sent(ec);
        return;
      }
      pump();
      return;
    }
    r.prepare_payload();
    if (r.result() == http::status::no_content || r.result() == http::status::not_modified)
      r.erase(http::field::content_length);
    arm(ServerLimits().write);
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->sent(ec); };
    if (head) {
      // The length of what a GET would give, without the bytes.
      auto length = r.body().size();
      r.body().clear();
      r.content_length(length);
      serializer_ = std::make_shared<http::response_serializer<http::string_body, Fields>>(r);
      http::async_write_header(socket_, *serializer_, std::move(done));
    } else {
      http::async_write(socket_, r, std::move(done));
    }
  }

  // The status line and fields as the serializer writes them, then the
  // fields already in text and the body's length, without running one: a
  // file's answer sends its body itself. Written over text, whose room
  // serves the connection's every answer.
  static void headerText(const Response& r, const FieldsText& more, std::uint64_t length, std::string& text) {
    beast::string_view reason = r.reason();
    if (reason.empty()) reason = http::obsolete_reason(r.result());
    char digits[20];
    size_t lengthAt = sizeof digits;
    do {
      digits[--lengthAt] = static_cast<char>('0' + length % 10);
      length /= 10;
    } while (length > 0);
    constexpr std::string_view kLength = "Content-Length: ";
    // "HTTP/1.1 200 " and the line ends: the status line's, the length's
    // and the header's.
    size_t size = 13 + reason.size() + 2 + more.size() + kLength.size() + (sizeof digits - lengthAt) + 4;
    // The length is the span's, whatever the fields say.
    auto written = [](const Response::value_type& field) { return field.name() != http::field::content_length; };
    for (const auto& field : r)
      if (written(field)) size += field.name_string().size() + 2 + field.value().size() + 2;
    text.resize(size);
    char* at = text.data();
    auto put = [&at](std::string_view s) {
      std::memcpy(at, s.data(), s.size());
      at += s.size();
    };
    const unsigned v = r.version(), code = r.result_int();
    const char line[13] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + v / 10 % 10), '.',
                           static_cast<char>('0' + v % 10), ' ', static_cast<char>('0' + code / 100 % 10),
                           static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
    put(std::string_view(line, sizeof line));
    put(std::string_view(reason.data(), reason.size()));
    put("\r\n");
    for (const auto& field : r) {
      if (!written(field)) continue;
      put(std::string_view(field.name_string().data(), field.name_string().size()));
      put(": ");
      put(std::string_view(field.value().data(), field.value().size()));
      put("\r\n");
    }
    put(std::string_view(more.data(), more.size()));
    put(kLength);
    put(std::string_view(digits + lengthAt, sizeof digits - lengthAt));
    put("\r\n\r\n");
  }

  // A file's answer: the header, then the span sent from the file itself,
  // as far as the socket takes it before it waits to be writable again.
  // Kept bytes go out with the header in one call.
  void pump() {
    int s = socket_.native_handle();
    auto failed = [this](int err) { sent(beast::error_code(err, boost::system::system_category())); };
    while (file_ && file_->bytes && (headSent_ < head_.size() || file_->length > 0)) {
      iovec parts[2];
      int count = 0;
      if (headSent_ < head_.size()) parts[count++] = {head_.data() + headSent_, head_.size() - headSent_};
      if (file_->length > 0)
        parts[count++] = {const_cast<char*>(file_->bytes->data()) + file_->offset, static_cast<size_t>(file_->length)};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<size_t>(count);
      ssize_t n = ::sendmsg(s, &message, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
      if (n < 0) return failed(errno);
      size_t done = static_cast<size_t>(n), ofHead = std::min(done, head_.size() - headSent_);
      headSent_ += ofHead;
      file_->offset += done - ofHead;
      file_->length -= done - ofHead;
    }
    while (headSent_ < head_.size()) {
      // Held back to go out with the body's first bytes.
      int more = file_ && file_->length > 0 ? MSG_MORE : 0;
      ssize_t n = ::send(s, head_.data() + headSent_, head_.size() - headSent_, MSG_NOSIGNAL | more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
      if (n < 0) return failed(errno);
      headSent_ += static_cast<size_t>(n);
    }
    while (file_ && file_->length > 0) {
      off_t offset = static_cast<off_t>(file_->offset);
      ssize_t n = ::sendfile(s, file_->fd->get(), &offset, static_cast<size_t>(file_->length));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitWritable();
      if (n < 0) return failed(errno);
      // The file ended sooner than its length: the answer cannot be whole.
      if (n == 0) return sent(asio::error::eof);
      file_->offset += static_cast<std::uint64_t>(n);
      file_->length -= static_cast<std::uint64_t>(n);
    }
    sent({});
  }

  void waitWritable() {
    if (!armed_) arm(ServerLimits().write);
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->timedOut_) {
        self->sent(ec ? ec : asio::error::timed_out);
        return;
      }
      self->pump();
    });
  }

  // The answer is out, or could not be sent.
  void sent(beast::error_code ec) {
    disarm();
    serializer_.reset();
    file_.reset();
    head_.clear();
    bool keep = res_->keep_alive();
    res_.reset();
    if (ec || timedOut_) {
      close();
    } else if (keep) {
      waitForRequest(false);
    } else {
      linger();
    }
  }

  // Shuts the sending side, then reads and drops what still comes for a
  // moment before the close.
  void linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    lingerBuffer_.resize(16384);
    arm(kLinger);
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(lingerBuffer_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->timedOut_ || self->drained_ >= kLingerBytes) {
        self->disarm();
        self->close();
        return;
      }
      self->drain();
    });
  }

  void close() {
    idle_ = false;
    stopTimer();
    beast::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::function<void()> onEnd_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body, Recycling<char>>> parser_;
  Target target_;
  std::optional<Response> res_;
  std::shared_ptr<http::response_serializer<http::string_body, Fields>> serializer_;
  std::string head_;
  size_t headSent_ = 0;
  std::optional<FileSpan> file_;
  std::vector<char> lingerBuffer_;
  size_t drained_ = 0;
  bool timedOut_ = false;
  bool armed_ = false;    // a phase is timed
  bool waiting_ = false;  // a wait on the timer runs
  unsigned waits_ = 0;    // the running wait's number
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> idle_{false};
};

std::shared_ptr<Connection> ServeConnection(tcp::socket socket, std::function<void()> onEnd) {
  auto c = std::make_shared<Connection>(std::move(socket), std::move(onEnd));
  asio::post(c->Executor(), [c] { c->Start(); });
  return c;
}

bool ConnectionIdle(const Connection& c) { return c.Idle(); }
void EvictConnection(const std::shared_ptr<Connection>& c) { c->Evict(); }

}  // namespace devserver
