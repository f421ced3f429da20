// A plain HTTP/1.1 proxy in front of one origin.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace utils {

// What the relay allows before it closes a connection.
struct ProxyLimits {
  std::chrono::milliseconds dial{10000};    // connecting to the target, or to a tunnel's end
  std::chrono::milliseconds header{10000};  // a client's whole request header
  std::chrono::milliseconds read{30000};    // each read of a body, and of the target's answer
  std::chrono::milliseconds idle{30000};    // a tunnel that carries no byte either way
  size_t connections = 256;                 // served at once
};

// Serves on bindHost:port: every request goes to the target origin (http or
// https), whatever host it names, with its body streamed both ways; CONNECT
// is tunnelled, to the target's host and port only. At the bound of
// connections the one that has waited longest for its request is closed.
// Returns when serving ends, after printing the yellow warning, or once a
// stop is requested, when the connections still served are cut off; an
// unparsable target ends the process. listening, when set, gets the bound
// port (port 0 lets the system choose) once connections are taken.
void Proxy(const std::string& target, const std::string& bindHost, int port, const ProxyLimits& limits = {},
           std::stop_token stop = {}, const std::function<void(int port)>& listening = {});

}  // namespace utils
