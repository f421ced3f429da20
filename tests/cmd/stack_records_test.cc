// corbelix delete, rename and repository.
#include "stack_fixture.h"

namespace {

using stacktest::Calls;
using stacktest::FakeReply;
using stacktest::json;

class StackRecords : public stacktest::StackCommand {};

TEST_F(StackRecords, DeleteAsksUnlessNonInteractive) {
  service.On("DELETE", "/stacks/org1/app", FakeReply::Json(""));
  auto r = run({"delete", "-n", "app", "--non-interactive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Success.\n");
  EXPECT_EQ(calls(), Calls{"DELETE /stacks/org1/app"});

  struct Case {
    std::string answer;
    int status;
    size_t deletes;
  };
  for (const Case& c : {Case{"n\r", 0, 0}, Case{"\r", 0, 0}, Case{"y\r", 0, 1}}) {
    service.ClearRequests();
    auto p = runOnPty({"delete", "-n", "app"}, {{"Really delete the stack \"app\"?", c.answer}});
    EXPECT_EQ(p.status, c.status) << c.answer << p.output;
    EXPECT_EQ(service.RequestsTo("DELETE", "/stacks/org1/app").size(), c.deletes) << c.answer;
  }
}

TEST_F(StackRecords, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"delete"}, "The required flag 'stack-name' was not provided"},
      {{"delete", "-n", "a", "x"}, "No positional arguments are accepted."},
      {{"rename"}, "The required flag 'stack-name' was not provided"},
      {{"rename", "-n", "a"}, "The required flag 'new-name' was not provided"},
      {{"repository"}, "The required flag 'stack-name' was not provided"},
      {{"repository", "-n", "a", "--codecommit-account", "1"},
       "--codecommit-account is used only when setting the repo clone URL"},
      {{"repository", "-n", "a", "--non-interactive", "--git-url",
        "https://git-codecommit.us-east-1.amazonaws.com/v1/repos/r"},
       "--codecommit-account must be specified when the Git provider is AWS"},
      {{"repository", "-n", "a", "--git-url", "https://github.com/o/r.git", "--codecommit-account", "1"},
       "Give an AWS account ID only when setting the clone URL to a CodeCommit repo URL."},
      {{"repository", "-n", "a", "--git-url", "HTTPS://git-codecommit.us-east-1.amazonaws.com/v1/repos/r",
        "--codecommit-account", "1"},
       "Give an AWS account ID only when setting the clone URL to a CodeCommit repo URL."},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(StackRecords, RenamePostsTheNewName) {
  service.On("POST", "/stacks/org1/app/rename", FakeReply::Json("{}"));
  auto r = run({"rename", "-n", "app", "--new-name", "api"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Success.\n");
  auto b = bodies("POST", "/stacks/org1/app/rename");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["newName"], "api") << b[0];
}

// The parser's mark for "--flag=" is no value an argument can hold: a value
// of any byte the command line can carry arrives as given, in every
// spelling, and only an empty value reads as not provided.
TEST_F(StackRecords, TheParserAltersNoValue) {
  service.On("POST", "/stacks/org1/app/rename", FakeReply::Json("{}"));
  for (const std::string& value : {std::string("\x1f"), std::string("\x01"), std::string("=")}) {
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{"--new-name", value}, {"--new-name=" + value}}) {
      service.ClearRequests();
      std::vector<std::string> args{"rename", "-n", "app"};
      args.insert(args.end(), given.begin(), given.end());
      auto r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      auto b = bodies("POST", "/stacks/org1/app/rename");
      ASSERT_EQ(b.size(), 1u) << given.back();
      EXPECT_EQ(b[0]["newName"], value) << b[0];
    }
  }
  for (const std::vector<std::string>& empty : {std::vector<std::string>{"--new-name="}, {"--new-name", ""}}) {
    service.ClearRequests();
    std::vector<std::string> args{"rename", "-n", "app"};
    args.insert(args.end(), empty.begin(), empty.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 255) << empty.back();
    EXPECT_NE(r.err.find("The required flag 'new-name' was not provided"), std::string::npos) << r.err;
    EXPECT_EQ(calls(), Calls{});
  }
}

// The version check's GET leaves a kept connection to the service; a change
// the service reads and then drops unanswered is that request's failure,
// never sent a second time.
TEST_F(StackRecords, AChangeTheServiceDropsIsSentOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
  } cases[] = {
      {{"rename", "-n", "app", "--new-name", "api"}, "POST", "/stacks/org1/app/rename"},
      {{"delete", "-n", "app", "--non-interactive"}, "DELETE", "/stacks/org1/app"},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    service.Queue(c.method, c.path, FakeReply::Drop());
    service.On(c.method, c.path, FakeReply::Json("{}"));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.path << r.out << r.err;
    EXPECT_EQ(service.RequestsTo(c.method, c.path).size(), 1u) << c.path;
    EXPECT_EQ(service.RequestsTo("GET", testsupport::FakeService::VersionDocumentPath()).size(), 1u) << c.path;
  }
}

TEST_F(StackRecords, RepositorySetBodies) {
  service.On("PUT", "/stacks/org1/app/remote", FakeReply::Json("{}"));
  const std::string cc = "https://git-codecommit.us-east-1.amazonaws.com/v1/repos/r";
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  const std::vector<Case> cases = {
      {{"--git-url", "https://github.com/o/r.git"}, {{"remote", "https://github.com/o/r.git"}}},
      {{"--git-url", "NONE"}, {{"remote", nullptr}}},
      {{"--git-url", cc, "--codecommit-account", "123"}, {{"remote", cc}, {"awsAccount", "123"}}},
  };
  for (const Case& c : cases) {
    service.ClearRequests();
    std::vector<std::string> args{"repository", "-n", "app"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Success.\n");
    auto b = bodies("PUT", "/stacks/org1/app/remote");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], c.body);
  }
}

TEST_F(StackRecords, RepositoryAsksForTheCodeCommitAccountUntilGiven) {
  service.On("PUT", "/stacks/org1/app/remote", FakeReply::Json("{}"));
  auto p = runOnPty({"repository", "-n", "app", "--git-url", "https://git-codecommit.eu-west-1.amazonaws.com/v1/r"},
                    {{"AWS account owner for repository:", "\r"},
                     {"linked with Corbelix", ""},
                     {"AWS account owner for repository:", "999\r"}});
  EXPECT_EQ(p.status, 0) << p.output;
  auto b = bodies("PUT", "/stacks/org1/app/remote");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["awsAccount"], "999");
}

TEST_F(StackRecords, RepositoryShow) {
  service.Queue("GET", "/stacks/org1/app",
                FakeReply::Json(R"({"stackName":"app","link":"x","remoteLink":"https://github.com/o/r.git"})"));
  service.Queue("GET", "/stacks/org1/app", FakeReply::Json(R"({"stackName":"app","remoteLink":"ignored"})"));
  auto linked = run({"repository", "-n", "app"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, "https://github.com/o/r.git\n");
  auto bare = run({"repository", "-n", "app"});
  EXPECT_EQ(bare.out, "n/a - Not backed by a Git repository\n");
}

}  // namespace
