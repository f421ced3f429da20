#include "aws_replies.h"

#include <string>
#include <string_view>

#include "aws/client.h"
#include "aws/transport.h"

namespace fuzzaws {

namespace {

aws::HttpResponse reply;

}  // namespace

void SetReply(const uint8_t* data, size_t size) {
  static const int statuses[] = {200, 200, 200, 200, 204, 206, 301, 400, 403, 404, 409, 412, 429, 500, 503};
  reply = {};
  if (size == 0) {
    reply.status = 200;
    return;
  }
  reply.status = statuses[data[0] % std::size(statuses)];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (size_t end = rest.find("\r\n\r\n"); end != std::string_view::npos) {
    std::string_view head = rest.substr(0, end);
    rest.remove_prefix(end + 4);
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
  }
  reply.body.assign(rest);
}

aws::Session NewSession() {
  aws::Session s = aws::NewStaticSession("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "us-east-1");
  s.retry.maxAttempts = 1;
  return s;
}

}  // namespace fuzzaws

namespace aws {

platform::Result<HttpResponse> Send(const HttpRequest&, const TransportOptions&) { return fuzzaws::reply; }

}  // namespace aws
