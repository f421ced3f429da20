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
    auto text = [&p](const char* k) {
      auto it = p.find(k);
      return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    out.parameter.Name = text("Name");
    out.parameter.Type = text("Type");
    out.parameter.Value = text("Value");
    out.parameter.ARN = text("ARN");
    if (auto it = p.find("Version"); it != p.end()) out.parameter.Version = JsonInteger<long long>(*it).value_or(0);
  }
  return out;
}

}  // namespace aws
