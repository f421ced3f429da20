// corbelix create and the Git provider commands.
#include "stack_fixture.h"

namespace {

using stacktest::Calls;
using stacktest::FakeReply;
using stacktest::json;

const char* const created =
    R"({"stackInfo":{"name":"app","id":42,"owner":"org1","templatePath":"template.yaml",
        "remoteLink":"https://github.com/acme/app.git"}})";

const char* const orgSettings =
    R"({"Org":{"ID":"org1","PrivateGitProviders":{
        "k1":{"Name":"corp-1","DisplayName":"Corp Git","Type":"gitlab","Url":"//git.corp.example/"},
        "k2":{"Name":"odd-1","DisplayName":"Odd","Type":"svn","Url":"//odd.example/"}}}})";

class Create : public stacktest::StackCommand {
 protected:
  void SetUp() override {
    StackCommand::SetUp();
    service.On("POST", "/stacks", FakeReply::Json(created));
    service.On("GET", "/settings/org", FakeReply::Json(orgSettings));
  }
};

TEST_F(Create, RequestBodiesPerOption) {
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  const std::vector<Case> cases = {
      {{}, {{"clone", true}, {"name", "app"}}},
      {{"-p", "GitHub", "--github-org", "acme"},
       {{"clone", true}, {"name", "app"}, {"provider", "github"}, {"location", "acme/app"}, {"private", "true"}}},
      {{"-p", "github", "--github-org", "acme", "-r", "repo", "--public"},
       {{"clone", true}, {"name", "app"}, {"provider", "github"}, {"location", "acme/repo"}, {"private", "false"}}},
      {{"-p", "aws", "--codecommit-account", "111", "--codecommit-region", "us-east-1"},
       {{"clone", true},
        {"name", "app"},
        {"provider", "codecommit"},
        {"location", "111/us-east-1/app"},
        {"awsAccount", "111"}}},
      {{"-p", "bitbucket", "--bitbucket-owner", "team", "--bitbucket-project-key", "PK", "--blueprint-name", "rest"},
       {{"clone", true},
        {"name", "app"},
        {"provider", "bitbucket"},
        {"location", "team/app"},
        {"private", "true"},
        {"project", "PK"},
        {"source", {{"blueprint", "rest"}}}}},
      {{"-p", "Corp Git", "--gitlab-group", "g", "--template-git-url", "https://x/r.git", "--template-git-ref", "dev"},
       {{"clone", true},
        {"name", "app"},
        {"provider", "corp-1"},
        {"location", "g/app"},
        {"private", "true"},
        {"source", {{"repository", "https://x/r.git"}, {"reference", "dev"}}}}},
      {{"--use-existing", "--blueprint-git-url", "https://github.com/acme/app.git"},
       {{"clone", false},
        {"name", "app"},
        {"provider", "github"},
        {"private", "true"},
        {"source", {{"repository", "https://github.com/acme/app.git"}, {"reference", "master"}}}}},
      {{"--without-cloning", "--blueprint-git-url", "https://git.corp.example/a/b.git"},
       {{"clone", false},
        {"name", "app"},
        {"provider", "corp-1"},
        {"private", "true"},
        {"source", {{"repository", "https://git.corp.example/a/b.git"}, {"reference", "master"}}}}},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    std::vector<std::string> args{"create", "-n", "app", "--non-interactive"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto b = bodies("POST", "/stacks");
    ASSERT_EQ(b.size(), 1u) << r.err;
    EXPECT_EQ(b[0], c.body) << b[0];
    // A private provider is looked up once.
    EXPECT_LE(service.RequestsTo("GET", "/settings/org").size(), 1u) << c.body;
  }
}

TEST_F(Create, PrintsTheRecord) {
  auto none = run({"create", "-n", "app"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out,
            "Success.\n\tID:    42\n\tName:  app\n\tOwner: org1\n"
            "\tGit Clone Url: n/a - Not backed by a Git repository\n"
            "\tTemplate Path: n/a - Not backed by a Git repository\n");
  service.On("POST", "/stacks",
             FakeReply::Json(R"({"errors":[{"type":"W1","message":"slow"}],"stackInfo":{"name":"app",
                                 "id":7,"owner":"org1","templatePath":"t.yaml","remoteLink":"https://g/r"}})"));
  auto git = run({"create", "-n", "app", "-p", "github", "--github-org", "acme"});
  EXPECT_EQ(git.status, 0) << git.err;
  EXPECT_EQ(git.out,
            "Create succeeded but with errors:\nW1\tslow\n\n\tID:    7\n\tName:  app\n\tOwner: org1\n"
            "\tGit Clone Url: https://g/r\n\tTemplate Path: t.yaml\n");
}

TEST_F(Create, ArgumentErrors) {
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  };
  const std::string gh = "https://github.com/acme/app.git";
  const std::vector<Case> cases = {
      {{"x"}, "No positional arguments are accepted"},
      {{"--blueprint-name", "a", "--blueprint-git-url", gh}, "Specifying a blueprint by name precludes specifying by URL"},
      {{"--use-existing", "--blueprint-name", "a"}, "A named blueprint cannot be used as an existing repo"},
      {{"--use-existing", "--blueprint-git-url", gh, "-p", "github"}, "--git-provider is not needed with --use-existing"},
      {{"--use-existing", "--blueprint-git-url", gh, "--public"}, "--public should not be given with --use-existing"},
      {{"--use-existing", "--blueprint-git-url", gh, "-r", "r"}, "--repo-name is not needed with --use-existing"},
      {{"--use-existing"}, "When using an existing repository, a blueprint-git-url must be specified"},
      {{"--use-existing", "--blueprint-git-url", "github.com/acme/app"}, "Cannot determine Git provider from template URL"},
      {{"--use-existing", "--blueprint-git-url", "https://github.com:443/a"},
       "Cannot determine Git provider from template URL"},
      {{"-p", "svn"}, "Invalid Git provider: svn"},
      {{"--codecommit-account", "1"}, "--codecommit-account is used only with the CodeCommit provider"},
      {{"-p", "gitlab", "--github-org", "o"}, "--github-org is used only with the GitHub provider"},
      {{"-p", "github", "--bitbucket-project-key", "k", "--github-org", "o"},
       "--bitbucket-project-key is used only with the Bitbucket provider"},
      {{"-p", "github", "--non-interactive"}, "--github-org must be specified when the Git provider type is GitHub"},
      {{"-p", "aws", "--non-interactive", "--codecommit-account", "1"},
       "--codecommit-region must be specified when the Git provider is CodeCommit"},
      {{"-p", "github", "--github-org", "o", "--blueprint-name", "b", "--blueprint-git-ref", "dev"},
       "Named blueprints must be cloned from master."},
      {{"-p", "github", "--github-org", "o", "--blueprint-git-ref", "dev"},
       "A user-provided blueprint is specified with a Git clone URL plus a Git reference (branch tag or SHA)."},
      {{"-p", "aws", "--public"}, "AWS CodeCommit repositories are always private"},
      {{"--blueprint-git-ref", "master"}, "Creating from a blueprint requires a provider other than 'none'"},
      {{"--public"}, "A stack with the 'none' provider cannot be made public"},
      {{"-r", "repo"}, "A stack with the 'none' provider cannot have a repository name assigned"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"create", "-n", "app"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 255) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  auto missing = run({"create"});
  EXPECT_NE(missing.err.find("The required flag 'stack-name' was not provided"), std::string::npos);
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks").empty());
}

TEST_F(Create, UnknownPrivateProviderTypeFailsBeforeAnyRequest) {
  auto r = run({"create", "-n", "app", "-p", "odd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown provider 'odd-1'"), std::string::npos) << r.err;
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks").empty());
}

TEST_F(Create, PromptsForMissingValues) {
  auto p = runOnPty({"create", "-n", "app", "-p", "aws"},
                    {{"AWS account owner for new repository:", "\r"},
                     {"Creating a CodeCommit repository requires", ""},
                     {"AWS account owner for new repository:", "222\r"},
                     {"AWS region for new repository:", "eu-west-1\r"}});
  EXPECT_EQ(p.status, 0) << p.output;
  auto b = bodies("POST", "/stacks");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["location"], "222/eu-west-1/app");
}

