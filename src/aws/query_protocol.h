// The query and EC2 protocols: a form-encoded POST with Action and Version,
// answered in XML.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "aws/client.h"

namespace aws {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A parsed XML reply; the document lives as long as any copy.
class XmlReply {
 public:
  XmlReply() : doc_(std::make_shared<pugi::xml_document>()) {}
  pugi::xml_document& doc() { return *doc_; }
  // The element holding the operation's output: <ActionResult> in the query
  // protocol, the root <ActionResponse> in EC2.
  pugi::xml_node result;

 private:
  std::shared_ptr<pugi::xml_document> doc_;
};

// Text of a child element; empty when absent.
std::string ChildText(pugi::xml_node node, const char* name);

// A list in the query protocol's form: Name.member.1, Name.member.2, ...
// An empty list adds nothing.
void AddMemberList(QueryParams& params, const std::string& name, const std::vector<std::string>& values);

// Texts of the <member> children of a list element.
std::vector<std::string> MemberTexts(pugi::xml_node list);

// Form body: Action, Version, then the parameters, escaped.
std::string EncodeQueryBody(const std::string& action, const std::string& version, const QueryParams& params);

platform::Result<XmlReply> QueryCall(const ServiceClient& client, const std::string& action, const std::string& version,
                                     const QueryParams& params, bool sign = true);
platform::Result<XmlReply> Ec2Call(const ServiceClient& client, const std::string& action, const std::string& version,
                                   const QueryParams& params, bool sign = true);

}  // namespace aws
