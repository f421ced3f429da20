#include "golden.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "cli_runner.h"
#include "scoped_env.h"

namespace {

// The failures that fn reports, kept from the running test.
std::vector<std::string> failuresOf(const std::function<void()>& fn) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    fn();
  }
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
  return out;
}

TEST(Golden, ComparesWithTheFile) {
  testsupport::ScopedEnv env;
  env.Set("CORBELIX_UPDATE_GOLDEN", std::nullopt);
  testsupport::TempDir dir;
  std::string path = dir.Write("g.txt", "want\n");
  EXPECT_TRUE(failuresOf([&] { testsupport::ExpectGolden("want\n", path); }).empty());
  EXPECT_EQ(failuresOf([&] { testsupport::ExpectGolden("other\n", path); }).size(), 1u);
  EXPECT_FALSE(failuresOf([&] { testsupport::ExpectGolden("", dir.path() + "/missing.txt"); }).empty());
}

// An updating run writes the file and fails, even where the text matched.
TEST(Golden, AnUpdatingRunWritesTheFileAndFails) {
  testsupport::ScopedEnv env;
  env.Set("CORBELIX_UPDATE_GOLDEN", "1");
  testsupport::TempDir dir;
  std::string path = dir.Write("g.txt", "old\n");
  for (const char* got : {"new\n", "new\n"}) {
    auto failures = failuresOf([&] { testsupport::ExpectGolden(got, path); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("written anew"), std::string::npos) << failures[0];
    EXPECT_EQ(dir.Read("g.txt"), "new\n");
  }
}

}  // namespace
