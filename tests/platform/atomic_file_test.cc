#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli_runner.h"

TEST(AtomicFile, ReplacesWholeWithMode) {
  testsupport::TempDir dir;
  std::string path = dir.Write("f.txt", "old");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "new content", 0600).ok());
  EXPECT_EQ(dir.Read("f.txt"), "new content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(AtomicFile, UncommittedLeavesOldFile) {
  testsupport::TempDir dir;
  std::string path = dir.Write("f.txt", "old");
  {
    platform::AtomicFile f(path);
    f.Write("never");
  }
  EXPECT_EQ(dir.Read("f.txt"), "old");
  auto st = platform::WriteFileAtomic(dir.path() + "/missing/dir/f.txt", "x");
  EXPECT_FALSE(st.ok());
}
