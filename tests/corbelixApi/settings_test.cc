/*
 * Checks the settings, Git authorisation and provider calls: how replies decode into result types,
 * which JSON bodies are sent, and how failures end the run. Successful calls run in the test
 * itself against the fake service. Failing ones run in a child, because these functions print an
 * error and exit instead of returning it. The fixture signs in beforehand, and last() gives the
 * most recent request for checking its headers and body.
 */
#include <gtest/gtest.h>

#include "api_fixture.h"

namespace corbelixApi {
namespace {

using testsupport::FakeReply;

class SettingsTest : public apitest::SignedInApiTest {};

TEST_F(SettingsTest, OrganisationAndUserSettingsDecode) {
  // The provider inside "privateGitProviders" is keyed by its own name, so it is looked up below
  // as "gl".
  fake.On("GET", "/settings/org", FakeReply::Json(R"({"httpNodeRoot":"/n","version":"2",
      "org":{"id":"org1","privateGitProviders":{"gl":{"name":"gl","displayName":"GitLab","type":"gitlab",
      "url":"https://gl"}}},"user":{"id":"u1","email":"a@b.c"}})"));
  fake.On("GET", "/settings/user", FakeReply::Json(R"({"user":{"org":"org1","hasLinkedAws":true}})"));
  SettingsOrgGetResult org = SettingsOrgGet();
  EXPECT_EQ(org.HTTPNodeRoot, "/n");
  EXPECT_EQ(org.Version, "2");
  EXPECT_EQ(org.Org.ID, "org1");
  const auto& gl = org.Org.PrivateGitProviders.at("gl");
  EXPECT_EQ(gl.Name, "gl");
  EXPECT_EQ(gl.DisplayName, "GitLab");
  EXPECT_EQ(gl.Type, "gitlab");
  EXPECT_EQ(gl.Url, "https://gl");
  EXPECT_EQ(org.User.ID, "u1");
  EXPECT_EQ(org.User.Email, "a@b.c");

  SettingsUserGetResult user = SettingsUserGet();
  EXPECT_EQ(user.User.Org, "org1");
  EXPECT_TRUE(user.User.HasLinkedAws);
}

TEST_F(SettingsTest, OnlyTheClientsOwnRefusalEndsWithStatusTwo) {
  // The third case is the telling one: the service answers 401 with exactly the client's own
  // sign-in text, and the status is still 1. The choice between 1 and 2 therefore cannot rest on
  // the message and has to use the error code.
  struct Case {
    bool signedIn;
    FakeReply reply;
    int status;
    std::string cause;
  } cases[] = {
      {false, FakeReply::Json("{}"), 2, kNotLoggedIn},
      {true, FakeReply::Json("{}", 500), 1, "Corbelix API responded with status code: 500"},
      {true, FakeReply::Json(std::string(R"({"message":")") + kNotLoggedIn + "\"}", 401), 1, kNotLoggedIn},
  };
  for (const Case& c : cases) {
    if (c.signedIn) {
      SignIn();
    } else {
      SignOut();
    }
    fake.On("GET", "/settings/org", c.reply);
    fake.On("GET", "/settings/user", c.reply);
    // Both calls share one failure path with the same wording. Wrapping them in std::function
    // gives the two lambdas a common type to loop over.
    for (const auto& call : {std::function<void()>([] { (void)SettingsOrgGet(); }),
                             std::function<void()>([] { (void)SettingsUserGet(); })}) {
      testsupport::RunResult r = Child(call);
      EXPECT_EQ(r.status, c.status) << c.cause;
      EXPECT_EQ(r.err, "Error: Failed to get settings: " + c.cause + "\n");
    }
  }
}

TEST_F(SettingsTest, OneOrganisationSettingUsesTheTokenWhenSet) {
  fake.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"A":"1"}})"));
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok");
  SettingsOrgSettingGetResult r = SettingsOrgSettingGet({"build-environment"});
  EXPECT_EQ(r.Values["A"], "1");
  // The fixture is signed in, so this also shows that the token takes precedence over the stored
  // key.
  EXPECT_EQ(last().Header("Authorization"), "CodeBuildToken tok");

  fake.On("GET", "/settings/org/missing", FakeReply::Json(R"({"message":"unknown setting"})", 404));
  // The name passed in is used twice, as the last part of the path and quoted in the error text.
  testsupport::RunResult failed = Child([] { (void)SettingsOrgSettingGet({"missing"}); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: Failed to get 'missing' setting: unknown setting\n");
}

TEST_F(SettingsTest, GitProviderAuthorisation) {
  fake.On("GET", "/git/github/oauth", FakeReply::Json(R"({"authorizeUrl":"https://gh/auth","authType":"OAuth2"})"));
  fake.On("POST", "/git/github/oauth", FakeReply::Json(""));
  GitProviderOauthGetResult r = GitProviderOauthGet("github");
  EXPECT_EQ(r.AuthorizeUrl, "https://gh/auth");
  EXPECT_EQ(r.AuthType, "OAuth2");

  // The fields are code, secret, token and user, in that order. Empty ones are left out of the
  // body, so this call sends the token alone. The empty reply to the POST is accepted.
  GitProviderOauthPost("github", {"", "", "pat", ""});
  EXPECT_EQ(last().body, R"({"token":"pat"})");
  GitProviderOauthPost("github", {"c", "s", "", "u"});
  EXPECT_EQ(last().body, R"({"code":"c","secret":"s","user":"u"})");
}

// The second entry spells its members differently, such as "AccountID" for "accountId", and leaves
// some out. Names are matched without regard to case.
constexpr const char* kProviders = R"({"123":{"type":"aws","accountId":"123","externalId":"ext","region":"us-east-1",
  "status":"AVAILABLE","version":"3"},"456":{"Type":"aws","AccountID":"456","Region":"eu-west-1"}})";

