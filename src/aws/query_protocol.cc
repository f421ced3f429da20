#include "aws/query_protocol.h"

#include "aws/encoding.h"

namespace aws {

namespace {

platform::Result<XmlReply> call(const ServiceClient& client, const std::string& action, const std::string& version,
                                const QueryParams& params, bool sign, bool ec2) {
  auto endpoint = client.ResolvedEndpoint();
  if (!endpoint) return endpoint.error();
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint->url + "/";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body = EncodeQueryBody(action, version, params);
  auto reply = client.Call(request, sign);
  if (!reply) return reply.error();
  XmlReply out;
  if (!out.doc().load_buffer(reply->body.data(), reply->body.size()))
    return platform::Error{"SerializationError: failed to decode " + action + " XML reply", "SerializationError"};
  pugi::xml_node root = out.doc().document_element();
  out.result = ec2 ? root : root.child((action + "Result").c_str());
  if (!out.result) out.result = root;
  return out;
}

}  // namespace

std::string ChildText(pugi::xml_node node, const char* name) { return node.child(name).text().get(); }

void AddMemberList(QueryParams& params, const std::string& name, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) params.emplace_back(name + ".member." + std::to_string(i + 1), values[i]);
}

std::vector<std::string> MemberTexts(pugi::xml_node list) {
  std::vector<std::string> out;
  for (pugi::xml_node m : list.children("member")) out.push_back(m.text().get());
  return out;
}

std::string EncodeQueryBody(const std::string& action, const std::string& version, const QueryParams& params) {
  std::string body = "Action=" + FormEncode(action) + "&Version=" + FormEncode(version);
  for (const auto& [k, v] : params) body += "&" + FormEncode(k) + "=" + FormEncode(v);
  return body;
}

platform::Result<XmlReply> QueryCall(const ServiceClient& client, const std::string& action, const std::string& version,
                                     const QueryParams& params, bool sign) {
  return call(client, action, version, params, sign, false);
}

platform::Result<XmlReply> Ec2Call(const ServiceClient& client, const std::string& action, const std::string& version,
                                   const QueryParams& params, bool sign) {
  return call(client, action, version, params, sign, true);
}

}  // namespace aws
