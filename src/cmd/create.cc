// corbelix create: register a new stack at the service, backed by a new or
// an existing Git repository, or by none.
#include "cmd/create.h"

#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/gitproviders.h"
#include "cmd/option_hooks.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "platform/utf8.h"
#include "quenlo/quenlo.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

Command stackCreateCmd;

const char* const notBacked = "n/a - Not backed by a Git repository";

std::string createNormalizeFunc(const std::string& name) {
  if (name == "without-cloning") return "use-existing";
  if (name == "template-git-ref") return "blueprint-git-ref";
  if (name == "template-git-url") return "blueprint-git-url";
  return name;
}

platform::Status refuse(const char* message) { return platform::Status::Fail(message); }

// What the argument hook's steps read: the settings and the flags given on
// the command line.
struct CreateOptions {
  quenlo::Quenlo& p;
  const FlagSet& flags;
  bool given(const char* name) const { return flags.Changed(name); }
};

platform::Status readNameAndBlueprint(const CreateOptions& o, StackCreateArgs& a) {
  a.name = o.p.GetString("stack-name");
  if (a.name.empty()) return config::RequiredParameter("stack-name");
  a.blueprintUrl = o.p.GetString("blueprint-git-url");
  a.blueprintName = o.p.GetString("blueprint-name");
  if (!a.blueprintUrl.empty() && !a.blueprintName.empty())
    return refuse("Specifying a blueprint by name precludes specifying by URL");
  return {};
}

// The flags that only a cloned repository takes, each with its refusal
// for an existing one, in the order they are checked.
const struct {
  const char* flag;
  const char* refusal;
} cloneOnlyFlags[] = {
    {"blueprint-name", "A named blueprint cannot be used as an existing repo"},
    {"git-provider",
     "When using an existing repository, the Git provider comes from the blueprint-git-url; --git-provider is not "
     "needed with --use-existing"},
    {"github-org",
     "When using an existing repository, the GitHub organization comes from the blueprint-git-url; --github-org is not "
     "needed with --use-existing"},
    {"gitlab-group",
     "When using an existing repository, the GitLab group comes from the blueprint-git-url; --gitlab-group is not "
     "needed with --use-existing"},
    {"bitbucket-owner",
     "When using an existing repository, the Bitbucket owner comes from the blueprint-git-url; --bitbucket-owner is "
     "not needed with --use-existing"},
    {"public",
     "When using an existing repository, the public/private status of the repository may not be changed; --public "
     "should not be given with --use-existing"},
    {"repo-name",
     "When using an existing repository, the repository name comes from the blueprint-git-url; --repo-name is not "
     "needed with --use-existing"},
    {"codecommit-region",
     "When using an existing repository, the CodeCommit region comes from the blueprint-git-url; --codecommit-region "
     "is not needed with --use-existing"},
};

platform::Status refuseCloneOnlyFlags(const CreateOptions& o) {
  for (const auto& [flag, refusal] : cloneOnlyFlags)
    if (o.given(flag)) return refuse(refusal);
  return {};
}

platform::Status readClone(const CreateOptions& o, StackCreateArgs& a) {
  a.clone = true;
  if (o.given("use-existing")) a.clone = !o.p.GetBool("use-existing");
  if (!a.clone) return refuseCloneOnlyFlags(o);
  return {};
}

// A cloned repository's provider is the option's; an existing one's comes
// from its URL.
platform::Status resolveProvider(const CreateOptions& o, StackCreateArgs& a) {
  if (a.clone) {
    std::string provider = platform::LowerUtf8(o.p.GetString("git-provider"));
    if (provider == "aws") provider = "codecommit";
    auto resolved = getProviderType(provider);
    if (!resolved) return platform::Status::Fail(resolved.error().message);
    a.gitProvider = resolved->name;
    a.providerType = resolved->type;
  } else {
    if (a.blueprintUrl.empty()) return refuse("When using an existing repository, a blueprint-git-url must be specified");
    auto resolved = getProviderTypeByUrl(a.blueprintUrl);
    if (!resolved) return refuse("Cannot determine Git provider from template URL");
    a.gitProvider = resolved->name;
    a.providerType = resolved->type;
  }
  return {};
}

platform::Status readRepository(const CreateOptions& o, StackCreateArgs& a) {
  a.repoName = o.p.GetString("repo-name");
  a.codecommitAccount = o.p.GetString("codecommit-account");
  if (!a.codecommitAccount.empty() && a.gitProvider != "codecommit")
    return refuse("--codecommit-account is used only with the CodeCommit provider");
  return {};
}

