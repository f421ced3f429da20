#include "utils/times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

constexpr int64_t S = 1000000000;

TEST(Times, DurationsReadAndPrint) {
  const std::string pastDouble = "." + std::string(400, '0') + "1ms";
  struct Case {
    const char* text;
    std::optional<int64_t> nanos;  // none: refused
    const char* printed;           // FormatDuration of the value
  } cases[] = {
      {"1h30m", 5400 * S, "1h30m0s"},
      {"-5m", -300 * S, "-5m0s"},
      {"+20m", 1200 * S, "20m0s"},
      {"0", 0, "0s"},
      {"1.5s", 3 * S / 2, "1.5s"},
      {".5m", 30 * S, "30s"},
      {"250ms", 250000000, "250ms"},
      {"3us", 3000, "3\xc2\xb5s"},
      {"3\xc2\xb5s", 3000, "3\xc2\xb5s"},
      {"7ns", 7, "7ns"},
      {"2h45m10.25s", 9910 * S + S / 4, "2h45m10.25s"},
      {"-9223372036854775808ns", INT64_MIN, "-2562047h47m16.854775808s"},
      // long fractions: leading zeros scale the fraction down without overflow
      {"3s.0000000000000000000000000000000000000000000000000000000000000000000000001s", 3 * S, "3s"},
      {"1.0000000000000000000000000000000000000000000000000000000000000001m", 60 * S, "1m0s"},
      {".00999999999999999999h", 36 * S, "36s"},
      {"0.999999999999999999999999s", S, "1s"},
      {pastDouble.c_str(), 0, "0s"},
      {"", std::nullopt, nullptr},
      {"-", std::nullopt, nullptr},
      {"--5m", std::nullopt, nullptr},
      {"5", std::nullopt, nullptr},
      {"5d", std::nullopt, nullptr},
      {".s", std::nullopt, nullptr},
      {"1h 30m", std::nullopt, nullptr},
      {"9223372036854775808ns", std::nullopt, nullptr},
      {"3000000h", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto got = utils::ParseDuration(c.text);
    if (!c.nanos) {
      EXPECT_FALSE(got.ok()) << c.text;
      if (!got.ok()) EXPECT_EQ(got.error().message, std::string("time: invalid duration \"") + c.text + "\"");
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, *c.nanos) << c.text;
    EXPECT_EQ(utils::FormatDuration(*got), c.printed) << c.text;
  }
}

TEST(Times, RFC3339ReadAndPrint) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
    const char* printed;
  } cases[] = {
      {"2019-06-01T18:00:00Z", 1559412000, "2019-06-01T18:00:00Z"},
      {"2019-06-01T13:00:00-07:00", 1559419200, "2019-06-01T13:00:00-07:00"},
      {"2019-06-01T23:59:59.250+05:30", 1559413799, "2019-06-01T23:59:59.25+05:30"},
      {"1969-12-31T23:59:59Z", -1, "1969-12-31T23:59:59Z"},
      {"2020-02-29T00:00:00Z", 1582934400, "2020-02-29T00:00:00Z"},
      {"2019-02-29T00:00:00Z", std::nullopt, nullptr},
      {"2019-06-01T18:00:00", std::nullopt, nullptr},
      {"2019-06-01 18:00:00Z", std::nullopt, nullptr},
      {"2019-06-01T24:00:00Z", std::nullopt, nullptr},
      {"2019-13-01T00:00:00Z", std::nullopt, nullptr},
      {"2019-06-01T18:00:00Zjunk", std::nullopt, nullptr},
      {"2019-06-01T18:00:00.Z", std::nullopt, nullptr},
      {"tomorrow", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto got = utils::ParseRFC3339(c.text);
    if (!c.seconds) {
      EXPECT_FALSE(got.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
    EXPECT_EQ(got->seconds, *c.seconds) << c.text;
    EXPECT_EQ(utils::FormatRFC3339(*got), c.printed) << c.text;
  }
}

TEST(Times, LocalTextsInTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(utils::FormatLocalTime(1559412000999), "2019-06-01 18:00:00");
  EXPECT_EQ(utils::FormatLocalTime(1559412000000, utils::LocalLayout::DateTimeZone), "2019-06-01 18:00:00 +0000 UTC");
  EXPECT_EQ(utils::FormatLocalTime(-1), "1969-12-31 23:59:59");
  auto back = utils::ParseLocalTime("2019-06-01 18:00:00");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, 1559412000000);
  EXPECT_FALSE(utils::ParseLocalTime("2019-06-01T18:00:00").ok());
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
