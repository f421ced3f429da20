/*
 * Checks the stack calls: how names become URL paths, which JSON bodies go out, and how replies
 * decode. Bodies are compared as exact text, so the order of keys and the choice between leaving a
 * key out, sending null and sending an empty string are all part of what is fixed here. Calls run
 * against the fake service under a signed-in fixture, and last() gives the request just sent. A
 * reply that cannot be decoded ends the process, so those cases run in a child.
 */
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;

class StacksTest : public apitest::SignedInApiTest {};

// Several members have different names in the result type: "name" becomes StackName, "id" StackID
// and "owner" OrgID. The tags mix text with a number on purpose.
constexpr const char* kStack = R"({"name":"api","id":42,"link":"https://x/api","owner":"org1","tags":{"team":"a","n":1},
  "latestDeployedEnvironment":"prod","buildImage":"img","templatePath":"t.yaml","framework":"SAM",
  "deploymentHooksDirectory":"hooks","deploymentStrategy":"local","remoteLink":"git@x","codebuildSamCliVersion":"1.2"})";

TEST_F(StacksTest, StacksGetDecodesTheList) {
  fake.On("GET", "/stacks", FakeReply::Json(std::string("[") + kStack + R"(,{"NAME":"web"}])"));
  std::vector<StackInfo> stacks = StacksGet();
  EXPECT_EQ(last().target, "/stacks");
  ASSERT_EQ(stacks.size(), 2u);
  const StackInfo& s = stacks[0];
  EXPECT_EQ(s.StackName, "api");
  EXPECT_EQ(s.StackID, 42);
  EXPECT_EQ(s.Link, "https://x/api");
  EXPECT_EQ(s.OrgID, "org1");
  EXPECT_EQ(s.Tags.at("team"), "a");
  // Tag values keep their JSON type, so the number stays a number and is not turned into text.
  EXPECT_EQ(s.Tags.at("n"), 1);
  EXPECT_EQ(s.LatestDeployedEnvironment, "prod");
  EXPECT_EQ(s.BuildImage, "img");
  EXPECT_EQ(s.TemplatePath, "t.yaml");
  EXPECT_EQ(s.Framework, "SAM");
  EXPECT_EQ(s.DeploymentHooksDirectory, "hooks");
  EXPECT_EQ(s.DeploymentStrategy, "local");
  EXPECT_EQ(s.RemoteLink, "git@x");
  EXPECT_EQ(s.CodebuildSamCliVersion, "1.2");
  // The second entry has nothing but an upper-case "NAME", which still matches. Missing members do
  // not make decoding fail.
  EXPECT_EQ(stacks[1].StackName, "web");
}

TEST_F(StacksTest, StackPathsEscapeEachName) {
  // Each name is escaped separately before the path is joined. Unescaped, the slash in "a/b?c"
  // would add a path segment and the question mark would start a query, so the request would name
  // a different stack.
  fake.On("GET", "/stacks/org%201/a%2Fb%3Fc", FakeReply::Json(kStack));
  StacksStackGetResult r = StacksStackGet({"org 1", "a/b?c"});
  EXPECT_EQ(last().target, "/stacks/org%201/a%2Fb%3Fc");
  EXPECT_EQ(r.StackName, "api");
  EXPECT_EQ(r.StackID, 42);
  EXPECT_EQ(r.CodebuildSamCliVersion, "1.2");
}

TEST_F(StacksTest, ASegmentKeepsOnlyTheUnreservedAndSixSubDelimiterCharacters) {
  // Letters, digits, "-._~" and "$&+:=@" pass through, and everything else becomes upper-case hex
  // byte by byte, so a two-byte UTF-8 letter gives two escapes. A dot is normally kept, as in the
  // first case, but a name that consists of just one or two dots is escaped because it would
  // otherwise be read as a path step.
  struct Case {
    std::string name;
    std::string sent;
  } cases[] = {
      {"AZaz09-._~$&+:=@", "AZaz09-._~$&+:=@"},
      {" /;,?#%!*'()[]\"", "%20%2F%3B%2C%3F%23%25%21%2A%27%28%29%5B%5D%22"},
      {"\xc3\xa9\x7f", "%C3%A9%7F"},
      {"..", "%2E%2E"},  // never a step up the path
      {".", "%2E"},
  };
  // The wildcard answers for any name, so the test depends on the recorded target alone and not on
  // a matching registration.
  fake.On("GET", "/stacks/org1/*", FakeReply::Json(kStack));
  for (const Case& c : cases) {
    (void)StacksStackGet({"org1", c.name});
    EXPECT_EQ(last().target, "/stacks/org1/" + c.sent) << c.name;
  }
}

