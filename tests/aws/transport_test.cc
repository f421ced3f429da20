#include "aws/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "aws/signer.h"
#include "fake_aws.h"
#include "platform/curl_pool.h"
#include "scoped_env.h"
#include "tls_relay.h"

namespace {

// A peer that takes the connection and never answers: the time limit ends
// the request instead of leaving it hanging.
// A socket listening on 127.0.0.1 that nobody accepts on, and its port.
int listenerNobodyServes(int type, int& port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(fd, 4);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(Transport, TimeLimitEndsARequestThePeerNeverAnswers) {
  int port = 0;
  int fd = listenerNobodyServes(SOCK_STREAM, port);
  ASSERT_GE(fd, 0);
  aws::HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/v2/credentials";
  aws::TransportOptions limits;
  limits.timeout = std::chrono::milliseconds(300);
  auto reply = aws::Send(r, limits);
  close(fd);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "Timeout");
  EXPECT_NE(reply.error().message.find(r.url), std::string::npos) << reply.error().message;
}

// A reply that never comes ends at the read limit, with no overall limit
// set; the process's limit serves when the options give none.
TEST(Transport, TheReadLimitEndsARequestThatGetsNoByte) {
  testsupport::FakeAws fake;
  fake.On("GET /stall", testsupport::AwsReply::Stall());
  aws::HttpRequest r;
  r.url = fake.Url() + "/stall";
  aws::TransportOptions limits;
  limits.readTimeout = std::chrono::milliseconds(300);
  auto reply = aws::Send(r, limits);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "Timeout");
  EXPECT_NE(reply.error().message.find("no data for 300ms"), std::string::npos) << reply.error().message;

  platform::SetRequestReadLimit(std::chrono::milliseconds(200));
  auto byDefault = aws::Send(r);
  platform::SetRequestReadLimit(std::chrono::milliseconds(0));
  ASSERT_FALSE(byDefault.ok());
  EXPECT_NE(byDefault.error().message.find("no data for 200ms"), std::string::npos) << byDefault.error().message;
  EXPECT_EQ(platform::RequestReadLimit(), std::chrono::seconds(60));
}

// A GET opens a kept connection, and the next request goes on it. A PUT or
// DELETE the peer reads and drops unanswered is not sent a second time on a
// fresh connection; a POST (the query and JSON calls) is, as libcurl does.
TEST(Transport, AChangeThePeerDropsOnAKeptConnectionIsSentOnce) {
  struct Case {
    const char* method;
    size_t sent;
  };
  for (const Case& c : {Case{"PUT", 1}, Case{"DELETE", 1}, Case{"POST", 2}}) {
    std::string method = c.method;
    testsupport::FakeAws fake;
    fake.On("GET /", testsupport::AwsReply::Raw("ok", "text/plain"));
    fake.On(method + " /change", testsupport::AwsReply::Raw("ok", "text/plain"));
    fake.ResetNext(method + " /change");
    testsupport::TlsRelay front(fake.Port(), false);
    aws::HttpRequest get;
    get.url = front.Url() + "/";
    ASSERT_TRUE(aws::Send(get).ok());
    aws::HttpRequest change;
    change.method = method;
    change.url = front.Url() + "/change";
    if (method != "DELETE") change.body = "{}";
    auto reply = aws::Send(change);
    EXPECT_EQ(fake.RequestsFor(method + " /change").size(), c.sent) << method;
    if (c.sent == 1) {
      // libcurl may have opened its fresh connection before the resend is
      // refused; what counts is that the peer got the change once.
      ASSERT_FALSE(reply.ok()) << method;
      EXPECT_NE(reply.error().message.find("connection closed before any reply"), std::string::npos)
          << reply.error().message;
    } else {
      EXPECT_EQ(front.Connections(), 2) << method;
      EXPECT_TRUE(reply.ok() && reply->body == "ok") << method;
    }
  }
}

