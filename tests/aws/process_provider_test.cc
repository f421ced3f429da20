#include "aws/process_provider.h"

#include <gtest/gtest.h>

#include <chrono>

#include "aws/encoding.h"
#include "aws/profile_provider.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

aws::SharedFiles procFiles() {
  return aws::SharedFiles{aws::ParseIni("[profile proc]\ncredential_process = get-keys --profile 'a b'\n").value(), {}};
}

// The program runs again only shortly before its keys expire.
TEST(ProcessProvider, RunsAgainBeforeTheKeysExpire) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  std::vector<std::string> commands;
  aws::ProfileOptions o;
  o.profile = "proc";
  o.runCommand = [&](const std::string& command, std::chrono::milliseconds limit) -> platform::Result<std::string> {
    commands.push_back(command);
    EXPECT_EQ(limit, 60s);
    return R"({"Version":1,"AccessKeyId":"AK)" + std::to_string(commands.size()) +
           R"(","SecretAccessKey":"SK","SessionToken":"TK","Expiration":")" + aws::Iso8601(clock.Now() + 30min) +
           R"("})";
  };
  auto provider = aws::NewProfileProvider(procFiles(), o);
  ASSERT_TRUE(provider.ok()) << provider.error().message;
  EXPECT_TRUE(commands.empty());  // nothing runs before it is needed
  auto first = provider.value()->Retrieve();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->accessKeyId, "AK1");
  EXPECT_EQ(first->sessionToken, "TK");
  EXPECT_EQ(first->expiration, clock.Now() + 30min);
  clock.Sleep(24min);
  EXPECT_EQ(provider.value()->Retrieve()->accessKeyId, "AK1");
  clock.Sleep(2min);  // four minutes left
  EXPECT_EQ(provider.value()->Retrieve()->accessKeyId, "AK2");
  EXPECT_EQ(commands, (std::vector<std::string>(2, "get-keys --profile 'a b'")));
  platform::SetClock(nullptr);
}

TEST(ProcessProvider, RefusesWhatIsNotAReply) {
  struct Case {
    std::string reply;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})", ""},
      {"AK SK", "the reply is not a JSON object"},
      {R"(["AK"])", "the reply is not a JSON object"},
      {R"({"AccessKeyId":"AK","SecretAccessKey":"SK"})", "the reply has no Version"},
      {R"({"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"})", "the reply's Version is 2, not 1"},
      {R"({"Version":"1","AccessKeyId":"AK","SecretAccessKey":"SK"})", "the reply's Version is \"1\", not 1"},
      {R"({"Version":1,"AccessKeyId":"AK"})", "the reply has no SecretAccessKey"},
      {R"({"Version":1,"AccessKeyId":"","SecretAccessKey":"SK"})", "the reply's AccessKeyId is empty"},
      {R"({"Version":1,"AccessKeyId":5,"SecretAccessKey":"SK"})", "the reply's AccessKeyId is not a text"},
      {R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"soon"})",
       "the reply's Expiration soon is not a time"},
  };
  for (const Case& c : cases) {
    aws::ProfileOptions o;
    o.profile = "proc";
    o.runCommand = [&](const std::string&, std::chrono::milliseconds) -> platform::Result<std::string> {
      return c.reply;
    };
    auto got = aws::NewProfileProvider(procFiles(), o).value()->Retrieve();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->sessionToken, "");
      EXPECT_FALSE(got->expiration);
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.reply;
    EXPECT_EQ(got.error().message, "ProcessCredentialsError: profile proc: credential_process: " + c.error);
  }
  aws::ProfileOptions failing;
  failing.profile = "proc";
  failing.runCommand = [](const std::string&, std::chrono::milliseconds) -> platform::Result<std::string> {
    return platform::Error{"exit status 3", "exit"};
  };
  EXPECT_EQ(aws::NewProfileProvider(procFiles(), failing).value()->Retrieve().error().message,
            "ProcessCredentialsError: profile proc: credential_process: exit status 3");
}

}  // namespace
