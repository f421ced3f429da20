// corbelix gitproviders: set up the service's access to a Git provider and
// list the providers; the provider lookups shared with stack creation.
#include "cmd/gitproviders.h"

#include <cctype>
#include <cstdio>
#include <string>

#include <re2/re2.h>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/git.h"
#include "corbelixApi/settings.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "gridolan/gridolan.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "platform/utf8.h"
#include "utils/prompts.h"

namespace cmd {

const char* const githubHost = "github.com";
const char* const gitlabHost = "gitlab.com";
const char* const bitbucketHost = "bitbucket.org";
const char* const codecommitHostPattern = R"(git-codecommit\..+\.amazonaws\.com)";

namespace {

Command gitprovidersCmd;
Command gitprovidersSetupCmd;
Command gitprovidersListCmd;

struct GitprovidersSetupArgs {
  std::string gitProvider;
  std::string username;
  std::string token;
  bool interactive = true;
};
GitprovidersSetupArgs gitprovidersSetupArgs;

// The host (with its port) of a URL read the way Go's url.Parse reads it:
// without a scheme and "//" there is no host.
platform::Result<std::string> urlHost(const std::string& url) {
  for (char ch : url)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
      return platform::Error{"parse " + platform::Sprintf("%q", url) + ": net/url: invalid control character in URL"};
  std::string rest = url.substr(0, url.find('#'));
  size_t colon = rest.find(':');
  bool scheme = false;
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    scheme = true;
    for (size_t i = 0; i < colon; ++i) {
      char ch = rest[i];
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') scheme = false;
    }
  }
  if (colon == 0) return platform::Error{"parse " + platform::Sprintf("%q", url) + ": missing protocol scheme"};
  if (scheme) rest = rest.substr(colon + 1);
  if (rest.compare(0, 2, "//") != 0) return std::string();
  std::string authority = rest.substr(2, rest.find_first_of("/?", 2) == std::string::npos
                                             ? std::string::npos
                                             : rest.find_first_of("/?", 2) - 2);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}

void oauthSetup(const std::string& provider) {
  auto reply = corbelixApi::GitProviderOauthGet(provider);
  colorOutput("Navigate to %s to authorize.\n", greenText(reply.AuthorizeUrl));
}

constexpr platform::PromptNeed kGitUsername{"for the Git provider username", "--username"};
constexpr platform::PromptNeed kGitToken{"for the access token", "--token"};

void gitprovidersSetup() {
  auto& a = gitprovidersSetupArgs;
  auto resolved = getProviderType(a.gitProvider);
  if (!resolved) fatal::Fail("%s", resolved.error().message);
  auto reply = corbelixApi::GitProviderOauthGet(resolved->name);
  if (reply.AuthType == "OAuth2") {
    colorOutput("Navigate to %s to authorize.\n", greenText(reply.AuthorizeUrl));
    return;
  }
  if (reply.AuthType != "PersonalAccessToken") fatal::Fail("unknown authorization type %s", reply.AuthType);
  if (!a.interactive) {
    if (a.username.empty())
      fatal::Fail(
          "This provider requires a personal access token for authorization.  The --username flag must be provided, "
          "which is your login name on your Git provider.\n");
    if (a.token.empty())
      fatal::Fail(
          "This provider requires a personal access token, which must be specified with --token if this command is "
          "run non-interactively\n");
  }
  if (a.username.empty()) {
    a.username = utils::Input(platform::Ask<kGitUsername>(), "Git provider username:");
    if (a.username.empty()) fatal::Fail("Invalid user name\n");
  }
  if (a.token.empty()) {
    std::fputs(
        "This Git provider requires a personal access token for authorization.  Browse to your\n"
        "account settings on your provider's website and generate a token.  Corbelix requires\n"
        "Admin permissions to Projects and Repos.\n",
        stdout);
    std::fflush(stdout);
    a.token = utils::Password(platform::Ask<kGitToken>(), "Access Token:");
    if (a.token.empty()) fatal::Fail("Invalid personal access token\n");
  }
  corbelixApi::GitProviderOauthPost(resolved->name, {"", "", a.token, a.username});
  fatal::ColorPrintln(greenText, "Success.");
}

void gitprovidersList() {
  auto settings = corbelixApi::SettingsOrgGet();
  gridolan::Table table = gridolan::NewWriter(fatal::ColourStdout());
  table.SetAutoWrapText(false);
  table.SetHeader({"", "Name", "URL"});
  table.Append({greenText.Wrap("Standard Providers:"), "", ""});
  for (const char* name : {"AWS", "GitHub", "GitLab", "Bitbucket"}) table.Append({"", name, ""});
  if (!settings.Org.PrivateGitProviders.empty()) {
    table.Append({greenText.Wrap("Private Providers:"), "", ""});
    for (const auto& [key, p] : settings.Org.PrivateGitProviders) table.Append({"", p.DisplayName, "https:" + p.Url});
  }
  table.Render();
}

platform::Status setupArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  auto& a = gitprovidersSetupArgs;
  a.gitProvider = p.GetString("git-provider");
  if (a.gitProvider.empty()) return config::RequiredParameter("git-provider");
  a.gitProvider = platform::LowerUtf8(a.gitProvider);
  if (a.gitProvider == "codecommit")
    return platform::Status::Fail("The AWS CodeCommit Git provider does not require setup");
  a.username = p.GetString("username");
  a.token = p.GetString("token");
  a.interactive = !p.GetBool("non-interactive");
  return {};
}

