/*
 * Tests how a function's role comes to trust the caller, how credentials for that role are fetched
 * and reused, and that the account root is turned away. The policy rewrite is checked first as
 * plain text through a table, then end to end through getUpdateFunctionConfig, with roles stored
 * in moto's IAM and a fake Lambda client supplying the function's configuration. Calls expected to
 * end the process run in a forked child, whose exit status and output are then inspected. Tests
 * that replace the shared Lambda client or the platform clock put them back before they finish.
 */
#include <gtest/gtest.h>

#include "../aws/moto_fixture.h"
#include "aws/encoding.h"
#include "cmd/local.h"
#include "cmd/local_role.h"
#include "fork_runner.h"
#include "platform/clock.h"
#include "platform/query_escape.h"
#include "utils/aws_session.h"

namespace {

// An IAM user's ARN goes into the policy exactly as it stands here. An assumed-role session ARN
// does not: AssumedRoleCallerTrustedThroughItsRole covers that mapping.
const std::string caller = "arn:aws:iam::123456789012:user/dev";

// An empty want sets two expectations at once: the changed flag is false, and the returned text is
// the input exactly as it was passed in.
struct PolicyCase {
  const char* name;
  std::string policy;
  std::string want;  // empty: unchanged
};

TEST(UpdatePolicyDocument, Table) {
  const std::string v = R"("Version":"2012-10-17")";
  // Results are compared as exact text, so key order matters: a rewritten statement starts with
  // Effect, Action, Principal, and at the top level Id moves behind Version and Statement.
  // PrincipalListExtended shows the merging of lists: the actions ["sts:AssumeRole","X",5] become
  // ["sts:AssumeRole","sts:TagSession","X"], with the non-string 5 dropped, while the caller is
  // appended after "a" and "b". A single AWS string becomes a list once the caller joins it.
  const PolicyCase cases[] = {
      {"ServiceOnly", "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})",
       "{" + v + R"(,"Statement":[{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" + caller + R"(","Service":"lambda.amazonaws.com"}}]})"},
      {"AlreadyTheCaller", "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"AWS":")" + caller + R"("},"Action":"sts:AssumeRole"}]})", ""},
      {"ListHoldsTheCaller", "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"AWS":["arn:aws:iam::1:user/x",")" + caller + R"("]},"Action":"sts:AssumeRole"}]})", ""},
      {"OtherPrincipalKept", "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"AWS":"arn:aws:iam::1:user/x"},"Action":"sts:AssumeRole"}]})",
       "{" + v + R"(,"Statement":[{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":["arn:aws:iam::1:user/x",")" + caller + R"("]}}]})"},
      {"PrincipalListExtended", "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"AWS":["a","b"]},"Action":["sts:AssumeRole","X",5]}]})",
       "{" + v + R"(,"Statement":[{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession","X"],"Principal":{"AWS":["a","b",")" + caller + R"("]}}]})"},
      // A conditioned statement (the confused-deputy guard) is left as it
      // was; the caller gets a statement of its own, which a later run finds.
      {"ConditionedStatementLeftAlone",
       R"({"Id":"t",)" + v + R"(,"Statement":[{"Sid":"Fn","effect":"Allow","principal":{"Service":"s"},"action":"sts:AssumeRole","Condition":{"StringEquals":{"aws:SourceAccount":"123456789012"}}},{"Effect":"Allow","Principal":{"Service":"t"},"Action":"sts:AssumeRole","Condition":{"Bool":{"b":"true"}}}]})",
       "{" + v + R"(,"Statement":[{"Sid":"Fn","effect":"Allow","principal":{"Service":"s"},"action":"sts:AssumeRole","Condition":{"StringEquals":{"aws:SourceAccount":"123456789012"}}},{"Effect":"Allow","Principal":{"Service":"t"},"Action":"sts:AssumeRole","Condition":{"Bool":{"b":"true"}}},{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" + caller + R"("}}],"Id":"t"})"},
      {"OwnStatementFoundAgain",
       "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"Service":"s"},"Action":"sts:AssumeRole","Condition":{"StringEquals":{"aws:SourceAccount":"1"}}},{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" + caller + R"("}}]})",
       ""},
      // A condition the owner put on the caller itself is the owner's to keep.
      {"CallerAlreadyUnderACondition",
       "{" + v + R"(,"Statement":[{"Effect":"Allow","Principal":{"AWS":")" + caller + R"("},"Action":"sts:AssumeRole","Condition":{"Bool":{"aws:MultiFactorAuthPresent":"true"}}}]})",
       ""},
      {"DenyFirst", "{" + v + R"(,"Statement":[{"Effect":"Deny","Principal":{"AWS":"arn:aws:iam::1:user/x"},"Action":"sts:AssumeRole"},{"Effect":"Allow","Principal":{"Service":"s"},"Action":"sts:AssumeRole"}]})",
       "{" + v + R"(,"Statement":[{"Effect":"Deny","Principal":{"AWS":"arn:aws:iam::1:user/x"},"Action":"sts:AssumeRole"},{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" + caller + R"(","Service":"s"}}]})"},
  };
  for (const PolicyCase& c : cases) {
    // IAM hands the policy over URL-encoded, spaces as "+".
    const std::string given = platform::QueryEscape(c.policy);
    // The two outcomes come back in different forms: a changed policy is plain JSON, while an
    // unchanged one is still the URL-encoded input, which is why the text check below falls back
    // to given.
    auto [text, changed] = cmd::updatePolicyDocument(given, caller);
    EXPECT_EQ(changed, !c.want.empty()) << c.name;
    EXPECT_EQ(text, c.want.empty() ? given : c.want) << c.name;
  }
  // A policy with only Deny statements offers nothing to extend and ends the process. The lambda's
  // return 0 would show up as status 0 if the call came back, so status 1 proves that it did not.
  auto noAllow = testsupport::RunForked([] {
    cmd::updatePolicyDocument(R"({"Statement":[{"Effect":"Deny","Principal":{"AWS":"x"}}]})", caller);
    return 0;
  });
  EXPECT_EQ(noAllow.status, 1);
  EXPECT_NE(noAllow.err.find("Failed to update assume role policy: the trust policy has no Allow statement"),
            std::string::npos);
  // "%7Bnot" decodes to "{not", so the URL decoding has valid input and it is the JSON parsing
  // that has to fail.
  auto badJson = testsupport::RunForked([] {
    cmd::updatePolicyDocument("%7Bnot", caller);
    return 0;
  });
  EXPECT_EQ(badJson.status, 1);
  EXPECT_NE(badJson.err.find("Failed to unmarshal policy document: "), std::string::npos);
}

