// Retries as the SDKs' standard mode makes them: up to 3 attempts, waits of
// random(0,1) * 2^(n-1) seconds capped at 20 s, for throttling, transient
// errors, 5xx replies and requests that got no reply.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/result.h"

namespace aws {

struct RetryOptions {
  int maxAttempts = 3;
  std::chrono::milliseconds maxBackoff{20000};
  // A number in [0, 1); the default is a random source. Tests pin it.
  std::function<double()> jitter;
};

bool IsThrottlingCode(const std::string& code);
// An error of a call whose retries ran out that a poll may outlast:
// throttling, a 5xx reply, or no reply at all.
bool IsTransientError(const platform::Error& error);
// status 0 with transportError: the request got no reply.
bool ShouldRetry(int status, const std::string& code, bool transportError);
// The wait before retry number `retry` (1 for the first retry).
std::chrono::milliseconds Backoff(int retry, const RetryOptions& options);

}  // namespace aws
