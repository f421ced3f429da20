#include <gtest/gtest.h>

#include <chrono>

#include "fork_runner.h"
#include "utils/aws_creds.h"

namespace {

using namespace std::chrono_literals;

// The command line goes through the shell with the process's environment;
// its standard error is the program's, its output the reply.
TEST(CredentialProcess, RunsThroughTheShellWithinItsLimit) {
  testsupport::ForkOptions withKey;
  withKey.env = {{"KEY_FOR_TEST", "AKID"}};
  auto r = testsupport::RunForked(
      [] {
        auto out = utils::runCredentialProcess("echo \"$KEY_FOR_TEST\"; echo warming up >&2", 10s);
        std::printf("[%s]", out ? out->c_str() : out.error().message.c_str());
        return 0;
      },
      withKey);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[AKID\n]");
  EXPECT_EQ(r.err, "warming up\n");

  struct Case {
    const char* command;
    std::chrono::milliseconds limit;
    const char* error;
  } cases[] = {
      {"echo partial; exit 3", 10s, "exit status 3"},
      // The shell forks the sleep; both end at the limit.
      {"sleep 60; echo late", 300ms, "no reply within 300 ms"},
      {"head -c 2000000 /dev/zero", 10s, "the reply is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    auto got = utils::runCredentialProcess(c.command, c.limit);
    ASSERT_FALSE(got.ok()) << c.command;
    EXPECT_EQ(got.error().message, c.error) << c.command;
  }
}

}  // namespace
