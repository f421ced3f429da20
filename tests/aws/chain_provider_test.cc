#include "aws/chain_provider.h"
#include "aws/environment_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_env.h"

namespace {

// Answers with its name as the key, or fails with the given code; counts
// the calls.
class Step : public aws::CredentialsProvider {
 public:
  Step(std::string name, std::string failCode) : name_(std::move(name)), failCode_(std::move(failCode)) {}
  platform::Result<aws::Credentials> Retrieve() override {
    ++calls;
    if (!failCode_.empty()) return platform::Error{name_ + " failed", failCode_};
    return aws::Credentials{name_, "secret", "", std::nullopt};
  }
  int calls = 0;

 private:
  std::string name_;
  std::string failCode_;
};

TEST(ChainProvider, AsksInOrderAndStopsAtTheFirstAnswerOrRealFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> codes;  // one step each; empty answers
    std::string want;                // the key, else the error's message
    std::vector<int> calls;
  };
  const std::string none = aws::NoCredentials;
  const Case cases[] = {
      {"first answers", {"", ""}, "s0", {1, 0}},
      {"nothing gives way", {none, ""}, "s1", {1, 1}},
      {"a failure ends the search", {"RequestError", ""}, "s0 failed", {1, 0}},
      {"a failure after nothing", {none, "HttpError", ""}, "s1 failed", {1, 1, 0}},
      {"none has any", {none, none}, "NoCredentials: no provider in the chain has credentials", {1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<Step>> steps;
    std::vector<aws::ProviderPtr> providers;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      steps.push_back(std::make_shared<Step>("s" + std::to_string(i), c.codes[i]));
      providers.push_back(steps.back());
    }
    aws::ChainProvider chain(providers);
    auto got = chain.Retrieve();
    EXPECT_EQ(got ? got->accessKeyId : got.error().message, c.want) << c.name;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i]->calls, c.calls[i]) << c.name << " step " << i;
    if (got) EXPECT_EQ(chain.Answered(), providers[std::stoi(c.want.substr(1))]) << c.name;
    else EXPECT_EQ(chain.Answered(), nullptr) << c.name;
  }
}

// A key or token from the environment that holds a line break would reach
// every request's headers: the environment's answer is refused by name, and
// the chain stops there instead of asking the next source.
TEST(EnvironmentProvider, RefusesAKeyOrTokenHoldingALineBreak) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"AWS_ACCESS_KEY_ID", "AKID\nX-Inj: 1"}, {"AWS_SESSION_TOKEN", "T\r\nX-Inj: 1"}, {"AWS_SESSION_TOKEN", "T\r"}}) {
    testsupport::ScopedEnv env;
    env.Set("AWS_ACCESS_KEY_ID", "AKID");
    env.Set("AWS_SECRET_ACCESS_KEY", "secret");
    env.Set("AWS_SESSION_TOKEN", std::nullopt);
    env.Set(name, value);
    auto next = std::make_shared<Step>("next", "");
    aws::ChainProvider chain({aws::NewEnvironmentProvider(""), next});
    auto got = chain.Retrieve();
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().message, "EnvAccessKeyInvalid: environment variable " + name +
                                       " holds a line break (CR or LF), which a header cannot carry");
    EXPECT_EQ(next->calls, 0);
  }
}

}  // namespace