TEST_F(StacksTest, StacksStackCheckTakesEveryRequestFailureAsAbsent) {
  fake.On("GET", "/stacks/org1/api", FakeReply::Json(kStack));
  std::optional<StackInfo> found = StacksStackCheck({"org1", "api"});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->StackID, 42);

  fake.On("GET", "/stacks/org1/gone", FakeReply::Json(R"({"message":"not found"})", 404));
  // A 404, a missing sign-in and an unreachable service all give an empty result, so a caller
  // cannot tell from it that the stack really does not exist.
  EXPECT_FALSE(StacksStackCheck({"org1", "gone"}).has_value());

  SignOut();
  EXPECT_FALSE(StacksStackCheck({"org1", "api"}).has_value());
  // Signing in again keeps the next check honest: without it the call would fail for want of
  // credentials and never try the address.
  SignIn();
  SetEnv("_CORBELIX_API_BASE", "http://127.0.0.1:1");
  EXPECT_FALSE(StacksStackCheck({"org1", "api"}).has_value());
}

TEST_F(StacksTest, DeleteRenameAndRemoteSendTheirBodies) {
  fake.On("DELETE", "/stacks/org1/api", FakeReply::Json(""));
  fake.On("POST", "/stacks/org1/api/rename", FakeReply::Json(""));
  fake.On("PUT", "/stacks/org1/api/remote", FakeReply::Json(""));

  StacksStackDelete({"org1", "api"});
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().body, "");
  EXPECT_FALSE(last().HasHeader("Content-Type"));

  // The quotes in the new name have to be escaped in the body, or the JSON would end early.
  StacksStackRenamePost({"org1", "api", "new \"name\""});
  EXPECT_EQ(last().body, R"({"newName":"new \"name\""})");
  EXPECT_EQ(last().Header("Content-Type"), "application/json");

  // The remote is passed before the account, yet "awsAccount" comes first in the body: the keys
  // are in alphabetical order.
  StacksStackRemotePut({"org1", "api", "git@github.com:o/r.git", "123456789012"});
  EXPECT_EQ(last().body, R"({"awsAccount":"123456789012","remote":"git@github.com:o/r.git"})");
  // The two empty values are treated differently: an empty account is left out, while an empty
  // remote is sent as null.
  StacksStackRemotePut({"org1", "api", "", ""});
  EXPECT_EQ(last().body, R"({"remote":null})");
}

TEST_F(StacksTest, StackSettingsSendOnlyTheSetKeys) {
  fake.On("PUT", "/stacks/org1/api", FakeReply::Json("{}"));
  // Two of the settings come as a flag followed by a value, and the flag decides whether the key
  // is sent. With the flag set, an empty hooks directory is sent as "" but an empty CLI version as
  // null. With the flag clear, the value is ignored, as the last case shows. The plain strings
  // have no flag and are left out when empty.
  struct Case {
    StacksStackPutParams p;
    std::string body;
  } cases[] = {
      {{"org1", "api"}, "{}"},
      {{"org1", "api", "", "", "", false, "", true, "", ""}, R"({"codebuildSamCliVersion":null})"},
      {{"org1", "api", "", "", "", true, "", false, "", ""}, R"({"deploymentHooksDirectory":""})"},
      {{"org1", "api", "img", "t.yaml", "CDK", true, "hooks", true, "1.5.0", "remote"},
       R"({"buildImage":"img","codebuildSamCliVersion":"1.5.0","deploymentHooksDirectory":"hooks",)"
       R"("deploymentStrategy":"remote","framework":"CDK","templatePath":"t.yaml"})"},
      {{"org1", "api", "", "", "", false, "ignored", false, "ignored", ""}, "{}"},
  };
  for (const Case& c : cases) {
    StacksStackPut(c.p);
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().body, c.body);
  }
}

