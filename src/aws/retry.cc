#include "aws/retry.h"

#include <algorithm>
#include <random>

namespace aws {

bool IsThrottlingCode(const std::string& code) {
  static const char* codes[] = {"Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
                                "TooManyRequestsException", "ProvisionedThroughputExceededException",
                                "TransactionInProgressException", "RequestLimitExceeded", "BandwidthLimitExceeded",
                                "LimitExceededException", "RequestThrottled", "SlowDown", "PriorRequestNotComplete",
                                "EC2ThrottledException"};
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

bool IsTransientError(const platform::Error& error) {
  return IsThrottlingCode(error.code) || error.status >= 500 || error.code == "RequestError";
}

bool ShouldRetry(int status, const std::string& code, bool transportError) {
  if (transportError) return true;
  if (IsThrottlingCode(code)) return true;
  if (code == "RequestTimeout" || code == "RequestTimeoutException" || code == "InternalError") return true;
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::chrono::milliseconds Backoff(int retry, const RetryOptions& options) {
  double r;
  if (options.jitter) {
    r = options.jitter();
  } else {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    r = std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
  double ms = r * 1000.0 * static_cast<double>(1ull << std::min(retry - 1, 30));
  return std::min(std::chrono::milliseconds(static_cast<long long>(ms)), options.maxBackoff);
}

}  // namespace aws