// Where a cloned repository goes: each option only with its provider.
platform::Status readNewRepositoryLocation(const CreateOptions& o, StackCreateArgs& a) {
  if (!a.clone) return {};
  a.githubOrg = o.p.GetString("github-org");
  if (!a.githubOrg.empty() && a.providerType != "github")
    return refuse("--github-org is used only with the GitHub provider");
  a.gitlabGroup = o.p.GetString("gitlab-group");
  if (!a.gitlabGroup.empty() && a.providerType != "gitlab")
    return refuse("--gitlab-group is used only with the GitLab provider");
  a.bitbucketOwner = o.p.GetString("bitbucket-owner");
  if (!a.bitbucketOwner.empty() && a.providerType != "bitbucket")
    return refuse("--bitbucket-owner is used only with the Bitbucket provider");
  a.bitbucketProject = o.p.GetString("bitbucket-project-key");
  if (!a.bitbucketProject.empty() && a.providerType != "bitbucket")
    return refuse("--bitbucket-project-key is used only with the Bitbucket provider");
  a.codecommitRegion = o.p.GetString("codecommit-region");
  if (!a.codecommitRegion.empty() && a.gitProvider != "codecommit")
    return refuse("--codecommit-region is used only with the CodeCommit provider");
  return {};
}

// Without prompts, a cloned repository's owner must be given.
platform::Status checkNonInteractiveOwner(const CreateOptions& o, StackCreateArgs& a) {
  a.nonInteractive = o.p.GetBool("non-interactive");
  if (!a.clone || !a.nonInteractive) return {};
  if (a.providerType == "codecommit" && a.codecommitAccount.empty())
    return refuse("--codecommit-owner must be specified when the Git provider is AWS");
  if (a.providerType == "codecommit" && a.codecommitRegion.empty())
    return refuse("--codecommit-region must be specified when the Git provider is CodeCommit");
  if (a.providerType == "github" && a.githubOrg.empty())
    return refuse("--github-org must be specified when the Git provider type is GitHub");
  if (a.providerType == "gitlab" && a.gitlabGroup.empty())
    return refuse("--gitlab-group must be specified when the Git provider type is GitLab");
  if (a.providerType == "bitbucket" && a.bitbucketOwner.empty())
    return refuse("--bitbucket-owner must be specified when the Git provider type is Bitbucket");
  return {};
}

platform::Status readBlueprintReference(const CreateOptions& o, StackCreateArgs& a) {
  a.blueprintReference = o.p.GetString("blueprint-git-ref");
  if (a.blueprintReference != "master") {
    if (!a.blueprintName.empty()) return refuse("Named blueprints must be cloned from master.");
    if (a.blueprintUrl.empty())
      return refuse(
          "A user-provided blueprint is specified with a Git clone URL plus a Git reference (branch tag or SHA).");
  }
  return {};
}

platform::Status readPublic(const CreateOptions& o, StackCreateArgs& a) {
  a.public_ = o.p.GetBool("public");
  if (a.gitProvider == "codecommit" && a.public_) return refuse("AWS CodeCommit repositories are always private");
  return {};
}

// A stack without a repository takes no blueprint and no repository options.
platform::Status checkNoneProvider(const CreateOptions& o, StackCreateArgs& a) {
  if (a.gitProvider != "none") return {};
  if (o.given("blueprint-name") || !a.blueprintUrl.empty() || o.given("blueprint-git-ref"))
    return refuse("Creating from a blueprint requires a provider other than 'none'");
  if (o.given("public")) return refuse("A stack with the 'none' provider cannot be made public");
  if (!a.repoName.empty()) return refuse("A stack with the 'none' provider cannot have a repository name assigned");
  return {};
}

// Reads the options, step by step; the first refusal is the hook's error.
platform::Result<StackCreateArgs> createArgs(Command& c, const Args& args) {
  if (!args.empty()) return refuse("No positional arguments are accepted").error();
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  const CreateOptions options{p, c.Flags()};
  using Step = platform::Status (*)(const CreateOptions&, StackCreateArgs&);
  StackCreateArgs stackCreateArgs;
  for (Step step : {readNameAndBlueprint, readClone, resolveProvider, readRepository, readNewRepositoryLocation,
                    checkNonInteractiveOwner, readBlueprintReference, readPublic, checkNoneProvider})
    if (platform::Status st = step(options, stackCreateArgs); !st.ok()) return st.error();
  return stackCreateArgs;
}