TEST_F(Create, TokenErrors) {
  service.On("GET", "/git/github/oauth",
             FakeReply::Json(R"({"authorizeUrl":"https://auth.example/go","authType":"OAuth2"})"));
  // Interactive: offer, address, confirmation, and the same request again.
  service.Queue("POST", "/stacks", FakeReply::Json(R"({"message":"GIT_NO_TOKEN"})", 400));
  auto p = runOnPty({"create", "-n", "app", "-p", "github", "--github-org", "acme"},
                    {{"would you like to authorize access now?", "y\r"},
                     {"confirm to proceed.", "\r"}});
  EXPECT_EQ(p.status, 0) << p.output;
  EXPECT_NE(p.output.find("does not have access to your GitHub repositories"), std::string::npos);
  EXPECT_NE(p.output.find("https://auth.example/go"), std::string::npos);
  auto b = bodies("POST", "/stacks");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], b[1]);

  struct Case {
    std::vector<std::string> args;
    std::string reply;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-p", "github", "--github-org", "acme", "--non-interactive"}, "GIT_BAD_TOKEN", 1, "Cannot create stack: "},
      {{"-p", "aws", "--codecommit-account", "1", "--codecommit-region", "r"}, "GIT_NO_TOKEN", 1,
       "Cannot create stack: "},
      {{"-p", "github", "--github-org", "acme"}, "OTHER", 1, "Cannot create stack: "},
      {{"-p", "corp git", "--gitlab-group", "g"}, "GIT_NO_TOKEN", 1, "unknown provider"},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    service.Queue("POST", "/stacks", FakeReply::Json(json{{"message", c.reply}}.dump(), 400));
    std::vector<std::string> args{"create", "-n", "app"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << c.reply;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message == "unknown provider" ? "" : c.reply), std::string::npos) << r.err;
    EXPECT_EQ(service.RequestsTo("POST", "/stacks").size(), 1u);
  }

  // Declining the offer ends with status 1, declining the confirmation with 0.
  service.Queue("POST", "/stacks", FakeReply::Json(R"({"message":"GIT_NO_TOKEN"})", 400));
  auto declined = runOnPty({"create", "-n", "app", "-p", "github", "--github-org", "acme"},
                           {{"would you like to authorize access now?", "n\r"}});
  EXPECT_EQ(declined.status, 1);
  service.Queue("POST", "/stacks", FakeReply::Json(R"({"message":"GIT_NO_TOKEN"})", 400));
  auto stopped = runOnPty({"create", "-n", "app", "-p", "github", "--github-org", "acme"},
                          {{"would you like to authorize access now?", "y\r"}, {"confirm to proceed.", "n\r"}});
  EXPECT_EQ(stopped.status, 0) << stopped.output;
}

