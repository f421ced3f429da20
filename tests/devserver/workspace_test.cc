// Opening beneath the workspace directory, through openat2 and one component
// at a time: what stays inside, and what a symbolic link cannot reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli_runner.h"
#include "devserver/server.h"

namespace {

namespace fs = std::filesystem;
namespace ds = devserver;

std::string readFd(int fd) {
  char buf[256];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(OpenBeneath, ReachesTheWorkspaceOnlyWhateverTheLinks) {
  testsupport::TempDir root;
  std::string ws = root.path() + "/ws";
  root.Write("ws/a.txt", "alpha");
  root.Write("ws/dir/b.txt", "beta");
  // A sibling whose name begins with the workspace's.
  root.Write("ws-secret/key.txt", "SIBLING");
  fs::create_directory_symlink("dir", ws + "/inner");
  fs::create_symlink("../a.txt", ws + "/dir/up");
  fs::create_directory_symlink("../ws-secret", ws + "/sib");
  fs::create_directory_symlink(root.path() + "/ws-secret", ws + "/sibabs");
  fs::create_symlink("../ws-secret/key.txt", ws + "/sibfile");
  fs::create_symlink("../ws/a.txt", ws + "/outandback");
  fs::create_symlink("loop", ws + "/loop");

  struct Case {
    std::string rel;
    std::string content;  // empty: refused
    bool followsLinks;     // only openat2 follows links that stay inside
  } cases[] = {
      {"a.txt", "alpha", false},
      {"dir/b.txt", "beta", false},
      {"inner/b.txt", "beta", true},
      {"dir/up", "alpha", true},
      {"sib/key.txt", "", false},
      {"sibabs/key.txt", "", false},
      {"sibfile", "", false},
      {"outandback", "", false},
      {"loop", "", false},
      {"../ws-secret/key.txt", "", false},
      {"dir/../../ws-secret/key.txt", "", false},
  };
  ds::BeneathFd dir = ds::OpenWorkspace(ws);
  ASSERT_EQ(dir.err, 0);
  for (bool componentsOnly : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rel + (componentsOnly ? " by components" : " by openat2"));
      ds::BeneathFd f = ds::OpenBeneath(dir.fd.get(), c.rel, O_RDONLY, 0, componentsOnly);
      if (!c.content.empty() && (!componentsOnly || !c.followsLinks)) {
        ASSERT_EQ(f.err, 0) << std::strerror(f.err);
        EXPECT_EQ(readFd(f.fd.get()), c.content);
      } else {
        EXPECT_FALSE(f.fd);
        EXPECT_TRUE(ds::LeavesWorkspace(f.err)) << std::strerror(f.err);
      }
    }
    // Creating through a link that leads out creates nothing there.
    ds::BeneathFd made = ds::OpenBeneath(dir.fd.get(), "sib/new.txt", O_WRONLY | O_CREAT, 0644, componentsOnly);
    EXPECT_TRUE(ds::LeavesWorkspace(made.err));
    EXPECT_EQ(ds::MkdirAllBeneath(dir.fd.get(), "sibabs/x/y", 0755), EXDEV);
    EXPECT_EQ(ds::OpenBeneath(dir.fd.get(), "missing", O_RDONLY, 0, componentsOnly).err, ENOENT);
  }
  EXPECT_FALSE(fs::exists(root.path() + "/ws-secret/new.txt"));
  EXPECT_FALSE(fs::exists(root.path() + "/ws-secret/x"));

  EXPECT_EQ(ds::MkdirAllBeneath(dir.fd.get(), "new/deep", 0755), 0);
  EXPECT_TRUE(fs::is_directory(ws + "/new/deep"));
  ds::BeneathParent parent = ds::OpenParentBeneath(dir.fd.get(), "new/deep/file");
  EXPECT_EQ(parent.err, 0);
  EXPECT_EQ(parent.name, "file");
  EXPECT_EQ(ds::OpenParentBeneath(dir.fd.get(), "").err, EINVAL);
}

}  // namespace
