#include "aws/cloudformation.h"

#include <cstddef>
#include <ctime>

#include "aws/encoding.h"
#include "aws/query_protocol.h"
#include "aws/services.h"

namespace aws {

namespace {

constexpr const char* version = "2010-05-15";

std::optional<TimePoint> timeOf(pugi::xml_node node, const char* name) {
  std::string text = ChildText(node, name);
  if (text.empty()) return std::nullopt;
  return ParseIso8601(text);
}

bool boolOf(pugi::xml_node node, const char* name) { return ChildText(node, name) == "true"; }

// A record's text member and the element it is read from.
template <typename R>
struct textMember {
  const char* name;
  std::string R::*field;
};

template <typename R, std::size_t N>
void readTexts(pugi::xml_node node, const textMember<R> (&members)[N], R& r) {
  for (const textMember<R>& m : members) r.*(m.field) = ChildText(node, m.name);
}

const textMember<CfOutput> outputTexts[] = {
    {"OutputKey", &CfOutput::OutputKey},
    {"OutputValue", &CfOutput::OutputValue},
    {"Description", &CfOutput::Description},
    {"ExportName", &CfOutput::ExportName},
};

const textMember<Stack> stackTexts[] = {
    {"StackId", &Stack::StackId},
    {"StackName", &Stack::StackName},
    {"ChangeSetId", &Stack::ChangeSetId},
    {"Description", &Stack::Description},
    {"StackStatus", &Stack::StackStatus},
    {"StackStatusReason", &Stack::StackStatusReason},
    {"RoleARN", &Stack::RoleARN},
    {"ParentId", &Stack::ParentId},
    {"RootId", &Stack::RootId},
};

const textMember<StackEvent> stackEventTexts[] = {
    {"StackId", &StackEvent::StackId},
    {"EventId", &StackEvent::EventId},
    {"StackName", &StackEvent::StackName},
    {"LogicalResourceId", &StackEvent::LogicalResourceId},
    {"PhysicalResourceId", &StackEvent::PhysicalResourceId},
    {"ResourceType", &StackEvent::ResourceType},
    {"ResourceStatus", &StackEvent::ResourceStatus},
    {"ResourceStatusReason", &StackEvent::ResourceStatusReason},
    {"ResourceProperties", &StackEvent::ResourceProperties},
    {"ClientRequestToken", &StackEvent::ClientRequestToken},
};

const textMember<StackResource> stackResourceTexts[] = {
    {"StackName", &StackResource::StackName},
    {"StackId", &StackResource::StackId},
    {"LogicalResourceId", &StackResource::LogicalResourceId},
    {"PhysicalResourceId", &StackResource::PhysicalResourceId},
    {"ResourceType", &StackResource::ResourceType},
    {"ResourceStatus", &StackResource::ResourceStatus},
    {"ResourceStatusReason", &StackResource::ResourceStatusReason},
    {"Description", &StackResource::Description},
};

const textMember<DescribeChangeSetOutput> changeSetTexts[] = {
    {"ChangeSetName", &DescribeChangeSetOutput::ChangeSetName},
    {"ChangeSetId", &DescribeChangeSetOutput::ChangeSetId},
    {"StackId", &DescribeChangeSetOutput::StackId},
    {"StackName", &DescribeChangeSetOutput::StackName},
    {"Description", &DescribeChangeSetOutput::Description},
    {"ExecutionStatus", &DescribeChangeSetOutput::ExecutionStatus},
    {"Status", &DescribeChangeSetOutput::Status},
    {"StatusReason", &DescribeChangeSetOutput::StatusReason},
    {"NextToken", &DescribeChangeSetOutput::NextToken},
};

const textMember<ResourceChange> resourceChangeTexts[] = {
    {"Action", &ResourceChange::Action},
    {"LogicalResourceId", &ResourceChange::LogicalResourceId},
    {"PhysicalResourceId", &ResourceChange::PhysicalResourceId},
    {"ResourceType", &ResourceChange::ResourceType},
    {"Replacement", &ResourceChange::Replacement},
};

void addText(QueryParams& p, const std::string& name, const std::string& value) {
  if (!value.empty()) p.emplace_back(name, value);
}

void addBool(QueryParams& p, const std::string& name, std::optional<bool> value) {
  if (value) p.emplace_back(name, *value ? "true" : "false");
}

void addParameters(QueryParams& p, const std::vector<CfParameter>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    std::string m = "Parameters.member." + std::to_string(i + 1);
    p.emplace_back(m + ".ParameterKey", params[i].ParameterKey);
    if (params[i].ParameterValue) p.emplace_back(m + ".ParameterValue", *params[i].ParameterValue);
    addBool(p, m + ".UsePreviousValue", params[i].UsePreviousValue);
  }
}

void addTags(QueryParams& p, const std::vector<CfTag>& tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    std::string m = "Tags.member." + std::to_string(i + 1);
    p.emplace_back(m + ".Key", tags[i].Key);
    p.emplace_back(m + ".Value", tags[i].Value);
  }
}

