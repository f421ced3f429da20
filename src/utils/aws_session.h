// The one AWS session of the process and the keys behind it.
#pragma once

#include <memory>
#include <string>

#include "aws/cloudformation.h"
#include "aws/cloudwatch.h"
#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "aws/cognito_idp.h"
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

// The clients the commands call AWS with. A slot holds a client to use in
// place of one made from the session; the program leaves every slot empty,
// tests fill one with a stand-in.
struct AwsClients {
  std::shared_ptr<aws::STS> sts;
  std::shared_ptr<aws::IAM> iam;
  std::shared_ptr<aws::Lambda> lambda;
  std::shared_ptr<aws::SecretsManager> secretsManager;
  std::shared_ptr<aws::CloudFormation> cloudformation;
  std::shared_ptr<aws::CloudWatchLogs> cloudwatchLogs;
  std::shared_ptr<aws::CloudWatch> cloudwatch;
  std::shared_ptr<aws::CodeBuild> codebuild;
  std::shared_ptr<aws::CognitoIdentityProvider> cognito;  // of the sign-in, which needs no session
};

// The one clients record of the process.
AwsClients& Clients();

// The slot's client when it is set, else a new one on the session.
std::shared_ptr<aws::STS> getSts(const aws::Session& session);
std::shared_ptr<aws::IAM> getIam(const aws::Session& session);
std::shared_ptr<aws::Lambda> getLambda(const aws::Session& session);
std::shared_ptr<aws::SecretsManager> getSecretsManager(const aws::Session& session);
std::shared_ptr<aws::CloudFormation> getCloudformation(const aws::Session& session);
std::shared_ptr<aws::CloudWatchLogs> getCloudwatchlogs(const aws::Session& session);
std::shared_ptr<aws::CloudWatch> getCloudwatchSvc(const aws::Session& session);
std::shared_ptr<aws::CodeBuild> getCodebuild(const aws::Session& session);

// The session of the process. The first call makes it from the credentials
// and the region (empty: AWS_REGION, or the profile's region); every later
// call returns that same session. Failures end the process.
std::shared_ptr<aws::Session> CreateAWSSession(const AwsCreds& creds, const std::string& region);

// Records the keys of a profile session in SessionInfo; when the profile
// has a role, the keys become the role's.
void setupProfileCreds(const aws::Session& session, const std::string& profile);

}  // namespace utils
