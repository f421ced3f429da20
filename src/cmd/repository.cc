// corbelix repository: show or set the Git clone URL a stack is linked to.
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/printers.h"
#include "platform/prompt.h"
#include "platform/utf8.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

Command stackRepositoryCmd;

struct StackRepositoryArgs {
  std::string name;
  std::string gitUrl;
  std::string codecommitAccount;
  bool interactive = true;
};
StackRepositoryArgs stackRepositoryArgs;

// "https://git-codecommit." and at least one more character; exact case.
bool isCodeCommitUrl(const std::string& url) {
  static const std::string prefix = "https://git-codecommit.";
  return url.size() > 22 && url.compare(0, prefix.size(), prefix) == 0;
}

bool equalsNone(const std::string& s) { return platform::LowerUtf8(s) == "none"; }

constexpr platform::PromptNeed kRepositoryAccount{"for the AWS account of the repository", "--codecommit-account"};

void stackRepository() {
  auto& a = stackRepositoryArgs;
  if (a.gitUrl.empty()) {
    auto stack = corbelixApi::StacksStackGet({corbelixApi::GetOrgID(), a.name});
    std::string shown = stack.Link.empty() ? "n/a - Not backed by a Git repository" : stack.RemoteLink;
    std::fputs((shown + "\n").c_str(), stdout);
    return;
  }
  while (isCodeCommitUrl(a.gitUrl) && a.codecommitAccount.empty()) {
    a.codecommitAccount = utils::Input(platform::Ask<kRepositoryAccount>(), "AWS account owner for repository:");
    if (a.codecommitAccount.empty())
      std::fputs(
          "\nAccessing a CodeCommit repository requires the numeric ID of an AWS account that has been linked with "
          "Corbelix\n",
          stdout);
  }
  if (equalsNone(a.gitUrl)) a.gitUrl.clear();
  corbelixApi::StacksStackRemotePut({corbelixApi::GetOrgID(), a.name, a.gitUrl, a.codecommitAccount});
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status repositoryArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted.");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  auto& a = stackRepositoryArgs;
  a.interactive = !p.GetBool("non-interactive");
  a.name = p.GetString("stack-name");
  if (a.name.empty()) return config::RequiredParameter("stack-name");
  a.gitUrl = p.GetString("git-url");
  a.codecommitAccount = p.GetString("codecommit-account");
  if (a.gitUrl.empty() && !a.codecommitAccount.empty())
    return platform::Status::Fail("--codecommit-account is used only when setting the repo clone URL");
  if (isCodeCommitUrl(a.gitUrl) && a.codecommitAccount.empty() && !a.interactive)
    return platform::Status::Fail("--codecommit-account must be specified when the Git provider is AWS");
  if (!a.codecommitAccount.empty() && !isCodeCommitUrl(a.gitUrl))
    return platform::Status::Fail(
        "Give an AWS account ID only when setting the clone URL to a CodeCommit repo URL.");
  return {};
}

Registration repositoryRegistration("repository", [] {
  stackRepositoryCmd.Use = "repository";
  stackRepositoryCmd.Short = "Show or set the stack repository";
  stackRepositoryCmd.Example =
      "Set the repository that the Corbelix stack is linked to:\n\n"
      "    corbelix repository -n my-stack --git-url https://github.com/myaccount/my-stack-repo.git\n\n"
      "Dissociate the Corbelix stack from the current repo:\n\n"
      "    corbelix repository -n my-stack --git-url none";
  stackRepositoryCmd.Flags().String("stack-name", "n", "", "The stack name");
  stackRepositoryCmd.Flags().String("git-url", "", "", "Set the stack repository to a given Git clone URL");
  stackRepositoryCmd.Flags().String(
      "codecommit-account", "", "",
      "When setting the stack repository to a CodeCommit repo, the ID of the AWS account containing the repo");
  stackRepositoryCmd.ArgumentHook = repositoryArgs;
  stackRepositoryCmd.RunHook = [](Command&, const Args&) { stackRepository(); };
  RootCmd.AddCommand(&stackRepositoryCmd);
});

}  // namespace

}  // namespace cmd