TEST_F(StacksTest, BranchesDecodeWithoutJsonNames) {
  fake.On("GET", "/stacks/org1/api/branches",
          FakeReply::Json(R"({"branches":[{"name":"main","reference":"refs/heads/main"},{"Name":"dev"}],
                              "defaultBranch":"main"})"));
  StacksStackBranchesGetResult r = StacksStackBranchesGet({"org1", "api"});
  ASSERT_EQ(r.Branches.size(), 2u);
  EXPECT_EQ(r.Branches[0].Name, "main");
  EXPECT_EQ(r.Branches[0].Reference, "refs/heads/main");
  EXPECT_EQ(r.Branches[1].Name, "dev");
  EXPECT_EQ(r.DefaultBranch, "main");
}

TEST_F(StacksTest, StacksPostSendsItsMembersInOrderAndReadsBothReplyShapes) {
  // The three queued replies are used up in order, one for each StacksPost call below, so adding
  // or moving a call shifts which reply it gets.
  fake.Queue("POST", "/stacks",
             FakeReply::Json(R"({"stackInfo":{"name":"api","id":3},"errors":[{"type":"repo","message":"no access"}]})"));
  fake.Queue("POST", "/stacks", FakeReply::Json(R"({"name":"web","id":4})"));
  fake.Queue("POST", "/stacks", FakeReply::Json(R"({"stackInfo":null})"));

  // Unlike the settings body, this one follows the order of the struct's members: "name" comes
  // before "location". The empty last field of the source is left out.
  StacksPostParams full{"123", true, "api", "github", "us-east-1", "true", "proj",
                        SourceDescription{"o/r", "main", ""}};
  platform::Result<StacksPostResult> r = StacksPost(full);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(last().body, R"({"awsAccount":"123","clone":true,"name":"api","provider":"github",)"
                         R"("location":"us-east-1","private":"true","project":"proj",)"
                         R"("source":{"repository":"o/r","reference":"main"}})");
  ASSERT_TRUE(r->StackInfo.has_value());
  EXPECT_EQ(r->StackInfo->StackName, "api");
  EXPECT_EQ(r->StackInfo->StackID, 3);
  ASSERT_EQ(r->Errors.size(), 1u);
  EXPECT_EQ(r->Errors[0].Type, "repo");
  EXPECT_EQ(r->Errors[0].Message, "no access");

  StacksPostParams bare;
  bare.Name = "web";
  r = StacksPost(bare);
  ASSERT_TRUE(r.ok());
  // The clone flag is sent even when false, while unset strings and the missing source are left
  // out.
  EXPECT_EQ(last().body, R"({"clone":false,"name":"web"})");
  // This reply has no "stackInfo" wrapper, so the stack is read from the top level of the object.
  ASSERT_TRUE(r->StackInfo.has_value());
  EXPECT_EQ(r->StackInfo->StackName, "web");
  EXPECT_TRUE(r->Errors.empty());

  r = StacksPost(bare);
  ASSERT_TRUE(r.ok());
  // An explicit null wrapper means no stack. It does not fall back to reading the top level.
  EXPECT_FALSE(r->StackInfo.has_value());
}

TEST_F(StacksTest, StacksPostReturnsRequestFailuresAndEndsOnBadReplies) {
  fake.Queue("POST", "/stacks", FakeReply::Text("taken", 409));
  // A failed request comes back as an error the caller can handle. A successful reply with
  // unusable content ends the run, as the child cases below show.
  platform::Result<StacksPostResult> r = StacksPost({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Corbelix API responded with status code: 409");

  // An array fails at the first step, which expects an object. A text id fails later, when the
  // stack is decoded, and gives the same message whether the stack was wrapped or at the top
  // level.
  struct Case {
    const char* reply;
    const char* err;
  } cases[] = {
      {"[1]", "Failed to unmarshal contents to blob: json: cannot unmarshal array into value of type "
              "map[string]interface {}\n"},
      {R"({"stackInfo":{"id":"x"}})",
       "Failed to parse POST /stacks response: json: cannot unmarshal string into field StackInfo.id of type int64\n"},
      {R"({"id":"x"})",
       "Failed to parse POST /stacks response: json: cannot unmarshal string into field StackInfo.id of type int64\n"},
  };
  for (const Case& c : cases) {
    fake.On("POST", "/stacks", FakeReply::Json(c.reply));
    testsupport::RunResult child = Child([] { (void)StacksPost({}); });
    EXPECT_EQ(child.status, 1) << c.reply;
    EXPECT_EQ(child.err, c.err);
  }
}

}  // namespace
}  // namespace corbelixApi
