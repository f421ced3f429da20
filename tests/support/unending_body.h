// Reply bodies that never complete, for the limits of a client's reads: a
// trickle (a Content-Length of 1,000,000, then one byte each interval) and
// a chunked body without end (64 KiB chunks until the client leaves). Both
// end when the fake stops: `wait(d)` sleeps up to d and is false once it
// does.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <httplib.h>

namespace testsupport {

using StopWait = std::function<bool(std::chrono::milliseconds)>;

void TrickleBody(httplib::Response& res, const std::string& contentType, std::chrono::milliseconds every,
                 StopWait wait);
void EndlessBody(httplib::Response& res, const std::string& contentType, StopWait wait);

}  // namespace testsupport
