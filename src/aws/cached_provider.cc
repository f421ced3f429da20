#include "aws/cached_provider.h"

#include "platform/clock.h"

namespace aws {

platform::Result<Credentials> CachedProvider::Retrieve() {
  // Refreshed a little early so a request signed now is not refused later.
  constexpr auto margin = std::chrono::minutes(5);
  std::lock_guard<std::mutex> lock(mu_);
  if (cached_ && (!cached_->expiration || platform::CurrentClock().Now() + margin < *cached_->expiration))
    return *cached_;
  auto fresh = inner_->Retrieve();
  if (fresh.ok()) cached_ = fresh.value();
  return fresh;
}

}  // namespace aws
