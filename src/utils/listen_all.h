// Listening on a host name: one socket for every address the name leads a
// client to, all at one port, so that no other program can hold one of
// them and take the connections meant for this one.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace utils {

struct Listeners {
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  int port = 0;
};

// Every address host resolves to (for "localhost" and names below it, both
// loopback addresses too, as browsers take them), bound at port; port 0
// takes one the system gives that is free on every address. An address the
// machine does not have is left out, since nothing can listen there. The
// error reads "listen tcp HOST:PORT: <reason>".
platform::Result<Listeners> ListenAll(boost::asio::io_context& ioc, const std::string& host, int port);

}  // namespace utils
