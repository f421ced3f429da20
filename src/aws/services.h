// The services the program calls whose typed operations live elsewhere or
// are still to come, named once so every client uses the same override
// variable (AWS_ENDPOINT_URL_<id>), host label and signing name.
#pragma once

#include "aws/endpoints.h"

namespace aws {

inline ServiceInfo CloudFormationService() { return {"CLOUDFORMATION", "cloudformation", "cloudformation", false}; }
inline ServiceInfo CodeBuildService() { return {"CODEBUILD", "codebuild", "codebuild", false}; }
inline ServiceInfo CloudWatchLogsService() { return {"CLOUDWATCH_LOGS", "logs", "logs", false}; }
inline ServiceInfo CloudWatchService() { return {"CLOUDWATCH", "monitoring", "monitoring", false}; }
inline ServiceInfo SecretsManagerService() { return {"SECRETS_MANAGER", "secretsmanager", "secretsmanager", false}; }
inline ServiceInfo CognitoIdentityProviderService() {
  return {"COGNITO_IDENTITY_PROVIDER", "cognito-idp", "cognito-idp", false};
}

}  // namespace aws
