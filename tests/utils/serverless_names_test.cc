#include "utils/serverless_names.h"

#include <gtest/gtest.h>

namespace {

// Logical IDs as `sls package` (serverless 3.40) gave them.
TEST(ServerlessNames, AsTheFrameworkNamesResources) {
  struct Case {
    const char* name;
    const char* logicalId;
  } functions[] = {
      {"create-order", "CreateDashorderLambdaFunction"},
      {"list_orders", "ListUnderscoreordersLambdaFunction"},
      {"getV2Items", "GetV2ItemsLambdaFunction"},
      {"UPPER_case", "UPPERUnderscorecaseLambdaFunction"},
      {"2fa-check", "2faDashcheckLambdaFunction"},
      {"a1-b2_c3", "A1Dashb2Underscorec3LambdaFunction"},
      {"v2", "V2LambdaFunction"},
  };
  for (const Case& c : functions) EXPECT_EQ(utils::serverlessCfFunctionName(c.name), c.logicalId) << c.name;
  EXPECT_EQ(utils::serverlessS3BucketName("order-files"), "S3BucketOrderfiles");
  EXPECT_EQ(utils::serverlessSnsTopicName("order_events"), "SNSTopicOrderevents");
}

TEST(ServerlessNames, NamesOutsideTheFrameworksPattern) {
  EXPECT_EQ(utils::serverlessCfFunctionName(""), "LambdaFunction");
  EXPECT_EQ(utils::serverlessCfFunctionName("\xc3\xa9t\xc3\xa9"), "\xc3\x89t\xc3\xa9LambdaFunction");
  EXPECT_EQ(utils::serverlessCfFunctionName("\xff-x"), "\xff" "DashxLambdaFunction");
  EXPECT_EQ(utils::serverlessS3BucketName("my.bucket-1"), "S3BucketMybucket1");
}

}  // namespace
