// A plain HTTP/1.1 proxy in front of one origin.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace utils {

// Serves on bindHost:port: every request goes to the target origin (http or
// https), whatever host it names, with its body streamed both ways; CONNECT
// is tunnelled, to the target's host only. Returns when serving ends, after
// printing the yellow warning, or once a stop is requested, when the
// connections still served are cut off; an unparsable target ends the
// process. A tunnel's dial gives up after dialLimit.
void Proxy(const std::string& target, const std::string& bindHost, int port,
           std::chrono::milliseconds dialLimit = std::chrono::seconds(10), std::stop_token stop = {});

}  // namespace utils