TEST_F(SettingsTest, ProvidersAreListedAndCreated) {
  fake.On("GET", "/account/providers", FakeReply::Json(kProviders));
  fake.Queue("POST", "/account/providers", FakeReply::Json(R"({"type":"aws","accountId":"789","status":"PENDING"})"));
  std::map<std::string, Provider> all = GetProviders();
  ASSERT_EQ(all.size(), 2u);
  const Provider& p = all.at("123");
  EXPECT_EQ(p.Type, "aws");
  EXPECT_EQ(p.AccountID, "123");
  EXPECT_EQ(p.ExternalID, "ext");
  EXPECT_EQ(p.Region, "us-east-1");
  EXPECT_EQ(p.Status, "AVAILABLE");
  EXPECT_EQ(p.Version, "3");
  EXPECT_EQ(all.at("456").Region, "eu-west-1");

  // The second part of the result tells a newly created provider from one that was already there.
  // It is false here, where the service accepted the POST.
  auto [created, existed] = CreateProvider("aws", "789", "us-west-2");
  EXPECT_EQ(last().body, R"({"type":"aws","accountId":"789","region":"us-west-2"})");
  EXPECT_FALSE(existed);
  EXPECT_EQ(created.AccountID, "789");
  EXPECT_EQ(created.Status, "PENDING");
}

TEST_F(SettingsTest, AConflictFindsTheExistingProvider) {
  fake.On("GET", "/account/providers", FakeReply::Json(kProviders));
  // A 409 without a message makes the client fetch the provider list and look for the requested
  // one. Here 456 in eu-west-1 is listed, so it is returned as existing.
  fake.On("POST", "/account/providers", FakeReply::Text("exists", 409));
  auto [found, existed] = CreateProvider("aws", "456", "eu-west-1");
  EXPECT_TRUE(existed);
  EXPECT_EQ(found.AccountID, "456");

  SetEnv("_CORBELIX_SUPPORT_CONTACT", "help@example.test");
  // Two ways a conflict stays an error. Account 456 is listed, but not in us-west-2, so nothing
  // matches and the original error is reported. In the second case the listed provider would
  // match, but the reply brings its own message, and that message ends the run without the
  // existing provider being returned.
  struct Case {
    FakeReply reply;
    std::string region;
    std::string cause;
  } cases[] = {
      {FakeReply::Text("exists", 409), "us-west-2", "Corbelix API responded with status code: 409"},
      {FakeReply::Json(R"({"message":"account taken"})", 409), "eu-west-1", "account taken"},
  };
  for (const Case& c : cases) {
    fake.On("POST", "/account/providers", c.reply);
    std::string region = c.region;
    testsupport::RunResult r = Child([&] { (void)CreateProvider("aws", "456", region); });
    EXPECT_EQ(r.status, 1);
    // The contact comes from the environment variable set above and forms a second line after the
    // cause.
    EXPECT_EQ(r.err, "Error: Failed to create provider: " + c.cause + "\nPlease contact help@example.test for support\n");
  }
}

}  // namespace
}  // namespace corbelixApi
