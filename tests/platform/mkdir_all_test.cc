/*
 * Checks MkdirAll on a real temporary folder: new parents, directories already there, and a file
 * standing in the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/mkdir_all.h"

namespace {

TEST(MkdirAll, CreatesParentsWithTheModeAndAcceptsExistingDirectories) {
  char dir[] = "/tmp/mkdir-all-XXXXXX";
  std::string root = ::mkdtemp(dir);
  // 022 takes nothing from 0750, so the exact modes below hold whatever umask the test run has.
  mode_t old = ::umask(022);
  EXPECT_TRUE(platform::MkdirAll(root + "/a/b/c/", 0750).ok());
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((root + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat((root + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_TRUE(platform::MkdirAll(root + "/a/b", 0700).ok());

  std::ofstream(root + "/file") << "x";
  auto st2 = platform::MkdirAll(root + "/file/sub", 0700);
  ASSERT_FALSE(st2.ok());
  // The error names the parent that is a file, not the path asked for.
  EXPECT_EQ(st2.error().message, "mkdir " + root + "/file: not a directory");
  std::filesystem::remove_all(root);
}

}  // namespace
