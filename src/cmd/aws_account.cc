#include "cmd/aws_account.h"

#include <cstdio>

#include "aws/iam.h"
#include "aws/sts.h"
#include "cmd/colour_text.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "utils/aws_session.h"

namespace cmd {

std::pair<std::string, std::string> getAWSAccountInfo(const aws::Session& session) {
  auto identity = utils::getSts(session)->GetCallerIdentity();
  if (!identity) {
    std::fputs("\n", stdout);
    fatal::Error("Error: Failed to get AWS account info: %s\n", identity.error().message);
    fatal::Exit(1);
  }
  std::string alias;
  auto aliases = utils::getIam(session)->ListAccountAliases();
  if (aliases && !aliases->AccountAliases.empty()) alias = aliases->AccountAliases.front();
  return {identity->Account, alias};
}

void requireEnvironmentAccount(const std::string& environmentAccount, const std::string& credentialsAccount) {
  if (credentialsAccount == environmentAccount) return;
  fatal::ColorPrintln(redText, "The AWS account associated with environment doesn't match the provided AWS account.");
  colorOutput(redText.Wrap("\tEnvironment Account ID: %s\n\tAWS Credentials Account ID: %s\n\nPlease provide the "
                           "correct AWS account credentials.\n"),
              environmentAccount, credentialsAccount);
  fatal::Exit(1);
}

}  // namespace cmd
