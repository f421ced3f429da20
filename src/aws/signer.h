// Signature Version 4, headers form.
#pragma once

#include <chrono>
#include <string>

#include "aws/credentials.h"
#include "aws/transport.h"

namespace aws {

struct SigningOptions {
  std::string region;
  std::string service;  // signing name: "sts", "s3", "execute-api"
  // S3 rules: the path is signed as sent (no second escaping, no dot
  // segments removed) and the payload hash goes in x-amz-content-sha256.
  bool s3 = false;
};

// Adds X-Amz-Date, X-Amz-Security-Token (with a session token),
// x-amz-content-sha256 (S3) and Authorization. Every header present is
// signed except User-Agent, Expect, Transfer-Encoding and X-Amzn-Trace-Id.
void SignRequest(HttpRequest& request, const Credentials& credentials, const SigningOptions& options,
                 std::chrono::system_clock::time_point now);

// The pieces, for tests and debugging.
std::string CanonicalRequest(const HttpRequest& request, const SigningOptions& options, std::string* signedHeaders);
std::string StringToSign(const std::string& canonicalRequest, const SigningOptions& options,
                         std::chrono::system_clock::time_point now);

}  // namespace aws
