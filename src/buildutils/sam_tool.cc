#include "buildutils/sam_tool.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "fatal/colour.h"
#include "platform/digest.h"
#include "platform/read_file.h"

namespace buildutils {

utils::Cmd samCommand(const std::string& subcommand) {
  utils::Cmd cmd = utils::execWrapper->Command("sam", {subcommand});
  std::vector<std::string> env = utils::Environ();
  if (!std::getenv("SAM_CLI_TELEMETRY")) env.push_back("SAM_CLI_TELEMETRY=0");
  cmd.Env = env;
  return cmd;
}

void printCommandWords(const utils::Cmd& cmd) {
  std::string line = "[";
  for (size_t i = 0; i < cmd.Args.size(); ++i) {
    if (i) line += ' ';
    line += cmd.Args[i];
  }
  line += "]\n";
  fatal::WriteText(stdout, line);
}

void failStep(const StepFailure& fail, const std::string& message, const std::optional<std::string>& err) {
  fail(message, err);
  std::abort();  // a failure handler that returns is a fault of its own
}

std::string deploymentPrefix(const std::string& environment, const std::string& stack, const std::string& startTime) {
  return platform::Sprintf("deployments/%s/%s/%s/", environment, stack, startTime);
}

std::string functionsPrefix(const std::string& environment, const std::string& stack) {
  return platform::Sprintf("deployments/%s/%s/functions", environment, stack);
}

std::string templateHash(const std::string& path, const StepFailure& fail) {
  platform::Result<std::string> bytes = platform::ReadRegularFile(path);
  if (!bytes.ok()) failStep(fail, platform::Sprintf("Failed to open template (%s)", path), bytes.error().message);
  return platform::Hex(platform::Md5(*bytes));
}

platform::Status putEncrypted(aws::S3& s3, const std::string& bucket, const std::string& key, std::string body) {
  aws::PutObjectInput in;
  in.Bucket = bucket;
  in.Key = key;
  in.Body = aws::Body(std::move(body));
  in.ServerSideEncryption = aws::KmsServerSideEncryption;
  in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  platform::Result<aws::PutObjectOutput> put = s3.PutObject(in);
  if (!put.ok()) return put.error();
  return {};
}

}  // namespace buildutils
