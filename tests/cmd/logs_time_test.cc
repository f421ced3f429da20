// The time flags of logs and history.
#include <gtest/gtest.h>

#include "cmd/logs.h"

namespace {

TEST(ParseTime, DatesZonesAndFractions) {
  struct Case {
    const char* text;
    bool start;
    int64_t millis;
  } cases[] = {
      {"2019-06-01", true, 1559347200000},            // 2019-06-01T00:00:00Z
      {"2019-06-01", false, 1559433599000},           // 2019-06-01T23:59:59Z
      {"2019-06-01T18:00:00", true, 1559412000000},   // no zone: UTC
      {"2019-06-01T13:00:00-07:00", true, 1559419200000},  // 20:00Z
      {"2019-06-01T18:00:00+02:00", false, 1559404800000},
      {"2019-06-01T18:00:00.999Z", true, 1559412000000},  // the fraction is dropped
      {"1969-12-31T23:59:59Z", true, -1000},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::parseTime(c.text, c.start), c.millis) << c.text;
}

}  // namespace
