#include "aws/ssm.h"

#include "aws/json_protocol.h"

namespace aws {

ServiceInfo SsmService() { return {"SSM", "ssm", "ssm", false}; }

platform::Result<GetParameterOutput> SSM::GetParameter(const GetParameterInput& input) {
  nlohmann::json body{{"Name", input.Name}};
  if (input.WithDecryption) body["WithDecryption"] = true;
  auto reply = JsonCall(client_, "AmazonSSM", "GetParameter", body);
  if (!reply) return reply.error();
  const auto& p = (*reply)["Parameter"];
  GetParameterOutput out;
  if (p.is_object()) {
    out.parameter.Name = p.value("Name", "");
    out.parameter.Type = p.value("Type", "");
    out.parameter.Value = p.value("Value", "");
    out.parameter.ARN = p.value("ARN", "");
    out.parameter.Version = p.value("Version", 0LL);
  }
  return out;
}

}  // namespace aws
