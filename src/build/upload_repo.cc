#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "aws/s3.h"
#include "aws/s3_upload.h"
#include "build/actions.h"
#include "build/runner.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "utils/exec.h"

namespace build {

namespace {

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A new, empty "repo<digits>.tgz" in the temporary directory, owner-only.
platform::Result<std::string> createArchiveFile() {
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
  const std::string dir = tempDir();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = dir + "/repo" + std::to_string(rng() % 4294967296ULL) + ".tgz";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return platform::Result<std::string>::Fail("open " + path + ": " + std::strerror(errno));
  }
  return platform::Result<std::string>::Fail("open " + dir + "/repo*.tgz: file exists");
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

void uploadRepo(BuildRun& run) {
  ExtendedStageInfo& information = run.info;
  const StageInfo& stage = *information.Stage;
  platform::Result<std::string> archive = createArchiveFile();
  if (!archive.ok()) handlePrebuildError(run, archive.error(), "Error creating temp file", {});
  // Removed on every way out, the failures' included.
  fatal::AddTempFile(*archive);

  // git is a program, not a script: it runs directly, whatever SHELL is.
  std::string errOutput;
  utils::Cmd stash = utils::execWrapper->Command("git", {"stash", "create"});
  stash.Stderr = utils::ChildOutput::Capture(&errOutput);
  platform::Result<std::string> stashed = stash.Output();
  if (!stashed.ok()) {
    fatal::PrintError("Sources must be uploaded from a git project\n");
    buildError(run, "'git stash' failed", "Upload Repo", stashed.error().message, errOutput);
  }
  std::string reference = trimmed(*stashed);
  if (reference.empty()) reference = "HEAD";

  utils::Cmd pack = utils::execWrapper->Command("git", {"archive", "--prefix=./", "-o", *archive, reference});
  pack.Stdout = utils::ChildOutput::Null();
  pack.Stderr = utils::ChildOutput::Capture(&errOutput);
  platform::Status packed = pack.Run();
  if (!packed.ok()) buildError(run, "'git archive' failed", "Upload Repo", packed.error().message, errOutput);

  const std::string key =
      platform::Sprintf("deployments/%s/%s/%s/repo.tgz", stage.EnvironmentName, stage.StackName, stage.StartTime);
  int fd = ::open(archive->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fatal::Error("Failed to open file '%s': %s\n", *archive, std::strerror(errno));
    fatal::Exit(1);
  }
  ::close(fd);
  aws::S3 s3(*information.AwsSession);
  aws::Uploader uploader(s3);
  aws::UploadInput in;
  in.Bucket = stage.S3BucketName;
  in.Key = key;
  in.FilePath = *archive;
  in.ServerSideEncryption = aws::KmsServerSideEncryption;
  in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  platform::Result<aws::UploadOutput> uploaded = uploader.Upload(in);
  if (!uploaded.ok()) {
    fatal::Error("Failed to upload project contents: %s\n", uploaded.error().message);
    fatal::Exit(1);
  }
  information.UploadedRepoPath = platform::Sprintf("s3://%s/%s", stage.S3BucketName, key);

  ::unlink(archive->c_str());
  fatal::RemoveTempFile(*archive);
}

}  // namespace build