std::vector<CfParameter> parametersOf(pugi::xml_node list) {
  std::vector<CfParameter> out;
  for (pugi::xml_node m : list.children("member")) {
    CfParameter p;
    p.ParameterKey = ChildText(m, "ParameterKey");
    if (m.child("ParameterValue")) p.ParameterValue = ChildText(m, "ParameterValue");
    if (m.child("UsePreviousValue")) p.UsePreviousValue = boolOf(m, "UsePreviousValue");
    p.ResolvedValue = ChildText(m, "ResolvedValue");
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<CfTag> tagsOf(pugi::xml_node list) {
  std::vector<CfTag> out;
  for (pugi::xml_node m : list.children("member")) out.push_back({ChildText(m, "Key"), ChildText(m, "Value")});
  return out;
}

Stack stackOf(pugi::xml_node m) {
  Stack s;
  readTexts(m, stackTexts, s);
  s.Parameters = parametersOf(m.child("Parameters"));
  s.CreationTime = timeOf(m, "CreationTime");
  s.LastUpdatedTime = timeOf(m, "LastUpdatedTime");
  s.DeletionTime = timeOf(m, "DeletionTime");
  s.DisableRollback = boolOf(m, "DisableRollback");
  s.NotificationARNs = MemberTexts(m.child("NotificationARNs"));
  if (m.child("TimeoutInMinutes")) s.TimeoutInMinutes = m.child("TimeoutInMinutes").text().as_int();
  s.Capabilities = MemberTexts(m.child("Capabilities"));
  for (pugi::xml_node o : m.child("Outputs").children("member")) readTexts(o, outputTexts, s.Outputs.emplace_back());
  s.Tags = tagsOf(m.child("Tags"));
  s.EnableTerminationProtection = boolOf(m, "EnableTerminationProtection");
  return s;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// 2006-01-02 15:04:05.123 +0000 UTC, the fraction without trailing zeros.
std::string timeText(TimePoint t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int frac = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    char f[8];
    std::snprintf(f, sizeof f, ".%03d", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  return out + " +0000 UTC";
}

// One record as a brace block at the given indent; members are (name,
// printed value) pairs of the members that are set.
std::string block(const std::vector<std::pair<std::string, std::string>>& members, size_t indent) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += std::string(indent + 2, ' ') + members[i].first + ": " + members[i].second;
    if (i + 1 < members.size()) out += ",\n";
  }
  return out + "\n" + std::string(indent, ' ') + "}";
}

}  // namespace

std::string Prettify(const DescribeStackEventsOutput& output) {
  std::vector<std::pair<std::string, std::string>> top;
  if (!output.NextToken.empty()) top.emplace_back("NextToken", quoted(output.NextToken));
  // Lists of more than three entries put each on its own line.
  size_t n = output.StackEvents.size();
  bool lines = n > 3;
  std::string list = lines ? "[\n" : "[";
  for (size_t i = 0; i < n; ++i) {
    const StackEvent& e = output.StackEvents[i];
    std::vector<std::pair<std::string, std::string>> m;
    auto text = [&m](const char* name, const std::string& v) {
      if (!v.empty()) m.emplace_back(name, quoted(v));
    };
    text("ClientRequestToken", e.ClientRequestToken);
    text("EventId", e.EventId);
    text("LogicalResourceId", e.LogicalResourceId);
    text("PhysicalResourceId", e.PhysicalResourceId);
    text("ResourceProperties", e.ResourceProperties);
    text("ResourceStatus", e.ResourceStatus);
    text("ResourceStatusReason", e.ResourceStatusReason);
    text("ResourceType", e.ResourceType);
    text("StackId", e.StackId);
    text("StackName", e.StackName);
    if (e.Timestamp) m.emplace_back("Timestamp", timeText(*e.Timestamp));
    if (lines) list += std::string(4, ' ');
    list += block(m, 4);
    if (i + 1 < n) list += lines ? ",\n" : ",";
  }
  list += lines ? "\n  ]" : "]";
  if (n) top.emplace_back("StackEvents", list);
  return block(top, 0);
}

std::string Prettify(const CreateChangeSetOutput& output) {
  return "{\n  Id: \"" + output.Id + "\",\n  StackId: \"" + output.StackId + "\"\n}";
}

CloudFormation::CloudFormation(const Session& session) : client_(session, CloudFormationService()) {}

platform::Result<DescribeStacksOutput> CloudFormation::DescribeStacks(const DescribeStacksInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "NextToken", input.NextToken);
  auto reply = QueryCall(client_, "DescribeStacks", version, p);
  if (!reply) return reply.error();
  DescribeStacksOutput out;
  for (pugi::xml_node m : reply->result.child("Stacks").children("member")) out.Stacks.push_back(stackOf(m));
  out.NextToken = ChildText(reply->result, "NextToken");
  return out;
}

