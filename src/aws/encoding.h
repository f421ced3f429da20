// Byte encodings and digests the AWS layer needs: URI escaping as SigV4
// defines it, SHA-256, HMAC-SHA256, hex and the two time forms (base64 is
// platform/base64.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace aws {

// Escapes every byte but A-Z a-z 0-9 - _ . ~ (and '/' when keepSlash).
std::string UriEncode(std::string_view s, bool keepSlash = false);
// A value of a form body (the query protocols' requests) as the SDKs write
// it: UriEncode with a blank as '+'. Peers that check the signature against
// the form re-encoded this way (moto) then see the bytes that were signed.
std::string FormEncode(std::string_view s);

using platform::HmacSha256;  // raw
using platform::Hex;
using platform::Sha256;  // raw 32 bytes
std::string Sha256Hex(std::string_view data);
// The CRC-32 of the bytes, big-endian in base64, as the
// x-amz-checksum-crc32 header carries it.
std::string Crc32Base64(std::string_view data);

// 20150830T123600Z and 20150830.
std::string AmzDate(std::chrono::system_clock::time_point t);
std::string AmzDay(std::chrono::system_clock::time_point t);
// 2015-08-30T12:36:00Z, as the services write times (a fraction, if any,
// is read to the millisecond).
std::string Iso8601(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseIso8601(std::string_view s);

// The parts of an absolute URL; path and query stay encoded.
struct Url {
  std::string scheme;
  std::string host;  // without the port
  std::string port;  // empty when not given
  std::string path;  // "/" at least
  std::string query;  // without '?'

  // host, or host:port when a port was given.
  std::string Authority() const { return port.empty() ? host : host + ":" + port; }
  std::string Origin() const { return scheme + "://" + Authority(); }
};
std::optional<Url> ParseUrl(std::string_view url);

}  // namespace aws
