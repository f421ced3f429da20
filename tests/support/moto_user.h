// An IAM user in moto allowed every action, made with three requests that
// moto takes unsigned (start the server with an initial no-auth count of 3
// and point AWS_ENDPOINT_URL at it first).
#pragma once

#include <string>

#include "aws/iam.h"
#include "aws/query_protocol.h"
#include "aws/session.h"

namespace testsupport {

struct MotoUser {
  std::string keyId;
  std::string secret;
  std::string error;  // empty when the user was made
};

inline MotoUser CreateAllowAllUser() {
  MotoUser user;
  // Signed with any key: moto routes a request by its credential scope.
  aws::ServiceClient iam(aws::NewStaticSession("AKIDSETUP", "setup", "", "us-east-1"), aws::IamService());
  const std::string v = "2010-05-08";
  auto created = aws::QueryCall(iam, "CreateUser", v, {{"UserName", "tester"}});
  if (!created.ok()) return {"", "", created.error().message};
  auto policy = aws::QueryCall(
      iam, "PutUserPolicy", v,
      {{"UserName", "tester"},
       {"PolicyName", "all"},
       {"PolicyDocument", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"}});
  if (!policy.ok()) return {"", "", policy.error().message};
  auto key = aws::QueryCall(iam, "CreateAccessKey", v, {{"UserName", "tester"}});
  if (!key.ok()) return {"", "", key.error().message};
  auto k = key->result.child("AccessKey");
  user.keyId = aws::ChildText(k, "AccessKeyId");
  user.secret = aws::ChildText(k, "SecretAccessKey");
  if (user.keyId.empty()) user.error = "CreateAccessKey gave no key";
  return user;
}

}  // namespace testsupport
