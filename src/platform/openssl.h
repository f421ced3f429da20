// OpenSSL, loaded on first use.
//
// The program does not link OpenSSL: the libcrypto and libssl entry points
// it calls (its own digests, HMAC, random bytes and big numbers, and the TLS
// of Boost.Asio) are defined in openssl.cc and forward to "libcrypto.so.3"
// and "libssl.so.3", loaded on the first call; libcurl loads the same
// libraries for its requests. Start-up then neither maps OpenSSL's tables
// nor relocates them. Callers include the OpenSSL headers as usual; an entry
// point that is used here for the first time must be added to openssl.cc
// (the link fails until it is).
#pragma once

#include <string>

namespace platform {

// Loads libcrypto (and, for `ssl`, libssl) unless loaded; empty when it is,
// else why it cannot be ("cannot load libcrypto.so.3: ..."). Safe from any
// thread. An entry point called without its library writes this message to
// standard error and ends the process with status 1: OpenSSL's calls have no
// failure that every caller would read as "not available".
const std::string& OpenSslLoadError(bool ssl = false);

}  // namespace platform