// Answers configuration lookups from memory. The base class gets an empty session because the
// overridden call sends no request. Both fields are public so that a test can alter the
// configuration between calls and count the lookups.
class FakeLambda : public aws::Lambda {
 public:
  explicit FakeLambda(aws::FunctionConfiguration c) : aws::Lambda(aws::Session{}), config(std::move(c)) {}
  platform::Result<aws::FunctionConfiguration> GetFunctionConfiguration(
      const aws::GetFunctionConfigurationInput& in) override {
    names.push_back(in.FunctionName);
    return config;
  }
  aws::FunctionConfiguration config;
  std::vector<std::string> names;
};

// The trust update against moto with signatures checked: the stored policy
// gains the caller once; a second run changes nothing.
TEST_F(MotoTest, GetUpdateFunctionConfigStoresTheTrustPolicy) {
  // The Sid is there to show that statement fields the update does not deal with survive it; it
  // reappears after Principal in the expected text.
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Sid":"Lambda","Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  aws::ServiceClient iamClient(Good(), aws::IamService());
  // An assertion rather than an expectation, since nothing after it makes sense without the role
  // in moto.
  ASSERT_TRUE(aws::QueryCall(iamClient, "CreateRole", "2010-05-08",
                             {{"RoleName", "fn-role"}, {"Path", "/app/"}, {"AssumeRolePolicyDocument", trust}})
                  .ok());
  aws::FunctionConfiguration config;
  // The ARN carries the path /app/, while IAM looks roles up by bare name, so the update has to
  // arrive at "fn-role" and not "app/fn-role".
  config.Role = "arn:aws:iam::123456789012:role/app/fn-role";
  config.PackageType = "Zip";
  auto lambda = std::make_shared<FakeLambda>(config);
  // getUpdateFunctionConfig takes its Lambda client from this shared slot, so the fake must be in
  // place before the first call.
  utils::Clients().lambda = lambda;
  aws::GetCallerIdentityOutput identity{"123456789012", caller, "AIDA"};

  // The last argument asks for the role update; the image case further down passes false.
  auto [got, changed] = cmd::getUpdateFunctionConfig(Good(), identity, "fn", true);
  EXPECT_TRUE(changed);
  EXPECT_EQ(got.Role, config.Role);
  auto role = aws::IAM(Good()).GetRole({"fn-role"});
  ASSERT_TRUE(role.ok()) << role.error().message;
  // IAM returns the policy document URL-encoded, so it is decoded before the comparison with plain
  // JSON.
  EXPECT_EQ(platform::PercentDecode(role->Role.AssumeRolePolicyDocument, false).value(),
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" +
                caller + R"(","Service":"lambda.amazonaws.com"},"Sid":"Lambda"}]})");
  EXPECT_FALSE(cmd::getUpdateFunctionConfig(Good(), identity, "fn", true).second);
  // Each call looks the function up again, including the second one, which finds nothing to
  // change.
  EXPECT_EQ(lambda->names, (std::vector<std::string>{"fn", "fn"}));

  // An image function is refused even without the role update.
  lambda->config.PackageType = "Image";
  // The package type is switched before the fork because the child works on a copy of this
  // process's memory. For the same reason the child's lookup is not added to names here.
  auto image = testsupport::RunForked([&] {
    cmd::getUpdateFunctionConfig(Good(), identity, "fn", false);
    return 0;
  });
  EXPECT_EQ(image.status, 1);
  EXPECT_NE(image.err.find("Corbelix local invoke is not supported for functions whose package type is 'Image'"),
            std::string::npos);
  // Drops the fake so that a later test in this process does not pick it up.
  utils::Clients().lambda.reset();
}