constexpr platform::PromptNeed kGithubOrg{"for the GitHub organization of the new repository", "--github-org"};
constexpr platform::PromptNeed kGitlabGroup{"for the GitLab group of the new repository", "--gitlab-group"};
constexpr platform::PromptNeed kBitbucketOwner{"for the Bitbucket owner of the new repository", "--bitbucket-owner"};
constexpr platform::PromptNeed kCodecommitRegion{"for the AWS region of the new repository", "--codecommit-region"};
constexpr platform::PromptNeed kCodecommitAccount{"for the AWS account of the CodeCommit repository",
                                                  "--codecommit-account"};
constexpr platform::PromptNeed kAuthorizeOffer{"whether to authorize Corbelix for the Git provider",
                                               "corbelix gitproviders setup first"};
// Only asked once the offer was taken.
constexpr platform::PromptNeed kAuthorizedProceed{"whether the Git provider was authorized",
                                                  "corbelix gitproviders setup first", &kAuthorizeOffer};

void askUntilGiven(std::string& value, const platform::Asking& need, const char* message) {
  while (value.empty()) value = utils::Input(need, message);
}

void createRun(StackCreateArgs& a) {
  if (a.repoName.empty()) a.repoName = a.name;
  while (a.gitProvider == "codecommit" && a.codecommitAccount.empty()) {
    a.codecommitAccount =
        utils::Input(platform::Ask<kCodecommitAccount>(),
                     a.clone ? "AWS account owner for new repository:" : "AWS account for repository access:");
    if (a.codecommitAccount.empty()) {
      std::string note = platform::Sprintf(
          "\n%s a CodeCommit repository requires the numeric ID of an AWS account that has been linked with "
          "Corbelix\n",
          a.clone ? "Creating" : "Accessing");
      std::fputs(note.c_str(), stdout);
    }
  }
  if (a.clone) {
    if (a.providerType == "github")
      askUntilGiven(a.githubOrg, platform::Ask<kGithubOrg>(), "GitHub organization for new repository:");
    if (a.providerType == "gitlab")
      askUntilGiven(a.gitlabGroup, platform::Ask<kGitlabGroup>(), "GitLab group for new repository:");
    if (a.providerType == "bitbucket")
      askUntilGiven(a.bitbucketOwner, platform::Ask<kBitbucketOwner>(), "Bitbucket owner for new repository:");
    if (a.providerType == "codecommit")
      askUntilGiven(a.codecommitRegion, platform::Ask<kCodecommitRegion>(), "AWS region for new repository:");
  }
  stackCreate(a);
}

std::string gitLocation(const StackCreateArgs& a) {
  if (!a.clone) return "";
  if (a.providerType == "none") return "";
  if (a.providerType == "github") return a.githubOrg + "/" + a.repoName;
  if (a.providerType == "gitlab") return a.gitlabGroup + "/" + a.repoName;
  if (a.providerType == "bitbucket") return a.bitbucketOwner + "/" + a.repoName;
  if (a.providerType == "codecommit") return a.codecommitAccount + "/" + a.codecommitRegion + "/" + a.repoName;
  fatal::Fail("unknown provider '%s'", a.gitProvider);
}

void printCreated(const StackCreateArgs& a, const corbelixApi::StacksPostResult& result) {
  corbelixApi::StackInfo info = result.StackInfo.value_or(corbelixApi::StackInfo{});
  std::string cloneUrl = notBacked, templatePath = notBacked;
  if (!a.gitProvider.empty()) {
    cloneUrl = info.RemoteLink;
    templatePath = info.TemplatePath;
  }
  if (result.Errors.empty()) {
    fatal::ColorPrintln(greenText, "Success.");
  } else {
    colorOutput(greenText.Wrap("Create succeeded but with errors:\n"));
    std::string lines;
    for (const auto& e : result.Errors) lines += platform::Sprintf("%s\t%s\n", e.Type, e.Message);
    lines += "\n";
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
  }
  colorOutput("\tID:    %s\n", greenText(platform::Sprintf("%d", info.StackID)));
  colorOutput("\tName:  %s\n", greenText(info.StackName));
  colorOutput("\tOwner: %s\n", greenText(info.OrgID));
  colorOutput("\tGit Clone Url: %s\n", greenText(cloneUrl));
  colorOutput("\tTemplate Path: %s\n", greenText(templatePath));
}

