/*
 * Checks when a caching credentials provider asks the provider it wraps for new keys. Each test
 * shares one fake clock between the two, moves it forward, and judges by the inner call count and
 * the key id returned.
 */
#include "aws/cached_provider.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

// Hands out keys that expire `lifetime` after each call.
class Counting : public aws::CredentialsProvider {
 public:
  Counting(platform::Clock& clock, std::optional<std::chrono::minutes> lifetime) : clock_(clock), lifetime_(lifetime) {}
  platform::Result<aws::Credentials> Retrieve() override {
    // Counted first, so the id carries the call's number: "AKID2" can only come from the second
    // call.
    ++calls;
    aws::Credentials c{"AKID" + std::to_string(calls), "SECRET", "TOKEN", std::nullopt};
    // Without a lifetime the expiration stays nullopt, which the second test relies on.
    if (lifetime_) c.expiration = clock_.Now() + *lifetime_;
    return c;
  }
  int calls = 0;

 private:
  platform::Clock& clock_;
  std::optional<std::chrono::minutes> lifetime_;
};

TEST(CachedProvider, RefreshesFiveMinutesBeforeTheKeysExpire) {
  platform::FakeClock clock;
  // The cache is given no clock of its own, so the fake one is installed process-wide.
  platform::SetClock(&clock);
  auto inner = std::make_shared<Counting>(clock, 15min);
  aws::CachedProvider cached(inner);
  ASSERT_EQ(cached.Retrieve()->accessKeyId, "AKID1");
  clock.Sleep(9min);  // 6 minutes left: still good
  EXPECT_EQ(cached.Retrieve()->accessKeyId, "AKID1");
  EXPECT_EQ(inner->calls, 1);
  clock.Sleep(2min);  // 4 minutes left: within the margin, so new keys
  EXPECT_EQ(cached.Retrieve()->accessKeyId, "AKID2");
  EXPECT_EQ(inner->calls, 2);
  // The installed pointer refers to a local, so it is cleared before that clock is destroyed.
  platform::SetClock(nullptr);
}

TEST(CachedProvider, KeysWithoutExpiryAreKept) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  auto inner = std::make_shared<Counting>(clock, std::nullopt);
  aws::CachedProvider cached(inner);
  ASSERT_TRUE(cached.Retrieve().ok());
  clock.Sleep(24h * 30);
  EXPECT_EQ(cached.Retrieve()->accessKeyId, "AKID1");
  EXPECT_EQ(inner->calls, 1);
  platform::SetClock(nullptr);
}

}  // namespace
