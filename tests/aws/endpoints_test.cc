/*
 * Checks how a service and a region turn into a URL and a signing region, first with the built-in
 * hosts and then with environment overrides. Both tests set or clear the override variables they
 * depend on before resolving, since a value from the surrounding shell would change the result.
 */
#include "aws/endpoints.h"

#include <gtest/gtest.h>

#include "aws/iam.h"
#include "aws/lambda.h"
#include "aws/s3.h"
#include "aws/sts.h"
#include "scoped_env.h"

namespace {

TEST(Endpoints, ResolvesRegionalGlobalAndChina) {
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", std::nullopt);
  env.Set("AWS_ENDPOINT_URL_STS", std::nullopt);
  env.Set("AWS_ENDPOINT_URL_IAM", std::nullopt);
  env.Set("AWS_ENDPOINT_URL_S3", std::nullopt);
  env.Set("AWS_ENDPOINT_URL_LAMBDA", std::nullopt);
  // STS uses a regional host when a region is given and the global one otherwise. IAM keeps one
  // global host signed for us-east-1, whatever the region, except that cn-north-1 has its own host
  // and signing region.
  struct Case {
    aws::ServiceInfo service;
    std::string region, url, signingRegion;
  } cases[] = {
      {aws::StsService(), "eu-west-1", "https://sts.eu-west-1.amazonaws.com", "eu-west-1"},
      {aws::StsService(), "", "https://sts.amazonaws.com", "us-east-1"},
      {aws::IamService(), "eu-central-1", "https://iam.amazonaws.com", "us-east-1"},
      {aws::IamService(), "", "https://iam.amazonaws.com", "us-east-1"},
      {aws::IamService(), "cn-north-1", "https://iam.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {aws::LambdaService(), "cn-north-1", "https://lambda.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {aws::S3Service(), "us-east-1", "https://s3.us-east-1.amazonaws.com", "us-east-1"},
  };
  for (const auto& c : cases) {
    auto e = aws::ResolveEndpoint(c.service, c.region);
    ASSERT_TRUE(e.ok()) << c.service.id << " " << c.region;
    EXPECT_EQ(e->url, c.url) << c.service.id << " " << c.region;
    EXPECT_EQ(e->signingRegion, c.signingRegion) << c.service.id << " " << c.region;
    EXPECT_FALSE(e->overridden);
  }
  // Lambda has no global host to fall back on, so an empty region is an error here, unlike for STS
  // and IAM.
  auto missing = aws::ResolveEndpoint(aws::LambdaService(), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "MissingRegion");
  // A region is a host label, never a way to point the host elsewhere.
  EXPECT_FALSE(aws::ResolveEndpoint(aws::LambdaService(), "evil.com/x").ok());
}

TEST(Endpoints, OverridesPerServiceBeforeTheGeneralOne) {
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:1000/");
  env.Set("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:2000");
  // With its own variable cleared, IAM has to fall back to the general override.
  env.Set("AWS_ENDPOINT_URL_IAM", std::nullopt);
  auto sts = aws::ResolveEndpoint(aws::StsService(), "eu-west-1");
  ASSERT_TRUE(sts.ok());
  EXPECT_EQ(sts->url, "http://127.0.0.1:2000");
  // An override replaces the URL only; the signing region still follows the requested one.
  EXPECT_EQ(sts->signingRegion, "eu-west-1");
  EXPECT_TRUE(sts->overridden);
  auto iam = aws::ResolveEndpoint(aws::IamService(), "");
  ASSERT_TRUE(iam.ok());
  // The trailing slash of the override is dropped, so that a path starting with a slash can be
  // appended.
  EXPECT_EQ(iam->url, "http://127.0.0.1:1000");
  EXPECT_EQ(iam->signingRegion, "us-east-1");
}

}  // namespace