Registration gitprovidersRegistration("gitproviders", [] {
  gitprovidersCmd.Use = "gitproviders";
  gitprovidersCmd.Short = "Manage Git providers";
  gitprovidersCmd.Long = "Manage Git providers";
  RootCmd.AddCommand(&gitprovidersCmd);

  gitprovidersSetupCmd.Use = "setup --git-provider=<provider>";
  gitprovidersSetupCmd.Short = "Set up Corbelix's access to a Git provider";
  gitprovidersSetupCmd.Long =
      "For a provider using OAuth2, launch the the user's web browser to authorize the Corbelix\n"
      "OAuth app.  For providers that require a personal access token, the user is prompted to enter the token.";
  gitprovidersSetupCmd.Flags().String("git-provider", "p", "", "The Git provider to set up");
  gitprovidersSetupCmd.Flags().String("username", "", "",
                                      "The authorizing user for providers authorized with personal access tokens");
  gitprovidersSetupCmd.Flags().String("token", "", "", "A personal access token, for providers that require one");
  gitprovidersSetupCmd.ArgumentHook = setupArgs;
  gitprovidersSetupCmd.RunHook = [](Command&, const Args&) { gitprovidersSetup(); };
  gitprovidersCmd.AddCommand(&gitprovidersSetupCmd);

  gitprovidersListCmd.Use = "list";
  gitprovidersListCmd.Short = "List available Git providers";
  gitprovidersListCmd.Long = "List available Git providers";
  gitprovidersListCmd.Args = NoArgs;
  gitprovidersListCmd.RunHook = [](Command&, const Args&) { gitprovidersList(); };
  gitprovidersCmd.AddCommand(&gitprovidersListCmd);
});

}  // namespace

platform::Result<ProviderName> getProviderType(const std::string& provider) {
  for (const char* known : {"none", "github", "gitlab", "bitbucket", "codecommit"})
    if (provider == known) return ProviderName{provider, provider};
  auto settings = corbelixApi::SettingsOrgGet();
  for (const auto& [key, p] : settings.Org.PrivateGitProviders)
    if (platform::LowerUtf8(p.DisplayName) == provider) return ProviderName{p.Name, p.Type};
  return platform::Error{platform::Sprintf("Invalid Git provider: %s\n", provider)};
}

platform::Result<ProviderName> getProviderTypeByUrl(const std::string& url) {
  auto host = urlHost(url);
  if (!host) return platform::Error{platform::Sprintf("Cannot parse blueprint url: %s", host.error().message)};
  static const re2::RE2 codecommit(codecommitHostPattern);
  if (re2::RE2::PartialMatch(*host, codecommit)) return ProviderName{"codecommit", "codecommit"};
  if (*host == githubHost) return ProviderName{"github", "github"};
  if (*host == gitlabHost) return ProviderName{"gitlab", "gitlab"};
  if (*host == bitbucketHost) return ProviderName{"bitbucket", "bitbucket"};
  auto settings = corbelixApi::SettingsOrgGet();
  for (const auto& [key, p] : settings.Org.PrivateGitProviders)
    if (p.Url == "//" + *host + "/") return ProviderName{p.Name, p.Type};
  return platform::Error{platform::Sprintf("Cannot determine Git provider for host %s", *host)};
}

void githubSetup() { oauthSetup("github"); }
void gitlabSetup() { oauthSetup("gitlab"); }
void bitbucketSetup() { oauthSetup("bitbucket"); }

}  // namespace cmd
