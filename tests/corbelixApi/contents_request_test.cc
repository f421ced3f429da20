// The request of a contents reply: path, query and (against the fake
// service) what is sent and what comes back.
#include <gtest/gtest.h>

#include "corbelixApi/contents_decode.h"

namespace corbelixApi {
namespace {

StacksEnvironmentsDeploymentsContentsGetParams params(std::string org, std::string stack, std::string env,
                                                     std::string ephemeral, int64_t id, std::string arn = "") {
  StacksEnvironmentsDeploymentsContentsGetParams p;
  p.OrgID = std::move(org);
  p.StackName = std::move(stack);
  p.EnvironmentName = std::move(env);
  p.EphemeralID = std::move(ephemeral);
  p.DeploymentId = id;
  p.NestedArn = std::move(arn);
  return p;
}

TEST(ContentsRequest, PathAndQuery) {
  struct resourceCase {
    StacksEnvironmentsDeploymentsContentsGetParams params;
    const char* want;
  };
  const std::string arn = "arn:aws:cloudformation:eu-west-1:123456789012:stack/app/123";
  const resourceCase cases[] = {
      {params("org1", "orders", "prod", "", 42), "/stacks/org1/orders/environments/prod/deployments/42/contents"},
      {params("org1", "orders", "prod", "", -1), "/stacks/org1/orders/environments/prod/deployments/-1/contents"},
      {params("o/1", "a b", "x?y#z", "", 9223372036854775807),
       "/stacks/o%2F1/a%20b/environments/x%3Fy%23z/deployments/9223372036854775807/contents"},
      {params("org1", "orders", "prod", "", 7, arn),
       "/stacks/org1/orders/environments/prod/deployments/7/contents"
       "?nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fapp%252F123"},
      {params("org1", "orders", "prod", "eph 1/&", 7, arn),
       "/stacks/org1/orders/environments/prod/deployments/7/contents?ephemeralId=eph+1%2F%26"
       "&nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fapp%252F123"},
      {params("org1", "orders", "prod", "e1", 7), "/stacks/org1/orders/environments/prod/deployments/7/contents?ephemeralId=e1"},
      {params("org1", "orders", "prod", "", 7, "a b+c~"),
       "/stacks/org1/orders/environments/prod/deployments/7/contents?nestedArn=a%2520b%2Bc~"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentsResource(c.params), c.want);
}

}  // namespace
}  // namespace corbelixApi
