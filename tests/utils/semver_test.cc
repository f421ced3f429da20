// The order of sam versions.
#include "utils/semver.h"

#include <gtest/gtest.h>

namespace {

TEST(Semver, Order) {
  struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v1.20.0", "v1.20.0", 0},     {"v1.19.1", "v1.20.0", -1},   {"v1.100.0", "v1.20.0", 1},
      {"v1.9.0", "v1.8.1", 1},       {"v2", "v1.99.99", 1},        {"v1.2", "v1.2.0", 0},
      {"v1.20.0-rc.1", "v1.20.0", -1}, {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
      {"v1.0.0-alpha.1", "v1.0.0-alpha.beta", -1}, {"v1.0.0-beta.2", "v1.0.0-beta.11", -1},
      {"v1.0.0+build.5", "v1.0.0", 0}, {"vlatest", "v0.0.1", -1},  {"v1.01.0", "v0.0.1", -1},
      {"1.20.0", "v0.0.1", -1},      {"v", "vlatest", 0},          {"v1.2.3.4", "v0.0.1", -1},
      {"v1.2.3-", "v0.0.1", -1},     {"v1.2-rc.1", "v0.0.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(utils::CompareSemver(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(utils::SemverAtLeast("v1.9.0", "v1.9.0"));
  EXPECT_FALSE(utils::SemverAtLeast("v1.8.1", "v1.9.0"));
}

}  // namespace