// A service statement guarded by aws:SourceAccount stays as stored in moto;
// the caller is trusted by a statement of its own, found by the next run.
TEST_F(MotoTest, ConditionedServiceStatementLeftAsItWas) {
  // The same string is spliced into both the stored policy and the expected one, so the comparison
  // shows that the guarded statement survives unaltered.
  const std::string guarded =
      R"({"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole","Condition":{"StringEquals":{"aws:SourceAccount":"123456789012"}}})";
  const std::string trust = R"({"Version":"2012-10-17","Statement":[)" + guarded + "]}";
  aws::ServiceClient iamClient(Good(), aws::IamService());
  ASSERT_TRUE(aws::QueryCall(iamClient, "CreateRole", "2010-05-08",
                             {{"RoleName", "fn-role"}, {"AssumeRolePolicyDocument", trust}})
                  .ok());
  aws::FunctionConfiguration config;
  config.Role = "arn:aws:iam::123456789012:role/fn-role";
  config.PackageType = "Zip";
  utils::Clients().lambda = std::make_shared<FakeLambda>(config);
  // Reads the role from moto on each call, so comparisons see what IAM holds at that moment and
  // not a remembered value.
  auto stored = [&] {
    return platform::PercentDecode(aws::IAM(Good()).GetRole({"fn-role"})->Role.AssumeRolePolicyDocument, false).value();
  };
  aws::GetCallerIdentityOutput identity{"123456789012", caller, "AIDA"};
  EXPECT_TRUE(cmd::getUpdateFunctionConfig(Good(), identity, "fn", true).second);
  EXPECT_EQ(stored(), R"({"Version":"2012-10-17","Statement":[)" + guarded +
                          R"(,{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":")" +
                          caller + R"("}}]})");
  // Taken between the two runs: the false result of the second run is backed by a check that the
  // stored text is the same as before it.
  std::string policy = stored();
  EXPECT_FALSE(cmd::getUpdateFunctionConfig(Good(), identity, "fn", true).second);
  EXPECT_EQ(stored(), policy);
  utils::Clients().lambda.reset();
}

// A caller on an assumed role is trusted through the role, path and all,
// so its next session finds itself in the policy already.
TEST_F(MotoTest, AssumedRoleCallerTrustedThroughItsRole) {
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  aws::ServiceClient iamClient(Good(), aws::IamService());
  // DevRole has to exist as well. The caller's session ARN does not contain the path /team/, so it
  // can only be learned from the role in IAM.
  for (auto [name, path] : {std::pair{"fn-role", "/app/"}, std::pair{"DevRole", "/team/"}})
    ASSERT_TRUE(aws::QueryCall(iamClient, "CreateRole", "2010-05-08",
                               {{"RoleName", name}, {"Path", path}, {"AssumeRolePolicyDocument", trust}})
                    .ok());
  aws::FunctionConfiguration config;
  config.Role = "arn:aws:iam::123456789012:role/app/fn-role";
  config.PackageType = "Zip";
  utils::Clients().lambda = std::make_shared<FakeLambda>(config);
  auto stored = [&] {
    return platform::PercentDecode(aws::IAM(Good()).GetRole({"fn-role"})->Role.AssumeRolePolicyDocument, false).value();
  };
  aws::GetCallerIdentityOutput first{"123456789012", "arn:aws:sts::123456789012:assumed-role/DevRole/corbelix-1", "AROA"};
  EXPECT_TRUE(cmd::getUpdateFunctionConfig(Good(), first, "fn", true).second);
  std::string policy = stored();
  // The session ARN assumed-role/DevRole/corbelix-1 must be stored as role/team/DevRole: the
  // session name is gone and the path is filled in.
  EXPECT_NE(policy.find(R"("AWS":"arn:aws:iam::123456789012:role/team/DevRole")"), std::string::npos) << policy;
  // Differs from the first identity in the session name alone. Had the policy stored the session
  // ARN, this run would have added another principal.
  aws::GetCallerIdentityOutput second{"123456789012", "arn:aws:sts::123456789012:assumed-role/DevRole/corbelix-2", "AROA"};
  EXPECT_FALSE(cmd::getUpdateFunctionConfig(Good(), second, "fn", true).second);
  EXPECT_EQ(stored(), policy);
  utils::Clients().lambda.reset();
}

