// libFuzzer harness of the decoders of the JSON protocols (JSON 1.1 and
// REST-JSON): the first byte picks a typed operation of CloudWatch Logs,
// CodeBuild, Cognito, Secrets Manager, SSM or Lambda, the rest is its reply
// (see aws_replies.h). Whatever the reply, the operation gives a value or
// an error.
#include <cstdint>
#include <functional>
#include <iterator>

#include "aws/cloudwatch_logs.h"
#include "aws/codebuild.h"
#include "aws/cognito_idp.h"
#include "aws/lambda.h"
#include "aws/secretsmanager.h"
#include "aws/ssm.h"
#include "aws_replies.h"

namespace {

using Op = std::function<void(const aws::Session&)>;

const Op ops[] = {
    [](const aws::Session& s) {
      aws::GetLogEventsInput in;
      in.logGroupName = "group";
      in.logStreamName = "stream";
      aws::CloudWatchLogs(s).GetLogEvents(in);
    },
    [](const aws::Session& s) {
      aws::FilterLogEventsInput in;
      in.logGroupName = "group";
      aws::CloudWatchLogs(s).FilterLogEvents(in);
    },
    [](const aws::Session& s) { aws::CodeBuild(s).BatchGetBuilds({{"project:build"}}); },
    [](const aws::Session& s) {
      aws::CognitoIdentityProvider(s).InitiateAuth({"USER_SRP_AUTH", "client", {{"USERNAME", "user"}}});
    },
    [](const aws::Session& s) {
      aws::CognitoIdentityProvider(s).RespondToAuthChallenge({"PASSWORD_VERIFIER", "client", "session", {}});
    },
    [](const aws::Session& s) { aws::SecretsManager(s).GetSecretValue({"secret", "", ""}); },
    [](const aws::Session& s) { aws::SSM(s).GetParameter({"/name", true}); },
    [](const aws::Session& s) { aws::Lambda(s).GetFunctionConfiguration({"function", ""}); },
    [](const aws::Session& s) {
      aws::InvokeInput in;
      in.FunctionName = "function";
      in.LogType = "Tail";
      in.Payload = "{}";
      aws::Lambda(s).Invoke(in);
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