platform::Result<DescribeStackEventsOutput> CloudFormation::DescribeStackEvents(const DescribeStackEventsInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "NextToken", input.NextToken);
  auto reply = QueryCall(client_, "DescribeStackEvents", version, p);
  if (!reply) return reply.error();
  DescribeStackEventsOutput out;
  for (pugi::xml_node m : reply->result.child("StackEvents").children("member")) {
    StackEvent& e = out.StackEvents.emplace_back();
    readTexts(m, stackEventTexts, e);
    e.Timestamp = timeOf(m, "Timestamp");
  }
  out.NextToken = ChildText(reply->result, "NextToken");
  return out;
}

platform::Result<DescribeStackResourcesOutput> CloudFormation::DescribeStackResources(
    const DescribeStackResourcesInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "LogicalResourceId", input.LogicalResourceId);
  addText(p, "PhysicalResourceId", input.PhysicalResourceId);
  auto reply = QueryCall(client_, "DescribeStackResources", version, p);
  if (!reply) return reply.error();
  DescribeStackResourcesOutput out;
  for (pugi::xml_node m : reply->result.child("StackResources").children("member")) {
    StackResource& r = out.StackResources.emplace_back();
    readTexts(m, stackResourceTexts, r);
    r.Timestamp = timeOf(m, "Timestamp");
  }
  return out;
}

platform::Result<CreateChangeSetOutput> CloudFormation::CreateChangeSet(const CreateChangeSetInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "ChangeSetName", input.ChangeSetName);
  addText(p, "ChangeSetType", input.ChangeSetType);
  addText(p, "TemplateURL", input.TemplateURL);
  addText(p, "TemplateBody", input.TemplateBody);
  addBool(p, "UsePreviousTemplate", input.UsePreviousTemplate);
  addParameters(p, input.Parameters);
  AddMemberList(p, "Capabilities", input.Capabilities);
  AddMemberList(p, "NotificationARNs", input.NotificationARNs);
  addTags(p, input.Tags);
  addText(p, "RoleARN", input.RoleARN);
  addText(p, "Description", input.Description);
  auto reply = QueryCall(client_, "CreateChangeSet", version, p);
  if (!reply) return reply.error();
  return CreateChangeSetOutput{ChildText(reply->result, "Id"), ChildText(reply->result, "StackId")};
}

