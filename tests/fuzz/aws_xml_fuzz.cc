// libFuzzer harness of the decoders of the XML protocols (query, EC2 and
// S3's REST-XML): the first byte picks a typed operation of CloudFormation,
// STS, IAM, CloudWatch, EC2 or S3, the rest is its reply (see
// aws_replies.h). Whatever the reply, the operation gives a value or an
// error; printing a decoded value must hold too.
#include <cstdint>
#include <functional>
#include <iterator>

#include "aws/cloudformation.h"
#include "aws/cloudwatch.h"
#include "aws/ec2.h"
#include "aws/iam.h"
#include "aws/s3.h"
#include "aws/sts.h"
#include "aws_replies.h"

namespace {

using Op = std::function<void(const aws::Session&)>;

const Op ops[] = {
    [](const aws::Session& s) { aws::CloudFormation(s).DescribeStacks({"stack", ""}); },
    [](const aws::Session& s) {
      auto r = aws::CloudFormation(s).DescribeStackEvents({"stack", ""});
      if (r) aws::Prettify(*r);
    },
    [](const aws::Session& s) { aws::CloudFormation(s).DescribeStackResources({"stack", "", ""}); },
    [](const aws::Session& s) {
      aws::CreateChangeSetInput in;
      in.StackName = "stack";
      in.ChangeSetName = "set";
      auto r = aws::CloudFormation(s).CreateChangeSet(in);
      if (r) aws::Prettify(*r);
    },
    [](const aws::Session& s) { aws::CloudFormation(s).DescribeChangeSet({"set", "stack", ""}); },
    [](const aws::Session& s) { aws::CloudFormation(s).ExecuteChangeSet({"set", "stack", ""}); },
    [](const aws::Session& s) {
      aws::DeleteStackInput in;
      in.StackName = "stack";
      aws::CloudFormation(s).DeleteStack(in);
    },
    [](const aws::Session& s) {
      aws::CreateStackInput in;
      in.StackName = "stack";
      aws::CloudFormation(s).CreateStack(in);
    },
    [](const aws::Session& s) {
      aws::UpdateStackInput in;
      in.StackName = "stack";
      aws::CloudFormation(s).UpdateStack(in);
    },
    [](const aws::Session& s) { aws::STS(s).GetCallerIdentity(); },
    [](const aws::Session& s) {
      aws::AssumeRoleInput in;
      in.RoleArn = "arn:aws:iam::123456789012:role/r";
      in.RoleSessionName = "session";
      aws::STS(s).AssumeRole(in);
    },
    [](const aws::Session& s) { aws::IAM(s).ListAccountAliases(); },
    [](const aws::Session& s) { aws::IAM(s).GetRole({"role"}); },
    [](const aws::Session& s) { aws::IAM(s).UpdateAssumeRolePolicy({"role", "{}"}); },
    [](const aws::Session& s) {
      aws::GetMetricStatisticsInput in;
      in.Namespace = "AWS/Lambda";
      in.MetricName = "Invocations";
      in.Statistics = {"Sum"};
      aws::CloudWatch(s).GetMetricStatistics(in);
    },
    [](const aws::Session& s) { aws::EC2(s).DescribeVpcs({}); },
    [](const aws::Session& s) { aws::EC2(s).DescribeSubnets({}); },
    [](const aws::Session& s) { aws::EC2(s).DescribeImages({}); },
    [](const aws::Session& s) {
      aws::PutObjectInput in;
      in.Bucket = "bucket";
      in.Key = "key";
      in.Body = "body";
      aws::S3(s).PutObject(in);
    },
    [](const aws::Session& s) {
      aws::CopyObjectInput in;
      in.CopySource = "bucket/from";
      in.Bucket = "bucket";
      in.Key = "key";
      aws::S3(s).CopyObject(in);
    },
    [](const aws::Session& s) { aws::S3(s).GetObject({"bucket", "key"}); },
    [](const aws::Session& s) {
      aws::CreateMultipartUploadInput in;
      in.Bucket = "bucket";
      in.Key = "key";
      aws::S3(s).CreateMultipartUpload(in);
    },
    [](const aws::Session& s) {
      aws::UploadPartInput in;
      in.Bucket = "bucket";
      in.Key = "key";
      in.UploadId = "upload";
      in.PartNumber = 1;
      in.Body = "part";
      aws::S3(s).UploadPart(in);
    },
    [](const aws::Session& s) {
      aws::CompleteMultipartUploadInput in;
      in.Bucket = "bucket";
      in.Key = "key";
      in.UploadId = "upload";
      in.Parts = {{1, "\"etag\"", ""}};
      aws::S3(s).CompleteMultipartUpload(in);
    },
    [](const aws::Session& s) {
      aws::AbortMultipartUploadInput in;
      in.Bucket = "bucket";
      in.Key = "key";
      in.UploadId = "upload";
      aws::S3(s).AbortMultipartUpload(in);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const aws::Session session = fuzzaws::NewSession();
  fuzzaws::SetReply(data + 1, size - 1);
  ops[data[0] % std::size(ops)](session);
  return 0;
}
