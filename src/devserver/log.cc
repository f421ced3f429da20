// The development server's logger lines and its fixed error answers.
#include <cstdio>
#include <ctime>
#include <mutex>

#include "devserver/server.h"

namespace devserver {

void Logf(const std::string& line) {
  static std::mutex mu;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::lock_guard<std::mutex> lock(mu);
  std::string out = std::string(stamp) + " " + line;
  if (out.empty() || out.back() != '\n') out += "\n";
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

Response ErrorResponse(const Request& req, int status, const std::string& log) {
  static const std::map<int, std::string> bodies = {
      {400, "Bad Request\n"},  {401, "Unauthorized\n"},       {403, "Forbidden\n"},
      {404, "Not Found\n"},    {405, "Method Not Allowed\n"}, {500, "Internal Server Error\n"},
  };
  if (!log.empty()) Logf(log);
  Response res{static_cast<http::status>(status), req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = bodies.at(status);
  return res;
}

}  // namespace devserver