platform::Result<DescribeChangeSetOutput> CloudFormation::DescribeChangeSet(const DescribeChangeSetInput& input) {
  QueryParams p;
  addText(p, "ChangeSetName", input.ChangeSetName);
  addText(p, "StackName", input.StackName);
  addText(p, "NextToken", input.NextToken);
  auto reply = QueryCall(client_, "DescribeChangeSet", version, p);
  if (!reply) return reply.error();
  pugi::xml_node r = reply->result;
  DescribeChangeSetOutput out;
  readTexts(r, changeSetTexts, out);
  out.Parameters = parametersOf(r.child("Parameters"));
  out.CreationTime = timeOf(r, "CreationTime");
  out.NotificationARNs = MemberTexts(r.child("NotificationARNs"));
  out.Capabilities = MemberTexts(r.child("Capabilities"));
  out.Tags = tagsOf(r.child("Tags"));
  for (pugi::xml_node m : r.child("Changes").children("member"))
    readTexts(m.child("ResourceChange"), resourceChangeTexts, out.Changes.emplace_back());
  return out;
}

platform::Status CloudFormation::ExecuteChangeSet(const ExecuteChangeSetInput& input) {
  QueryParams p;
  addText(p, "ChangeSetName", input.ChangeSetName);
  addText(p, "StackName", input.StackName);
  addText(p, "ClientRequestToken", input.ClientRequestToken);
  auto reply = QueryCall(client_, "ExecuteChangeSet", version, p);
  if (!reply) return reply.error();
  return {};
}

platform::Status CloudFormation::DeleteChangeSet(const DeleteChangeSetInput& input) {
  QueryParams p;
  addText(p, "ChangeSetName", input.ChangeSetName);
  addText(p, "StackName", input.StackName);
  auto reply = QueryCall(client_, "DeleteChangeSet", version, p);
  if (!reply) return reply.error();
  return {};
}

platform::Status CloudFormation::DeleteStack(const DeleteStackInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  AddMemberList(p, "RetainResources", input.RetainResources);
  addText(p, "RoleARN", input.RoleARN);
  addText(p, "ClientRequestToken", input.ClientRequestToken);
  auto reply = QueryCall(client_, "DeleteStack", version, p);
  if (!reply) return reply.error();
  return {};
}

platform::Result<StackIdOutput> CloudFormation::CreateStack(const CreateStackInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "TemplateURL", input.TemplateURL);
  addText(p, "TemplateBody", input.TemplateBody);
  addParameters(p, input.Parameters);
  addBool(p, "DisableRollback", input.DisableRollback);
  if (input.TimeoutInMinutes) p.emplace_back("TimeoutInMinutes", std::to_string(*input.TimeoutInMinutes));
  AddMemberList(p, "NotificationARNs", input.NotificationARNs);
  AddMemberList(p, "Capabilities", input.Capabilities);
  addText(p, "OnFailure", input.OnFailure);
  addTags(p, input.Tags);
  addText(p, "RoleARN", input.RoleARN);
  addBool(p, "EnableTerminationProtection", input.EnableTerminationProtection);
  auto reply = QueryCall(client_, "CreateStack", version, p);
  if (!reply) return reply.error();
  return StackIdOutput{ChildText(reply->result, "StackId")};
}

platform::Result<StackIdOutput> CloudFormation::UpdateStack(const UpdateStackInput& input) {
  QueryParams p;
  addText(p, "StackName", input.StackName);
  addText(p, "TemplateURL", input.TemplateURL);
  addText(p, "TemplateBody", input.TemplateBody);
  addBool(p, "UsePreviousTemplate", input.UsePreviousTemplate);
  addParameters(p, input.Parameters);
  AddMemberList(p, "Capabilities", input.Capabilities);
  AddMemberList(p, "NotificationARNs", input.NotificationARNs);
  if (input.Tags) {
    // An empty list is sent as the bare name, which clears the tags.
    if (input.Tags->empty()) p.emplace_back("Tags", "");
    addTags(p, *input.Tags);
  }
  addText(p, "RoleARN", input.RoleARN);
  auto reply = QueryCall(client_, "UpdateStack", version, p);
  if (!reply) return reply.error();
  return StackIdOutput{ChildText(reply->result, "StackId")};
}

}  // namespace aws