// Hands out credentials numbered by call, so a test can tell from "AKID1" or "AKID2" which call a
// result came from and whether it was reused.
class FakeSts : public aws::STS {
 public:
  FakeSts() : aws::STS(aws::Session{}) {}
  platform::Result<aws::AssumeRoleOutput> AssumeRole(const aws::AssumeRoleInput& in) override {
    // Recorded before the error check, so the number starts at 1 and refused calls are counted
    // too.
    inputs.push_back(in);
    if (!error.message.empty()) return platform::Result<aws::AssumeRoleOutput>::Fail(error.message, error.code);
    aws::AssumeRoleOutput out;
    std::string n = std::to_string(inputs.size());
    out.credentials = {"AKID" + n, "secret" + n, "token" + n, std::nullopt};
    return out;
  }
  std::vector<aws::AssumeRoleInput> inputs;
  // An empty message means success; a test sets this to make the following calls fail.
  platform::Error error;
};

TEST(AssumeRole, OneSlotCacheFor600Seconds) {
  platform::FakeClock clock;
  // The clock is a local object handed over by address, so it must be taken out again before the
  // test returns.
  platform::SetClock(&clock);
  auto sts = std::make_shared<FakeSts>();
  cmd::LocalRun run;
  run.adminSts = sts;
  using Creds = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(cmd::assumeRole(run, "arn:role/a", true), (Creds{"AKID1", "secret1", "token1"}));
  ASSERT_EQ(sts->inputs.size(), 1u);
  EXPECT_EQ(sts->inputs[0].RoleSessionName, "localInvoke");
  EXPECT_EQ(sts->inputs[0].DurationSeconds, 3600);
  // One millisecond short of 600 seconds: the first credentials are still served, even though
  // another role is asked for.
  clock.Sleep(std::chrono::milliseconds(599'999));
  EXPECT_EQ(cmd::assumeRole(run, "arn:role/b", true), (Creds{"AKID1", "secret1", "token1"}));  // any role
  // Passing false skips the stored credentials and goes to STS although they have not expired yet.
  EXPECT_EQ(cmd::assumeRole(run, "arn:role/b", false), (Creds{"AKID2", "secret2", "token2"}));
  // The second set is now exactly 600 seconds old and the first 1199.999 seconds, so neither may
  // be served and a third call is due.
  clock.Sleep(std::chrono::seconds(600));
  EXPECT_EQ(cmd::assumeRole(run, "arn:role/b", true), (Creds{"AKID3", "secret3", "token3"}));
  EXPECT_EQ(sts->inputs.size(), 3u);

  // Both errors carry the code AccessDenied, so the message decides: the one naming sts:AssumeRole
  // as not authorized gets the hint to retry, the other is printed as it came.
  struct {
    platform::Error error;
    std::string want;
  } failures[] = {
      {{"AccessDenied: User: x is not authorized to perform: sts:AssumeRole on resource: arn:role/a", "AccessDenied"},
       "Failed to assume role: Access Denied. This error is likely to be transient; maybe retry in several seconds.\n"},
      {{"AccessDenied: nope", "AccessDenied"}, "Failed to assume role: AccessDenied: nope\n"},
  };
  for (const auto& f : failures) {
    sts->error = f.error;
    auto r = testsupport::RunForked([&run] {
      // With false the call must reach the failing fake instead of being answered from credentials
      // obtained earlier.
      cmd::assumeRole(run, "arn:role/a", false);
      return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(f.want), std::string::npos) << r.err;
  }
  platform::SetClock(nullptr);
}

TEST(ErrorIfRootUser, OnlyTheAccountRoot) {
  // These run in the test process itself, so a wrong refusal would end the whole test program. The
  // user named "root" shows that the word alone is not enough to be refused.
  for (const char* arn : {"arn:aws:iam::123456789012:user/root", "arn:aws:sts::123456789012:assumed-role/r/s"})
    cmd::errorIfRootUser(arn);
  auto r = testsupport::RunForked([] {
    cmd::errorIfRootUser("arn:aws:iam::123456789012:root");
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n");
  EXPECT_NE(r.err.find("which cannot be used for local function invocations"), std::string::npos);
  EXPECT_NE(r.err.find("For an example of how to create an IAM User, visit https://"), std::string::npos);
}

}  // namespace
