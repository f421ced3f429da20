#include "aws/iam.h"

#include "aws/query_protocol.h"

namespace aws {

namespace {
constexpr const char* version = "2010-05-08";
}

ServiceInfo IamService() { return {"IAM", "iam", "iam", true}; }

platform::Result<ListAccountAliasesOutput> IAM::ListAccountAliases() {
  auto reply = QueryCall(client_, "ListAccountAliases", version, {});
  if (!reply) return reply.error();
  ListAccountAliasesOutput out;
  for (pugi::xml_node m : reply->result.child("AccountAliases").children("member")) out.AccountAliases.push_back(m.text().get());
  out.IsTruncated = std::string(ChildText(reply->result, "IsTruncated")) == "true";
  out.Marker = ChildText(reply->result, "Marker");
  return out;
}

platform::Result<GetRoleOutput> IAM::GetRole(const GetRoleInput& input) {
  auto reply = QueryCall(client_, "GetRole", version, {{"RoleName", input.RoleName}});
  if (!reply) return reply.error();
  pugi::xml_node r = reply->result.child("Role");
  GetRoleOutput out;
  out.Role.RoleName = ChildText(r, "RoleName");
  out.Role.RoleId = ChildText(r, "RoleId");
  out.Role.Arn = ChildText(r, "Arn");
  out.Role.Path = ChildText(r, "Path");
  out.Role.Description = ChildText(r, "Description");
  out.Role.CreateDate = ChildText(r, "CreateDate");
  out.Role.AssumeRolePolicyDocument = ChildText(r, "AssumeRolePolicyDocument");
  out.Role.MaxSessionDuration = r.child("MaxSessionDuration").text().as_int();
  return out;
}

platform::Status IAM::UpdateAssumeRolePolicy(const UpdateAssumeRolePolicyInput& input) {
  auto reply = QueryCall(client_, "UpdateAssumeRolePolicy", version,
                         {{"RoleName", input.RoleName}, {"PolicyDocument", input.PolicyDocument}});
  if (!reply) return reply.error();
  return platform::Status::Ok();
}

}  // namespace aws