class GitProviders : public Create {};

TEST_F(GitProviders, SetupByAuthType) {
  service.On("GET", "/git/github/oauth", FakeReply::Json(R"({"authorizeUrl":"https://a/gh","authType":"OAuth2"})"));
  auto oauth = run({"gitproviders", "setup", "-p", "GitHub"});
  EXPECT_EQ(oauth.status, 0) << oauth.err;
  EXPECT_EQ(oauth.out, "Navigate to https://a/gh to authorize.\n");
  auto host = run({"github", "setup"});
  EXPECT_EQ(host.out, "Navigate to https://a/gh to authorize.\n");
  EXPECT_TRUE(service.RequestsTo("POST", "/git/github/oauth").empty());

  service.On("GET", "/git/corp-1/oauth", FakeReply::Json(R"({"authType":"PersonalAccessToken"})"));
  service.On("POST", "/git/corp-1/oauth", FakeReply::Json("{}"));
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--token", "t"}, 1, "The --username flag must be provided"},
      {{"--username", "u"}, 1, "must be specified with --token"},
      {{"--username", "u", "--token", "t"}, 0, ""},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    std::vector<std::string> args{"gitproviders", "setup", "-p", "CORP git", "--non-interactive"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    auto b = bodies("POST", "/git/corp-1/oauth");
    EXPECT_EQ(b.size(), c.status == 0 ? 1u : 0u);
    if (!b.empty()) EXPECT_EQ(b[0], (json{{"user", "u"}, {"token", "t"}}));
  }

  service.ClearRequests();
  auto asked = runOnPty({"gitproviders", "setup", "-p", "corp git"},
                        {{"Git provider username:", "me\r"}, {"Access Token:", "s3cret\r"}});
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(asked.output.find("s3cret"), std::string::npos);
  auto b = bodies("POST", "/git/corp-1/oauth");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (json{{"user", "me"}, {"token", "s3cret"}}));

  auto cc = run({"gitproviders", "setup", "-p", "codeCommit"});
  EXPECT_EQ(cc.status, 255);
  EXPECT_NE(cc.err.find("The AWS CodeCommit Git provider does not require setup"), std::string::npos);
  auto bad = run({"gitproviders", "setup", "-p", "svn"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid Git provider: svn"), std::string::npos);
}

// A provider's name matches whatever the case of any of its letters.
TEST_F(GitProviders, NamesMatchIgnoringTheCaseOfEveryLetter) {
  service.On("GET", "/settings/org",
             FakeReply::Json(R"({"Org":{"ID":"org1","PrivateGitProviders":{
                 "k1":{"Name":"buero-1","DisplayName":"B\u00fcro GitLab","Type":"gitlab",
                       "Url":"//git.buero.example/"}}}})"));
  service.On("GET", "/git/buero-1/oauth", FakeReply::Json(R"({"authType":"PersonalAccessToken"})"));
  service.On("POST", "/git/buero-1/oauth", FakeReply::Json("{}"));
  auto setup = run({"gitproviders", "setup", "-p", "B\xc3\x9cRO GITLAB", "--username", "u", "--token", "t"});
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(bodies("POST", "/git/buero-1/oauth").size(), 1u);
  auto created = run({"create", "-n", "app", "-p", "b\xc3\xbcro gitlab", "--gitlab-group", "g"});
  EXPECT_EQ(created.status, 0) << created.err;
  auto b = bodies("POST", "/stacks");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["provider"], "buero-1");
}

TEST_F(GitProviders, List) {
  auto r = run({"gitproviders", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* text : {"Standard Providers:", "AWS", "GitHub", "GitLab", "Bitbucket", "Private Providers:",
                           "Corp Git", "https://git.corp.example/"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  service.On("GET", "/settings/org", FakeReply::Json(R"({"Org":{"ID":"org1"}})"));
  auto plain = run({"gitproviders", "list"});
  EXPECT_EQ(plain.out.find("Private Providers:"), std::string::npos) << plain.out;
}

}  // namespace
