#include <gtest/gtest.h>

#include "cli_runner.h"

TEST(Binary, StartsAndExits) {
  auto r = testsupport::RunCorbelix({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("5.1.11"), std::string::npos);
}
