#include "corbelixApi/contents_nested.h"

#include <filesystem>
#include <vector>

#include "platform/format.h"

namespace corbelixApi {

namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> out;
  for (;;) {
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::string cleaned(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

platform::Error failure(const char* code, std::string message) { return platform::Error{std::move(message), code}; }

}  // namespace

platform::Result<StacksEnvironmentsDeploymentsContentsGetResult> FetchNestedStack(
    StacksEnvironmentsDeploymentsContentsGetParams& params,
    const SamStacksEnvironmentsDeploymentsContentsGetResult& sam, const std::string& logicalId) {
  auto node = sam.Resources.find(logicalId);
  if (node == sam.Resources.end() || node->second.PhysicalId.S.empty())
    return failure(kNoNestedResourceNode, platform::Sprintf("No resource node found for %q", logicalId));
  params.NestedArn = node->second.PhysicalId.S;
  params.NestedResourcePath = logicalId;
  return StacksEnvironmentsDeploymentsContentsGet(params).first;
}

platform::Result<NestedStackWalk> WalkNestedStacks(StacksEnvironmentsDeploymentsContentsGetParams params,
                                                   StacksEnvironmentsDeploymentsContentsGetResult contents,
                                                   std::string_view resourcePath, NestedTemplates templates) {
  std::vector<std::string> elements = split(resourcePath);
  std::string collected;
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    const std::string& term = elements[i];
    if (!contents.Sam) return failure(kNoSuchNestedStack, platform::Sprintf("No such nested stack: %q", term));
    auto resource = contents.Sam->Stack.Resources.find(term);
    if (resource == contents.Sam->Stack.Resources.end())
      return failure(kNoSuchNestedStack, platform::Sprintf("No such nested stack: %q", term));
    const CloudFormationResource& r = resource->second;
    if (!IsNestedStackType(r.Type))
      return failure(kNotNestedApplication, platform::Sprintf("The stack resource %q is not a nested application", term));
    if (templates == NestedTemplates::Located) {
      std::string location = r.Type == "AWS::Serverless::Application" ? r.Properties.Location.TemplatePath
                                                                      : r.Properties.TemplateURL.S;
      if (location.empty())
        return failure(kNoNestedLocation, platform::Sprintf("No Properties.Location for nested application '%s'", term));
      // A nested template's locations are relative to its own directory.
      if (!collected.empty()) {
        size_t slash = collected.rfind('/');
        location = (slash == std::string::npos ? std::string(".") : collected.substr(0, slash)) + "/" + location;
      }
      collected = location;
    }
    auto nested = FetchNestedStack(params, *contents.Sam, term);
    if (!nested) return nested.error();
    contents = std::move(*nested);
  }
  NestedStackWalk walk;
  walk.contents = std::move(contents);
  if (!collected.empty()) walk.templatePath = cleaned(collected);
  return walk;
}

}  // namespace corbelixApi