Registration createRegistration("create", [] {
  stackCreateCmd.Use = "create --stack-name=<name>";
  stackCreateCmd.Short = "Create a new stack";
  stackCreateCmd.Long =
      "Create a new stack.  The new stack is created from the default blueprint, or from a blueprint given by the "
      "blueprint-git-url and blueprint-git-ref.  Specify the git-provider 'none' to create a stack that is not "
      "linked to a remote Git repo.";
  stackCreateCmd.Example =
      "Create a stack from a sample:\n\n"
      "    corbelix create -n my-new-stack -p github --github-org MyUsername --blueprint-git-url "
      "https://github.com/corbelix/sample-rest-api.git\n\n"
      "The stack contents are cloned into your GitHub account (assuming your GitHub username is 'MyUsername'),\n"
      "and the stack is included in your Corbelix account.\n\n"
      "Create a stack backed by an already-existing repo:\n\n"
      "    corbelix create -n my-stack --use-existing --blueprint-git-url "
      "https://github.com/corbelix/sample-existing-repo.git";
  FlagSet& f = stackCreateCmd.Flags();
  f.SetNormalizeFunc(createNormalizeFunc);
  f.String("stack-name", "n", "", "The stack name");
  f.String("repo-name", "r", "", "The name of the repository in which the blueprint should be saved");
  f.String("git-provider", "p", "none",
           "The Git hosting provider; \"github\", \"gitlab\", \"codecommit\", \"bitbucket\", or \"none\"");
  f.String("blueprint-git-url", "", "", "The remote repository URL from which to clone the blueprint");
  f.String("blueprint-git-ref", "", "master", "The branch or tag from which to clone the blueprint");
  f.String("blueprint-name", "", "", "The name of a blueprint to clone");
  f.Bool("public", "", false, "The created repo should be public instead of private");
  f.String("github-org", "", "", "The organization to be used for a GitHub repository");
  f.String("gitlab-group", "", "", "The group to be used for a GitLab repository");
  f.String("bitbucket-owner", "", "", "The team or user to be used for a Bitbucket repository");
  f.String("bitbucket-project-key", "", "", "The key of the project to be used for a Bitbucket team repository");
  f.Bool("use-existing", "", false, "Do not clone the repository, but use it as the basis for the stack directly");
  f.String("codecommit-account", "", "", "The AWS account in which the CodeCommit repo should be created");
  f.String("codecommit-region", "", "", "The AWS region in which the CodeCommit repo should be created");
  SetOptionHooks<StackCreateArgs>(stackCreateCmd, createArgs, createRun);
  RootCmd.AddCommand(&stackCreateCmd);
});

}  // namespace

void stackCreate(StackCreateArgs& a) {
  corbelixApi::StacksPostParams params;
  params.Location = gitLocation(a);
  if (a.gitProvider == "none") {
    a.gitProvider.clear();
  } else if (a.public_) {
    params.Private = "false";
  } else if (a.gitProvider != "codecommit") {
    params.Private = "true";
  }
  params.AwsAccount = a.codecommitAccount;
  params.Clone = a.clone;
  params.Name = a.name;
  params.Provider = a.gitProvider;
  params.Project = a.bitbucketProject;
  if (!a.blueprintUrl.empty())
    params.Source = corbelixApi::SourceDescription{a.blueprintUrl, a.blueprintReference, ""};
  else if (!a.blueprintName.empty())
    params.Source = corbelixApi::SourceDescription{"", "", a.blueprintName};

  for (;;) {
    auto result = corbelixApi::StacksPost(params);
    if (result) {
      printCreated(a, *result);
      return;
    }
    const std::string& text = result.error().message;
    if (a.nonInteractive || a.gitProvider == "codecommit") fatal::Fail("Cannot create stack: %s\n", text);
    if (text.find("GIT_BAD_TOKEN") == std::string::npos && text.find("GIT_NO_TOKEN") == std::string::npos)
      fatal::Fail("Cannot create stack: %s\n", text);
    std::string display;
    void (*setup)() = nullptr;
    if (a.gitProvider == "github") display = "GitHub", setup = githubSetup;
    else if (a.gitProvider == "gitlab") display = "GitLab", setup = gitlabSetup;
    else if (a.gitProvider == "bitbucket") display = "Bitbucket", setup = bitbucketSetup;
    else fatal::Fail("unknown provider");
    bool offer = utils::Confirm(
        platform::Ask<kAuthorizeOffer>(),
        platform::Sprintf(
            "The Corbelix application does not have access to your %s repositories; would you like to authorize "
            "access now?",
            display),
        false);
    if (!offer) fatal::Exit(1);
    setup();
    if (!utils::Confirm(
            platform::Ask<kAuthorizedProceed>(),
            platform::Sprintf("After you have authorized Corbelix for %s access, confirm to proceed.", display), true))
      return;
  }
}

}  // namespace cmd
