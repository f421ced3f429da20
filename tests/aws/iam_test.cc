/*
 * Creates a role in the moto fixture, reads it back, replaces its trust policy and reads it again.
 * Creation goes through the raw Query call, while the reads and the update use the typed IAM
 * client under test. Unknown roles and the signature checks follow, the latter relying on the role
 * made at the start.
 */
#include <gtest/gtest.h>

#include "aws/encoding.h"
#include "platform/query_escape.h"
#include "aws/iam.h"
#include "moto_fixture.h"

namespace {

TEST_F(MotoTest, IamGetRoleAndReplaceItsTrustPolicy) {
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  aws::ServiceClient iamClient(Good(), aws::IamService());
  auto made = aws::QueryCall(iamClient, "CreateRole", "2010-05-08",
                             {{"RoleName", "fn-role"}, {"Path", "/app/"}, {"AssumeRolePolicyDocument", trust}});
  ASSERT_TRUE(made.ok()) << made.error().message;

  aws::IAM iam(Good());
  auto role = iam.GetRole({"fn-role"});
  ASSERT_TRUE(role.ok()) << role.error().message;
  EXPECT_EQ(role->Role.RoleName, "fn-role");
  // The path sits between "role" and the name, so "/app/" gives "role/app/fn-role".
  EXPECT_EQ(role->Role.Arn, "arn:aws:iam::123456789012:role/app/fn-role");
  EXPECT_EQ(role->Role.Path, "/app/");
  EXPECT_FALSE(role->Role.RoleId.empty());
  // IAM hands the policy back URL-encoded.
  EXPECT_EQ(platform::PercentDecode(role->Role.AssumeRolePolicyDocument, false).value(), trust) << role->Role.AssumeRolePolicyDocument;

  // Differs from the first policy in its actions and principals, so reading back the old document
  // cannot pass for an update.
  const std::string updated =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["sts:AssumeRole","sts:TagSession"],"Principal":{"AWS":"arn:aws:iam::123456789012:user/tester","Service":"lambda.amazonaws.com"}}]})";
  auto put = iam.UpdateAssumeRolePolicy({"fn-role", updated});
  ASSERT_TRUE(put.ok()) << put.error().message;
  // The role is fetched again because success of the update does not show what was stored. The
  // comparison is on exact text, so even the order of the JSON members must be kept.
  role = iam.GetRole({"fn-role"});
  ASSERT_TRUE(role.ok()) << role.error().message;
  EXPECT_EQ(platform::PercentDecode(role->Role.AssumeRolePolicyDocument, false).value(), updated);

  auto gone = iam.GetRole({"no-role"});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "NoSuchEntity") << gone.error().message;
  auto goneUpdate = iam.UpdateAssumeRolePolicy({"no-role", updated});
  ASSERT_FALSE(goneUpdate.ok());
  EXPECT_EQ(goneUpdate.error().code, "NoSuchEntity") << goneUpdate.error().message;
  ExpectSigned([](const aws::Session& s) { return aws::IAM(s).GetRole({"fn-role"}); });
  // Sends the policy that is already in place, so repeating the call under a session that is
  // accepted changes nothing.
  ExpectSigned([&](const aws::Session& s) { return aws::IAM(s).UpdateAssumeRolePolicy({"fn-role", updated}); });
}

}  // namespace
