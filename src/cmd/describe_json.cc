// The JSON document of a SAM stack with nested stacks: the root reply in
// which every nested stack's entry becomes that stack's own contents reply,
// level by level.
#include <string>
#include <utility>
#include <vector>

#include "cmd/describe.h"
#include "fatal/fatal.h"

namespace cmd {

namespace {

using corbelixApi::Json;

// The document being assembled, and the root reply as it came, whose
// nested entries list what each level holds.
struct SamNestedJson {
  Json contents;
  const Json listed;
};

// The member names of one level's "nested" object: nested, then for each
// segment of the resource path the segment and nested again.
std::vector<std::string> levelPath(const std::string& resourcePath) {
  std::vector<std::string> names{"nested"};
  size_t start = 0;
  while (start <= resourcePath.size()) {
    size_t slash = resourcePath.find('/', start);
    if (slash == std::string::npos) slash = resourcePath.size();
    if (slash > start) {
      names.push_back(resourcePath.substr(start, slash - start));
      names.emplace_back("nested");
    }
    start = slash + 1;
  }
  return names;
}

std::string pathText(const std::vector<std::string>& names) {
  std::string text = "$";
  for (const std::string& n : names) text += "." + n;
  return text;
}

// The value at the member names, or nullptr with the reason.
template <typename J>
J* lookup(J& doc, const std::vector<std::string>& names, std::string& error) {
  J* at = &doc;
  for (const std::string& name : names) {
    if (!at->is_object()) {
      error = "object is not map";
      return nullptr;
    }
    auto it = at->find(name);
    if (it == at->end()) {
      error = "key error: " + name + " not found in object";
      return nullptr;
    }
    at = &*it;
  }
  return at;
}

// Puts the nested stacks of the level at resourcePath into the document,
// and theirs below them.
void gatherLevel(SamNestedJson& doc, corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsGetParams,
                 const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                 const std::string& resourcePath) {
  std::vector<std::string> level = levelPath(resourcePath);
  std::string error;
  const Json* listed = lookup(doc.listed, level, error);
  if (!listed || !listed->is_object()) return;
  Json* target = lookup(doc.contents, level, error);
  if (!target || !target->is_object()) return;

  std::vector<std::string> ids;
  for (auto it = listed->begin(); it != listed->end(); ++it) ids.push_back(it.key());
  for (const std::string& id : ids) {
    if (!contents.Sam) continue;
    auto deployed = contents.Sam->Resources.find(id);
    if (deployed == contents.Sam->Resources.end()) continue;

    std::vector<std::string> stackPath = level;
    stackPath.push_back(id);
    stackPath.emplace_back("stack");
    const Json* stack = lookup(doc.listed, stackPath, error);
    if (!stack) fatal::Fail("Unable to get %s: %s\n", pathText(stackPath), error);

    contentsGetParams.NestedArn = deployed->second.PhysicalId.S;
    auto [nested, text] = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(contentsGetParams);
    platform::Result<Json> reply = corbelixApi::codec::parse(text);
    if (!reply) fatal::Fail("Unable to decode environment JSON: %s\n", reply.error().message);
    if (!reply->is_object())
      fatal::Fail("Unable to decode environment JSON: %s\n",
                  "the reply is " + std::string(reply->type_name()) + ", not an object");
    Json entry = std::move(reply).value();
    entry["nested"] = Json::object();
    entry["stack"] = *stack;

    Json* here = lookup(doc.contents, level, error);
    if (!here || !here->is_object()) return;
    (*here)[id] = entry;
    std::string childPath = resourcePath == "/" ? "/" + id : resourcePath + "/" + id;
    gatherLevel(doc, contentsGetParams, nested, childPath);
  }
}

}  // namespace

Json gatherSamNestedJson(corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsGetParams,
                         const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                         const Json& rootReply) {
  SamNestedJson doc{rootReply, rootReply};
  gatherLevel(doc, contentsGetParams, contents, "/");
  return std::move(doc.contents);
}

}  // namespace cmd
