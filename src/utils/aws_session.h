// The one AWS session of the process and the keys behind it.
#pragma once

#include <memory>
#include <string>

#include "aws/cloudformation.h"
#include "aws/cloudwatch.h"
#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "aws/iam.h"
#include "aws/lambda.h"
#include "aws/secretsmanager.h"
#include "aws/session.h"
#include "aws/sts.h"
#include "utils/aws_creds.h"

namespace utils {

struct AwsSessionInfo {
  std::string Profile;  // cleared when the profile's role was assumed
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::shared_ptr<aws::Session> Session;  // none until the first CreateAWSSession
};

// Filled by the first CreateAWSSession and never reset.
extern AwsSessionInfo SessionInfo;

// Client slots: a client put here is used instead of one made from the
// session. The program leaves them empty.
extern std::shared_ptr<aws::STS> stsOverride;
extern std::shared_ptr<aws::IAM> iamOverride;

// Lambda and Secrets Manager slots, in the same sense.
extern std::shared_ptr<aws::Lambda> lambdaOverride;
extern std::shared_ptr<aws::SecretsManager> secretsManagerOverride;

// lambdaOverride when it is set, else a new Lambda client on the session.
std::shared_ptr<aws::Lambda> getLambda(const aws::Session& session);

// The session of the process. The first call makes it from the credentials
// and the region (empty: AWS_REGION, or the profile's region); every later
// call returns that same session. Failures end the process.
std::shared_ptr<aws::Session> CreateAWSSession(const AwsCreds& creds, const std::string& region);

// Records the keys of a profile session in SessionInfo; when the profile
// has a role, the keys become the role's.
void setupProfileCreds(const aws::Session& session, const std::string& profile);

// Client slots of the stack, log and metric commands, and the clients they
// use: the slot's client when one is set, else a new one on the session.
extern std::shared_ptr<aws::CloudFormation> cfOverride;
extern std::shared_ptr<aws::CloudWatchLogs> cloudwatchlogsOverride;
extern std::shared_ptr<aws::CloudWatch> cloudwatchOverride;
std::shared_ptr<aws::CloudFormation> getCloudformation(const aws::Session& session);
std::shared_ptr<aws::CloudWatchLogs> getCloudwatchlogs(const aws::Session& session);
std::shared_ptr<aws::CloudWatch> getCloudwatchSvc(const aws::Session& session);

// The CodeBuild slot of the deployment monitors, in the same sense.
extern std::shared_ptr<aws::CodeBuild> codebuildOverride;
std::shared_ptr<aws::CodeBuild> getCodebuild(const aws::Session& session);

}  // namespace utils
