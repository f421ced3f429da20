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

// Every address the hosts resolve to (for "localhost" and names below it,
// both loopback addresses too, as browsers take them), bound at port; port
// 0 takes one the system gives that is free on every address. An address
// the machine does not have is left out, since nothing can listen there,
// and so is one that a wildcard address among them covers. The error reads
// "listen tcp HOST:PORT: <reason>", with the first host.
platform::Result<Listeners> ListenAll(boost::asio::io_context& ioc, const std::vector<std::string>& hosts, int port);

}  // namespace utils
