// corbelix github, gitlab and bitbucket: the OAuth setup of each public host.
#include <string>

#include "cmd/command.h"
#include "cmd/gitproviders.h"
#include "cmd/root.h"

namespace cmd {

namespace {

struct HostCommands {
  Command group;
  Command setup;
};
HostCommands github, gitlab, bitbucket;

void registerHost(HostCommands& h, const std::string& name, const std::string& brand, const std::string& site,
                  const std::string& groupLong, void (*setup)()) {
  h.group.Use = name;
  h.group.Short = brand + " configuration";
  h.group.Long = groupLong;
  RootCmd.AddCommand(&h.group);
  h.setup.Use = "setup";
  h.setup.Short = "Set up Corbelix's " + brand + " access";
  h.setup.Long = "Launch the web browser, directed to " + site + "'s OAuth access request page to set up Corbelix's " +
                 brand + " access";
  h.setup.Args = NoArgs;
  h.setup.RunHook = [setup](Command&, const Args&) { setup(); };
  h.group.AddCommand(&h.setup);
}

Registration githubRegistration("github", [] {
  registerHost(github, "github", "GitHub", "GitHub.com", "Make GitHub-related changes or view GitHub-related settings",
               githubSetup);
});
Registration gitlabRegistration("gitlab", [] {
  registerHost(gitlab, "gitlab", "GitLab", "GitLab.com", "Make GitLab-related changes or view GitLab-related settings",
               gitlabSetup);
});
Registration bitbucketRegistration("bitbucket", [] {
  registerHost(bitbucket, "bitbucket", "Bitbucket Cloud", "Bitbucket.org",
               "Make Bitbucket-Cloud-related changes or view Bitbucket-related settings", bitbucketSetup);
});

}  // namespace

}  // namespace cmd
