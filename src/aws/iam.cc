#include "aws/iam.h"

#include "aws/query_protocol.h"

namespace aws {

ServiceInfo IamService() { return {"IAM", "iam", "iam", true}; }

platform::Result<ListAccountAliasesOutput> IAM::ListAccountAliases() {
  auto reply = QueryCall(client_, "ListAccountAliases", "2010-05-08", {});
  if (!reply) return reply.error();
  ListAccountAliasesOutput out;
  for (pugi::xml_node m : reply->result.child("AccountAliases").children("member")) out.AccountAliases.push_back(m.text().get());
  out.IsTruncated = std::string(ChildText(reply->result, "IsTruncated")) == "true";
  out.Marker = ChildText(reply->result, "Marker");
  return out;
}

}  // namespace aws
