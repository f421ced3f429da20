#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"

TEST(AtomicFile, ReplacesWholeWithMode) {
  testsupport::TempDir dir;
  std::string path = dir.Write("f.txt", "old");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "new content", 0640).ok());
  EXPECT_EQ(dir.Read("f.txt"), "new content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
}

// With no mode a save keeps the mode of the file it replaces, through a
// symbolic link too, which stays; a new file gets 0666 less the mask.
TEST(AtomicFile, ASaveKeepsTheReplacedFilesMode) {
  struct Case {
    int mode;
    bool throughLink;
  };
  const Case cases[] = {{0755, false}, {0640, false}, {0600, false}, {0750, true}};
  struct Mask {
    mode_t was = ::umask(002);
    ~Mask() { ::umask(was); }
  } mask;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.throughLink ? " through a link" : ""));
    testsupport::TempDir dir;
    std::string file = dir.Write("f.sh", "old", c.mode), path = file;
    if (c.throughLink) {
      path = dir.path() + "/link";
      std::filesystem::create_symlink("f.sh", path);
    }
    ASSERT_TRUE(platform::ReplaceFile(path, "new").ok());
    EXPECT_EQ(dir.Read("f.sh"), "new");
    EXPECT_EQ(std::filesystem::is_symlink(path), c.throughLink);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  testsupport::TempDir dir;
  std::string fresh = dir.path() + "/new.sh";
  ASSERT_TRUE(platform::ReplaceFile(fresh, "new").ok());
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664);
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

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Every legal name saves, new or over an old file, and leaves only itself.
TEST(AtomicFile, LongNamesSaveNewAndOver) {
  for (size_t len : {240, 244, 245, 250, 255}) {
    testsupport::TempDir dir;
    std::string name(len, 'n');
    std::string accents;
    while (accents.size() + 2 <= len) accents += "\xc3\xa9";
    for (const std::string& n : {name, accents}) {
      std::string path = dir.path() + "/" + n;
      ASSERT_TRUE(platform::WriteFileAtomic(path, "first").ok()) << len;
      ASSERT_TRUE(platform::ReplaceFile(path, "second").ok()) << len;
      EXPECT_EQ(dir.Read(n), "second");
    }
    EXPECT_EQ(entries(dir.path()).size(), 2u) << len;
  }
}

// A temporary that a killed writer left is removed by the next save beside
// it; one that a live writer holds is left alone.
TEST(AtomicFile, NextSaveRemovesStaleTemporaries) {
  testsupport::TempDir dir;
  std::string path = dir.Write("creds.toml", "old", 0640);
  std::string stale = dir.Write(".creds.toml.tmp-abcdef", "secret");
  std::string held = dir.Write(".creds.toml.tmp-zyxwvu", "secret");
  std::string other = dir.Write(".other.toml.tmp-abcdef", "secret");
  int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(platform::ReplaceFile(path, "new").ok());
  ::close(fd);
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{".creds.toml.tmp-zyxwvu", ".other.toml.tmp-abcdef", "creds.toml"}));
  EXPECT_EQ(dir.Read("creds.toml"), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640);
}
