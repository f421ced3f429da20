#include <gtest/gtest.h>

#include "buildutils/template_rules.h"
#include "rules_fixture.h"

namespace {

using buildtest::Dump;
using buildtest::Failure;
using buildtest::Load;
using buildtest::ThrowingPolicy;

const std::string marker = "DeploymentMarkerTag20210101";

void MarkTop(const yaml::Document& doc, const buildutils::RulesPolicy& policy = ThrowingPolicy()) {
  buildutils::updateSamResourcesWaitCondition(doc, marker, policy);
  buildutils::insertSamWaitCondition(doc, marker, policy);
  buildutils::updateSamOutputs(doc, "20210101", policy);
}

TEST(DeploymentMarker, GoldenTemplates) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"dependencies by kind",
       R"(Resources:
  Bucket: {Type: AWS::S3::Bucket}
  Queue: {Type: AWS::SQS::Queue, DependsOn: Bucket}
  Topic: {Type: AWS::SNS::Topic, DependsOn: [Bucket, Queue]}
  Empty: {Type: AWS::SNS::Topic, DependsOn: null}
  Odd: text
Outputs:
  Url: {Value: x}
)",
       R"(Resources:
  Bucket: {Type: AWS::S3::Bucket, DependsOn: DeploymentMarkerTag20210101}
  Queue: {Type: AWS::SQS::Queue, DependsOn: [Bucket, DeploymentMarkerTag20210101]}
  Topic: {Type: AWS::SNS::Topic, DependsOn: [Bucket, Queue, DeploymentMarkerTag20210101]}
  Empty: {Type: AWS::SNS::Topic, DependsOn: DeploymentMarkerTag20210101}
  Odd: text
  DeploymentMarkerTag20210101: {Type: AWS::CloudFormation::WaitConditionHandle}
Outputs:
  Url: {Value: x}
  DeploymentHistoryTag: {Description: Corbelix Deployment History Tag, Value: "20210101"}
)"},
      {"no sections",
       "AWSTemplateFormatVersion: '2010-09-09'\n",
       R"(AWSTemplateFormatVersion: '2010-09-09'
Resources:
  DeploymentMarkerTag20210101: {Type: AWS::CloudFormation::WaitConditionHandle}
Outputs:
  DeploymentHistoryTag: {Description: Corbelix Deployment History Tag, Value: "20210101"}
)"},
      // A template fitted once already (a build-only run rewrites in place).
      {"marker present",
       R"(Resources:
  Bucket: {Type: AWS::S3::Bucket, DependsOn: DeploymentMarkerTag20210101}
  Queue: {Type: AWS::SQS::Queue, DependsOn: [DeploymentMarkerTag20210101]}
  DeploymentMarkerTag20210101: {Type: AWS::CloudFormation::WaitConditionHandle}
Outputs:
  DeploymentHistoryTag: {Description: old, Value: old}
)",
       R"(Resources:
  Bucket: {Type: AWS::S3::Bucket, DependsOn: DeploymentMarkerTag20210101}
  Queue: {Type: AWS::SQS::Queue, DependsOn: [DeploymentMarkerTag20210101]}
  DeploymentMarkerTag20210101: {Type: AWS::CloudFormation::WaitConditionHandle}
Outputs:
  DeploymentHistoryTag: {Description: Corbelix Deployment History Tag, Value: "20210101"}
)"},
  };
  for (const auto& c : cases) {
    yaml::Document doc = Load(c.in);
    ASSERT_FALSE(Failure([&] { MarkTop(doc); })) << c.name;
    EXPECT_EQ(Dump(doc), Dump(Load(c.out))) << c.name;
  }
}

TEST(DeploymentMarker, Failures) {
  buildutils::RulesPolicy second = ThrowingPolicy();
  second.markerNeedsMapBodies = true;
  second.secondPipelineTexts = true;
  struct Case {
    std::string in;
    bool secondPipeline;
    std::string message;
    bool withErr;
  } cases[] = {
      {"Resources: [a]\n", false, "Failed to find 'Resources' in template", true},
      {"Resources:\n  A:\n", false, "Invalid resource 'A'", false},
      {"Resources:\n  A: {Type: X, DependsOn: {B: 1}}\n", false,
       "Unexpected type of DependsOn in resource 'A': map[string]interface {}\n", false},
      {"Resources:\n  A: {Type: X, DependsOn: 1}\n", true, "Unexpected type of DependsOn in resource 'A': int", false},
      {"Resources:\n  A: text\n", true, "Failed to get resource 'A'", true},
      {"Resources: {}\nOutputs: [a]\n", false, "Failed to fetch 'Outputs'", true},
      {"Resources: {}\nOutputs: [a]\n", true, "Failed to fetch Outputs", true},
  };
  for (const auto& c : cases) {
    yaml::Document doc = Load(c.in);
    auto failure = Failure([&] { MarkTop(doc, c.secondPipeline ? second : ThrowingPolicy()); });
    ASSERT_TRUE(failure) << c.in;
    EXPECT_EQ(failure->message, c.message) << c.in;
    EXPECT_EQ(failure->err.has_value(), c.withErr) << c.in;
  }
}

}  // namespace
