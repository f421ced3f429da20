#include "aws/lambda.h"

#include "aws/json_protocol.h"
#include "aws/rest_protocol.h"

namespace aws {

ServiceInfo LambdaService() { return {"LAMBDA", "lambda", "lambda", false}; }

platform::Result<FunctionConfiguration> Lambda::GetFunctionConfiguration(const GetFunctionConfigurationInput& input) {
  RestRequest r;
  r.method = "GET";
  r.path = "/2015-03-31/functions/" + PathLabel(input.FunctionName) + "/configuration";
  if (!input.Qualifier.empty()) r.query.emplace_back("Qualifier", input.Qualifier);
  auto reply = RestJsonCall(client_, r);
  if (!reply) return reply.error();
  const auto& b = reply->body;
  FunctionConfiguration out;
  auto str = [&](const char* k) { return b.contains(k) && b[k].is_string() ? b[k].get<std::string>() : std::string(); };
  out.FunctionName = str("FunctionName");
  out.FunctionArn = str("FunctionArn");
  out.Description = str("Description");
  out.Runtime = str("Runtime");
  out.Role = str("Role");
  out.Handler = str("Handler");
  out.Version = str("Version");
  out.State = str("State");
  out.PackageType = str("PackageType");
  if (b.contains("Timeout")) out.Timeout = JsonInteger<int>(b["Timeout"]).value_or(out.Timeout);
  if (b.contains("MemorySize")) out.MemorySize = JsonInteger<int>(b["MemorySize"]).value_or(out.MemorySize);
  if (b.contains("Environment") && b["Environment"].is_object()) {
    const auto& vars = b["Environment"].value("Variables", nlohmann::json::object());
    for (const auto& [k, v] : vars.items())
      if (v.is_string()) out.EnvironmentVariables[k] = v.get<std::string>();
  }
  if (b.contains("Layers") && b["Layers"].is_array())
    for (const auto& l : b["Layers"])
      if (l.is_object() && l.contains("Arn") && l["Arn"].is_string()) out.Layers.push_back(l["Arn"].get<std::string>());
  return out;
}

platform::Result<InvokeOutput> Lambda::Invoke(const InvokeInput& input) {
  RestRequest r;
  r.method = "POST";
  r.path = "/2015-03-31/functions/" + PathLabel(input.FunctionName) + "/invocations";
  if (!input.Qualifier.empty()) r.query.emplace_back("Qualifier", input.Qualifier);
  if (!input.InvocationType.empty()) r.headers.emplace_back("X-Amz-Invocation-Type", input.InvocationType);
  if (!input.LogType.empty()) r.headers.emplace_back("X-Amz-Log-Type", input.LogType);
  if (input.Payload) r.body = *input.Payload;
  auto reply = RestCall(client_, r);
  if (!reply) return reply.error();
  return InvokeOutput{reply->status, reply->Header("X-Amz-Function-Error"), reply->Header("X-Amz-Log-Result"),
                      reply->Header("X-Amz-Executed-Version"), std::move(reply->body)};
}

}  // namespace aws
