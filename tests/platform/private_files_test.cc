#include "platform/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "cli_runner.h"
#include "platform/temp_files.h"

namespace {

namespace fs = std::filesystem;

// TMPDIR points at a folder of the test's while it lives.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved = old;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    dir = tmp.path() + "/corbelix-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    if (saved) {
      ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // A run's folder as a run leaves it, with a file of secrets in it.
  std::string runFolder(const std::string& name, bool withLock = true) {
    std::string path = dir + "/" + name;
    tmp.Write(fs::path(path).lexically_relative(tmp.path()).string() + "/corbelixSECRET", "password", 0600);
    if (withLock) tmp.Write(fs::path(path).lexically_relative(tmp.path()).string() + "/lock", "", 0600);
    return path;
  }

  testsupport::TempDir tmp;
  std::optional<std::string> saved;
  std::string dir;
};

TEST_F(PrivateFiles, TheFolderIsTheUsersAloneOrRefused) {
  auto made = platform::PrivateDir();
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(*made, dir);
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // One of the user's that others may read is closed.
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(platform::PrivateDir().ok());
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  // A file in its place, or a link, is not a folder of the user's.
  fs::remove(dir);
  fs::create_directory_symlink(tmp.path(), dir);
  auto link = platform::PrivateDir();
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message, dir + " is not a private folder of the user's own; remove it");
  fs::remove(dir);
  // One that another user made beforehand.
  fs::create_directory(dir);
  if (::chown(dir.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
    EXPECT_FALSE(platform::PrivateDir().ok());
    runFolder("run-theirs");
    platform::RemoveDeadRuns();
    EXPECT_TRUE(fs::exists(dir + "/run-theirs/corbelixSECRET"));
  }
}

// The folders of runs that ended go; a live run's, a young one still being
// made, and what was kept on purpose stay.
TEST_F(PrivateFiles, OnlyDeadRunsAreRemoved) {
  ASSERT_TRUE(platform::PrivateDir().ok());
  std::string dead = runFolder("run-dead1");
  std::string noLock = runFolder("run-nolck", false);
  std::string live = runFolder("run-live1");
  std::string young = runFolder(".new-young");
  std::string old = runFolder(".new-oldie");
  tmp.Write(fs::path(dir).filename().string() + "/corbelixKEPT", "kept", 0600);
  int held = ::open((live + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct timeval past[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ASSERT_EQ(::utimes(old.c_str(), past), 0);

  platform::RemoveDeadRuns();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(noLock));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(live + "/corbelixSECRET"));
  EXPECT_TRUE(fs::exists(young + "/corbelixSECRET"));
  EXPECT_TRUE(fs::exists(dir + "/corbelixKEPT"));
  ::close(held);
  platform::RemoveDeadRuns();
  EXPECT_FALSE(fs::exists(live));
}

// This run's files: in its own locked folder, which no sweep takes, and
// removed at the end; kept ones beside the run folders.
TEST_F(PrivateFiles, ARunsFilesAndTheKeptOnes) {
  auto file = platform::CreatePrivateFile("corbelix", ".json", false);
  ASSERT_TRUE(file.ok()) << file.error().message;
  ::close(file->fd);
  fs::path run = fs::path(file->path).parent_path();
  EXPECT_EQ(run.parent_path().string(), dir);
  EXPECT_EQ(run.filename().string().rfind("run-", 0), 0u) << run;
  EXPECT_EQ(fs::path(file->path).filename().string().rfind("corbelix", 0), 0u);
  EXPECT_EQ(fs::status(file->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto recorded = platform::TempFiles();
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), file->path), recorded.end());
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), run.string()), recorded.end());
  platform::RemoveDeadRuns();
  EXPECT_TRUE(fs::exists(file->path));

  auto kept = platform::KeepPrivateFile(file->path);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(fs::path(*kept).parent_path().string(), dir);
  EXPECT_TRUE(fs::exists(*kept));
  EXPECT_FALSE(fs::exists(file->path));
  recorded = platform::TempFiles();
  EXPECT_EQ(std::find(recorded.begin(), recorded.end(), file->path), recorded.end());

  auto direct = platform::CreatePrivateFile("corbelix", ".json", true);
  ASSERT_TRUE(direct.ok());
  ::close(direct->fd);
  EXPECT_EQ(fs::path(direct->path).parent_path().string(), dir);
  recorded = platform::TempFiles();
  EXPECT_EQ(std::find(recorded.begin(), recorded.end(), direct->path), recorded.end());
}

}  // namespace
