#include "aws/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A peer that takes the connection and never answers: the time limit ends
// the request instead of leaving it hanging.
TEST(Transport, TimeLimitEndsARequestThePeerNeverAnswers) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(fd, 4);
  aws::HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v2/credentials";
  aws::TransportOptions limits;
  limits.timeout = std::chrono::milliseconds(300);
  auto reply = aws::Send(r, limits);
  close(fd);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, "Timeout");
  EXPECT_NE(reply.error().message.find(r.url), std::string::npos) << reply.error().message;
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

}  // namespace
