#include "template_references.h"

#include <algorithm>
#include <regex>
#include <set>

#include <pugixml.hpp>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "cli_runner.h"
#include "yaml/template.h"

namespace testsupport {

namespace {

const std::set<std::string> pseudoParameters = {
    "AWS::AccountId", "AWS::NotificationARNs", "AWS::NoValue",  "AWS::Partition",
    "AWS::Region",    "AWS::StackId",          "AWS::StackName", "AWS::URLSuffix"};

struct Walk {
  std::set<std::string> defined;
  bool serverless = false;
  std::vector<std::string> undefined;

  bool isDefined(const std::string& name) const {
    if (defined.count(name) || pseudoParameters.count(name)) return true;
    if (!serverless) return false;
    // What the transform makes: MyFn.Version, MyApi.Stage, MyFnRole, the
    // implicit APIs.
    if (size_t dot = name.find('.'); dot != std::string::npos && defined.count(name.substr(0, dot))) return true;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "Role") == 0 &&
        defined.count(name.substr(0, name.size() - 4)))
      return true;
    return name == "ServerlessRestApi" || name == "ServerlessHttpApi";
  }
  void use(const std::string& name, const std::set<std::string>& local = {}) {
    if (local.count(name) || isDefined(name)) return;
    if (std::find(undefined.begin(), undefined.end(), name) == undefined.end()) undefined.push_back(name);
  }
  // The names of ${Name} and ${Name.Attribute}; ${!Literal} is text.
  void subNames(const std::string& text, const std::set<std::string>& local) {
    size_t at = 0;
    while ((at = text.find("${", at)) != std::string::npos) {
      size_t end = text.find('}', at);
      if (end == std::string::npos) return;
      std::string name = text.substr(at + 2, end - at - 2);
      at = end + 1;
      if (name.empty() || name[0] == '!') continue;
      size_t dot = name.find('.');
      use(dot == std::string::npos ? name : name.substr(0, dot), local);
    }
  }
  void visit(const yaml::Document& v) {
    if (v.IsList()) {
      for (const auto& item : v.AsList()) visit(item);
      return;
    }
    if (!v.IsMap()) return;
    const yaml::Map& m = v.AsMap();
    if (m.size() == 1) {
      const auto& [key, arg] = *m.begin();
      if (key == "Ref" && arg.IsString()) return use(std::string(arg.AsString()));
      if (key == "Fn::GetAtt") {
        if (arg.IsString()) use(std::string(arg.AsString().substr(0, arg.AsString().find('.'))));
        if (arg.IsList() && !arg.AsList().empty() && arg.AsList()[0].IsString())
          use(std::string(arg.AsList()[0].AsString()));
        return visit(arg);
      }
      if (key == "Fn::Sub") {
        if (arg.IsString()) return subNames(std::string(arg.AsString()), {});
        if (arg.IsList() && !arg.AsList().empty() && arg.AsList()[0].IsString()) {
          std::set<std::string> local;
          if (arg.AsList().size() > 1 && arg.AsList()[1].IsMap())
            for (const auto& [name, value] : arg.AsList()[1].AsMap()) local.insert(name.str());
          subNames(std::string(arg.AsList()[0].AsString()), local);
          for (size_t i = 1; i < arg.AsList().size(); ++i) visit(arg.AsList()[i]);
          return;
        }
      }
    }
    for (const auto& [key, value] : m) visit(value);
  }
};

void defineKeys(const yaml::Map& top, const char* section, std::set<std::string>& out) {
  auto it = top.find(section);
  if (it == top.end() || !it->second.IsMap()) return;
  for (const auto& [name, value] : it->second.AsMap()) out.insert(name.str());
}

bool hasServerlessTransform(const yaml::Document& transform) {
  if (transform.IsString()) return transform.AsString().rfind("AWS::Serverless", 0) == 0;
  if (transform.IsList())
    for (const auto& t : transform.AsList())
      if (hasServerlessTransform(t)) return true;
  return false;
}

// The child text of each node named name under the XML reply's root.
std::vector<std::string> listed(const std::string& xml, const char* list, const char* item, const char* field) {
  pugi::xml_document doc;
  doc.load_string(xml.c_str());
  std::vector<std::string> out;
  pugi::xml_node root = doc.first_child();
  pugi::xml_node parent = list ? root.child(list) : root;
  for (pugi::xml_node n : parent.children(item)) out.push_back(n.child_value(field));
  return out;
}

}  // namespace

std::vector<std::string> UndefinedReferences(const yaml::Document& tmpl) {
  Walk walk;
  if (!tmpl.IsMap()) return {};
  const yaml::Map& top = tmpl.AsMap();
  defineKeys(top, "Parameters", walk.defined);
  defineKeys(top, "Resources", walk.defined);
  if (auto t = top.find("Transform"); t != top.end()) walk.serverless = hasServerlessTransform(t->second);
  walk.visit(tmpl);
  return walk.undefined;
}

std::vector<std::string> UploadedTemplateFaults(const aws::Session& session) {
  std::vector<std::string> faults;
  aws::ServiceClient client(session, aws::S3Service());
  auto buckets = aws::RestXmlCall(client, "", aws::RestRequest{});
  if (!buckets.ok()) return {"ListBuckets: " + buckets.error().message};
  for (const std::string& bucket : listed(buckets->body, "Buckets", "Bucket", "Name")) {
    aws::RestRequest list;
    list.query = {{"list-type", "2"}};
    auto objects = aws::RestXmlCall(client, bucket, list);
    if (!objects.ok()) {
      faults.push_back(bucket + ": " + objects.error().message);
      continue;
    }
    for (const std::string& key : listed(objects->body, nullptr, "Contents", "Key")) {
      if (key.size() < 9 || key.compare(key.size() - 9, 9, ".template") != 0) continue;
      std::string at = bucket + "/" + key;
      auto body = aws::S3(session).GetObject({bucket, key});
      if (!body.ok()) {
        faults.push_back(at + ": " + body.error().message);
        continue;
      }
      TempDir dir;
      auto doc = yaml::LoadTemplate(dir.Write("t.yaml", std::string(body->Body)));
      if (!doc.ok()) {
        faults.push_back(at + ": " + doc.error().message);
        continue;
      }
      for (const std::string& name : UndefinedReferences(*doc)) faults.push_back(at + ": " + name);
      // What cdk bootstrap made in an account is nothing a local deployment
      // may rely on.
      static const std::regex bootstrapBucket("cdk-[a-z0-9]+-assets-");
      if (std::regex_search(std::string(body->Body), bootstrapBucket))
        faults.push_back(at + ": names the CDK bootstrap bucket");
    }
  }
  return faults;
}

}  // namespace testsupport
