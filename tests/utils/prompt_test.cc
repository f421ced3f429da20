// Prompts driven through a pseudo-terminal.
#include "platform/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "pty_runner.h"
#include "utils/prompts.h"

namespace {

using testsupport::PtyStep;
using testsupport::RunFunctionOnPty;

constexpr platform::PromptNeed kTestAnswer{"for the test's answer", "--answer"};
platform::Asking asking() { return platform::Ask<kTestAnswer>(); }

// The answer or the failure code, after a marker, for the parent to read.
template <typename T>
int report(const platform::Result<T>& r) {
  if (!r.ok()) std::printf("\nRESULT-ERROR=%s\n", r.error().code.c_str());
  else if constexpr (std::is_same_v<T, bool>) std::printf("\nRESULT=%s\n", r.value() ? "yes" : "no");
  else std::printf("\nRESULT=%s\n", r.value().c_str());
  return 0;
}

std::string resultOf(const std::string& output) {
  auto at = output.rfind("\nRESULT");
  if (at == std::string::npos) return "<none>";
  auto end = output.find_first_of("\r\n", at + 1);
  return output.substr(at + 1, end - at - 1);
}

TEST(Prompt, ConfirmAnswersAndDefaults) {
  struct Case {
    bool def;
    std::string typed;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{true, "\r", "RESULT=yes"},
                                         {false, "\r", "RESULT=no"},
                                         {false, "y\r", "RESULT=yes"},
                                         {true, "No\r", "RESULT=no"},
                                         {true, "YES\r", "RESULT=yes"}}) {
    auto r = RunFunctionOnPty([&] { return report(platform::Confirm(asking(), "Proceed?", c.def)); },
                              {{c.def ? "Proceed? (Y/n) " : "Proceed? (y/N) ", c.typed}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.stepsDone) << r.output;
    EXPECT_EQ(resultOf(r.output), c.want) << c.typed << r.output;
  }
}

TEST(Prompt, ConfirmAsksAgainAfterAnInvalidAnswer) {
  auto r = RunFunctionOnPty([] { return report(platform::Confirm(asking(), "Really?", false)); },
                            {{"Really? (y/N) ", "maybe\r"}, {"Really? (y/N) ", "y\r"}});
  EXPECT_EQ(resultOf(r.output), "RESULT=yes") << r.output;
  EXPECT_NE(r.output.find("\"maybe\" is not a valid answer"), std::string::npos) << r.output;
}

TEST(Prompt, InputEditsAndTakesTheDefault) {
  auto typed = RunFunctionOnPty([] { return report(platform::Input(asking(), "stack name:", "")); },
                                {{"? stack name: ", "abx\x7f" "c\r"}});
  EXPECT_EQ(resultOf(typed.output), "RESULT=abc") << typed.output;
  auto def = RunFunctionOnPty([] { return report(platform::Input(asking(), "Git ref:", "main")); },
                              {{"? Git ref: (main) ", "\r"}});
  EXPECT_EQ(resultOf(def.output), "RESULT=main") << def.output;
}

TEST(Prompt, RequiredRefusesAnEmptyAnswer) {
  auto r = RunFunctionOnPty([] { return report(platform::Input(asking(), "Name:", "", platform::Required)); },
                            {{"? Name: ", "\r"}, {"Value is required", ""}, {"? Name: ", "x\r"}});
  EXPECT_EQ(resultOf(r.output), "RESULT=x") << r.output;
}

TEST(Prompt, PasswordIsNotEchoed) {
  auto r = RunFunctionOnPty([] { return report(platform::Password(asking(), "Corbelix password:")); },
                            {{"? Corbelix password: ", "s3cr\xc3\xa9t\r"}});
  std::string out = r.output;
  EXPECT_EQ(resultOf(out), "RESULT=s3cr\xc3\xa9t");
  std::string shown = out.substr(0, out.find("\nRESULT"));
  EXPECT_EQ(shown.find("s3cr"), std::string::npos) << shown;
  EXPECT_NE(shown.find("? Corbelix password: ******\r\n"), std::string::npos) << shown;
}

TEST(Prompt, SelectWithArrowsFilterAndDefault) {
  std::vector<std::string> regions{"us-east-1", "us-east-2", "us-west-1", "us-west-2", "eu-west-1",
                                   "eu-west-2", "eu-west-3", "eu-north-1", "sa-east-1"};
  struct Case {
    std::string def;
    std::string keys;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"us-west-2", "\r", "us-west-2"},
           {"us-west-2", "\x1b[B\x1b[B\r", "eu-west-2"},
           {"", "\x1b[A\r", "sa-east-1"},  // up from the first wraps to the last
           {"", "north\r", "eu-north-1"},
           {"us-west-2", "west-3\x7f\x7f\r", "eu-west-3"},  // the cursor stays on its entry
       }) {
    auto r = RunFunctionOnPty([&] { return report(platform::Select(asking(), "Select a region:", regions, c.def)); },
                              {{"[Use arrows to move, type to filter]", c.keys}});
    EXPECT_EQ(resultOf(r.output), "RESULT=" + c.want) << c.keys << "\n" << r.output;
    EXPECT_NE(r.output.find("? Select a region: " + c.want + "\r\n"), std::string::npos);
  }
}

TEST(Prompt, InterruptFailsAndEndsTheRunWithStatusOne) {
  auto r = RunFunctionOnPty([] { return report(platform::Input(asking(), "Name:")); }, {{"? Name: ", "ab\x03"}});
  EXPECT_EQ(resultOf(r.output), "RESULT-ERROR=interrupt");
  auto exited = RunFunctionOnPty(
      [] {
        utils::Confirm(asking(), "Go?", true);
        return 0;
      },
      {{"Go? (Y/n) ", "\x03"}});
  EXPECT_EQ(exited.status, 1);
}

TEST(Prompt, NoTerminalEndsTheRunNamingTheNeed) {
  // Standard input from /dev/null, output still on the terminal.
  for (int kind = 0; kind < 4; ++kind) {
    auto r = RunFunctionOnPty([kind] {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      switch (kind) {
        case 0: utils::Confirm(asking(), "Go?", true); break;
        case 1: utils::Input(asking(), "Name:"); break;
        case 2: utils::Password(asking(), "Password:"); break;
        case 3: utils::Select(asking(), "Pick:", {"a", "b"}); break;
      }
      return 0;
    });
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_NE(r.output.find("Error: cannot ask for the test's answer: standard input is not a terminal; use --answer"),
              std::string::npos)
        << kind << r.output;
    EXPECT_EQ(r.output.find("Go?"), std::string::npos) << r.output;
  }
}

// The controlling terminal answers while standard input carries data.
TEST(Prompt, TerminalInputReadsTheTerminalNotStandardInput) {
  auto r = RunFunctionOnPty(
      [] {
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        if (::write(fds[1], "piped\n", 6) != 6) return 2;
        ::dup2(fds[0], 0);
        std::string code = utils::TerminalInput(asking(), "Code: ");
        std::printf("\nRESULT=%s\n", code.c_str());
        return 0;
      },
      {{"Code: ", "123456\r"}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(resultOf(r.output), "RESULT=123456") << r.output;
}

// Every need named through Ask is on the declared list, reached or not.
TEST(Prompt, AskDeclaresItsNeedBeforeItIsReached) {
  auto needs = platform::DeclaredPromptNeeds();
  EXPECT_NE(std::find(needs.begin(), needs.end(), &kTestAnswer), needs.end());
}

}  // namespace