// A header value holding CR or LF, a session token's among them, is
// refused before the peer is even reached, whatever built it.
TEST(Transport, AHeaderValueWithALineBreakIsRefusedBeforeConnecting) {
  int port = 0;
  int fd = listenerNobodyServes(SOCK_STREAM | SOCK_NONBLOCK, port);
  ASSERT_GE(fd, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (const std::string& token : {std::string("T\r\nX-Inj: 1"), std::string("T\nX-Inj: 1"), std::string("T\r")}) {
    aws::HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = "Action=GetCallerIdentity";
    aws::SignRequest(r, aws::Credentials{"AKID", "secret", token, std::nullopt}, {"us-east-1", "sts", false},
                     std::chrono::system_clock::now());
    auto reply = aws::Send(r);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "InvalidHeader");
    EXPECT_NE(reply.error().message.find("the value of header X-Amz-Security-Token holds a line break (CR or LF)"),
              std::string::npos)
        << reply.error().message;
  }
  EXPECT_EQ(accept(fd, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fd);
}

TEST(Transport, StatusLineNamesTheStatus) {
  aws::HttpResponse r;
  r.status = 404;
  EXPECT_EQ(r.StatusLine(), "404 Not Found");
  r.reason = "Nope";
  EXPECT_EQ(r.StatusLine(), "404 Nope");
  r.status = 299;
  r.reason.clear();
  EXPECT_EQ(r.StatusLine(), "299");
}

// Requests to one host share a connection; a forked child makes its own
// and leaves the parent's alone, which goes on serving the parent.
TEST(Transport, RequestsKeepTheirConnectionAndAForkedChildMakesItsOwn) {
  testsupport::FakeAws fake;
  fake.On("GET /ping", testsupport::AwsReply::Raw("pong", "text/plain"));
  testsupport::TlsRelay tls(fake.Port());
  testsupport::ScopedEnv env;
  env.Set("AWS_CA_BUNDLE", testsupport::TlsRelay::CertFile());
  aws::HttpRequest r;
  r.url = tls.Url() + "/ping";
  auto ping = [&] {
    auto reply = aws::Send(r);
    return reply.ok() && reply->status == 200 && reply->body == "pong";
  };
  ASSERT_TRUE(ping());
  ASSERT_TRUE(ping());
  EXPECT_EQ(tls.Connections(), 1);

  pid_t child = fork();
  if (child == 0) _exit(ping() && ping() ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tls.Connections(), 2);

  EXPECT_TRUE(ping());
  EXPECT_EQ(tls.Connections(), 2);
  EXPECT_EQ(fake.Requests().size(), 5u);
}

// A request made while another thread holds the host's connection waits
// for it and goes on the same connection; one sent side by side (an
// upload's part) opens a second, which resumes the first one's TLS session
// rather than a full handshake.
TEST(Transport, ARequestWhileTheHostsConnectionIsBusyWaitsForItUnlessSentSideBySide) {
  for (bool sideBySide : {false, true}) {
    testsupport::FakeAws fake;
    fake.On("GET /ping", testsupport::AwsReply::Raw("pong", "text/plain"));
    testsupport::AwsReply slowReply = testsupport::AwsReply::Raw("slow", "text/plain");
    slowReply.delay = std::chrono::milliseconds(300);
    fake.On("GET /slow", slowReply);
    testsupport::TlsRelay tls(fake.Port());
    testsupport::ScopedEnv env;
    env.Set("AWS_CA_BUNDLE", testsupport::TlsRelay::CertFile());
    auto get = [&](const std::string& path, bool own) {
      aws::HttpRequest r;
      r.url = tls.Url() + path;
      aws::TransportOptions options;
      options.sideBySide = own;
      auto reply = aws::Send(r, options);
      return reply.ok() && reply->status == 200 ? reply->body : std::string();
    };
    ASSERT_EQ(get("/ping", false), "pong");
    std::string slow;
    std::thread busy([&] { slow = get("/slow", false); });
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fake.Requests().size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fake.Requests().size() < 2) {
      busy.join();
      FAIL() << "the slow request never reached the peer";
    }
    EXPECT_EQ(get("/ping", sideBySide), "pong");
    busy.join();
    EXPECT_EQ(slow, "slow");
    EXPECT_EQ(tls.Connections(), sideBySide ? 2 : 1) << sideBySide;
    EXPECT_EQ(tls.FullHandshakes(), 1) << sideBySide;
  }
}

}  // namespace
