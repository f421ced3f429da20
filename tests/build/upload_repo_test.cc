// The source archive for container functions: real git, the archive's
// content with and without local changes, its object in moto, and the
// temporary file gone on every way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_fixture.h"
#include "build/actions.h"

namespace {

namespace fs = std::filesystem;

const testsupport::EnvOverrides kGitIdentity = {{"GIT_AUTHOR_NAME", "t"},
                                                {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                {"GIT_COMMITTER_NAME", "t"},
                                                {"GIT_COMMITTER_EMAIL", "t@example.com"},
                                                {"GIT_CONFIG_GLOBAL", "/dev/null"}};

class UploadRepo : public buildtest::MotoBucket {
 protected:
  void SetUp() override {
    buildtest::MotoBucket::SetUp();
    for (const auto& [k, v] : kGitIdentity) env.Set(k, v);
  }
  void git(const std::string& args) {
    std::string cmd = "git -C '" + repo.path() + "' " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // uploadRepo in a child in dir with its own temporary directory; prints
  // the recorded location.
  testsupport::RunResult upload(const std::string& dir, const std::string& bucket = "assets-1") {
    testsupport::ForkOptions o;
    o.env = kGitIdentity;
    o.env["TMPDIR"] = tmp.path();
    return buildtest::RunInProject(
        dir, true,
        [&] {
          buildtest::ChildRun().info.Stage->S3BucketName = bucket;
          build::uploadRepo(buildtest::ChildRun());
          std::printf("%s", buildtest::ChildRun().info.UploadedRepoPath.c_str());
          return 0;
        },
        o);
  }
  // The archive's member list and one member's text.
  std::string tarList(const std::string& archive) { return command("tar -tzf '" + archive + "' | sort"); }
  std::string command(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  bool tmpEmpty() { return fs::is_empty(tmp.path()); }

  testsupport::TempDir repo, tmp;
};

const std::string kKey = "deployments/prod/app/2021-03-04T05:06:07Z/repo.tgz";

TEST_F(UploadRepo, ArchivesHeadOrTheLocalChangesOfTrackedFiles) {
  repo.Write("a.txt", "one\n");
  repo.Write("src/b.txt", "bee\n");
  git("init -q");
  git("add a.txt src/b.txt");
  git("commit -q -m first");

  struct {
    const char* name;
    std::function<void()> change;
    std::string wantA;
  } cases[] = {
      {"CleanTreeArchivesHead", [] {}, "one\n"},
      {"ChangedTrackedFileIsIncluded",
       [&] {
         repo.Write("a.txt", "two\n");
         repo.Write("untracked.txt", "never\n");
       },
       "two\n"},
  };
  for (auto& c : cases) {
    c.change();
    auto r = upload(repo.path());
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "s3://assets-1/" + kKey) << c.name;
    aws::GetObjectOutput got = object(kKey);
    EXPECT_EQ(got.ServerSideEncryption, "aws:kms") << c.name;
    EXPECT_EQ(got.SSEKMSKeyId, "alias/aws/s3") << c.name;
    const std::string archive =
        repo.Write(std::string("../") + fs::path(repo.path()).filename().string() + ".tgz", got.Body);
    EXPECT_EQ(tarList(archive), "./\n./a.txt\n./src/\n./src/b.txt\n") << c.name;
    EXPECT_EQ(command("tar -xzOf '" + archive + "' ./a.txt"), c.wantA) << c.name;
    fs::remove(archive);
    EXPECT_TRUE(tmpEmpty()) << c.name;
  }
  // The stash commit is not left in the stash list.
  EXPECT_EQ(command("git -C '" + repo.path() + "' stash list"), "");
}

TEST_F(UploadRepo, FailuresRemoveTheArchive) {
  repo.Write("a.txt", "one\n");
  git("init -q");
  git("add a.txt");
  git("commit -q -m first");
  testsupport::TempDir plain;

  auto notGit = upload(plain.path());
  EXPECT_EQ(notGit.status, 1);
  EXPECT_EQ(notGit.err.rfind("Sources must be uploaded from a git project\n"
                             "ERROR: Upload Repo phase failed: 'git stash' failed: exit status 128\nfatal: ",
                             0),
            0u)
      << notGit.err;
  EXPECT_NE(notGit.err.find("not a git repository"), std::string::npos) << notGit.err;
  EXPECT_TRUE(tmpEmpty());

  auto noBucket = upload(repo.path(), "no-such-bucket");
  EXPECT_EQ(noBucket.status, 1);
  EXPECT_EQ(noBucket.err.rfind("Failed to upload project contents: NoSuchBucket: ", 0), 0u) << noBucket.err;
  EXPECT_TRUE(tmpEmpty());
}

}  // namespace
