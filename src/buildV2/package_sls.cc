// The Package stage of a Serverless Framework service: the function and
// layer packages that sls package wrote, under the keys the build stage
// gave them, then the template and the deployment information.
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "buildV2/build.h"
#include "buildV2/package.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/code_mirror.h"
#include "buildutils/sam_tool.h"
#include "buildutils/template_io.h"
#include "platform/read_file.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

std::string removeAll(std::string text, const std::string& part) {
  if (part.empty()) return text;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// The state sls package writes beside the template names the service as sls
// read it, shared parts written once and referred to elsewhere by
// {"$ref": "$[\"service\"][\"provider\"]..."}.
class SlsState {
 public:
  explicit SlsState(nlohmann::json state) : state_(std::move(state)) {}

  // The member of v (its reference followed), or null.
  const nlohmann::json& at(const nlohmann::json& v, const std::string& key) const {
    const nlohmann::json& resolved = follow(v);
    if (!resolved.is_object()) return none_;
    auto it = resolved.find(key);
    return it == resolved.end() ? none_ : follow(*it);
  }
  const nlohmann::json& root() const { return state_; }

 private:
  const nlohmann::json& follow(const nlohmann::json& v) const {
    const nlohmann::json* at = &v;
    // A reference to a reference is followed too, a few levels deep.
    for (int hops = 0; hops < 16 && at->is_object() && at->size() == 1 && at->contains("$ref"); ++hops) {
      const nlohmann::json& ref = (*at)["$ref"];
      if (!ref.is_string()) return none_;
      at = lookup(ref.get<std::string>());
      if (!at) return none_;
    }
    return *at;
  }
  // "$" followed by ["name"] and [index] steps.
  const nlohmann::json* lookup(const std::string& path) const {
    if (path.empty() || path[0] != '$') return nullptr;
    const nlohmann::json* at = &state_;
    for (size_t i = 1; i < path.size();) {
      if (path[i] != '[') return nullptr;
      if (i + 1 < path.size() && path[i + 1] == '"') {
        size_t end = path.find("\"]", i + 2);
        if (end == std::string::npos) return nullptr;
        nlohmann::json name = nlohmann::json::parse("\"" + path.substr(i + 2, end - i - 2) + "\"", nullptr, false);
        if (!name.is_string()) return nullptr;
        const std::string key = name.get<std::string>();
        const nlohmann::json& next = follow(*at);
        if (!next.is_object() || !next.contains(key)) return nullptr;
        at = &next[key];
        i = end + 2;
      } else {
        size_t end = path.find(']', i);
        if (end == std::string::npos) return nullptr;
        const nlohmann::json& next = follow(*at);
        std::string digits = path.substr(i + 1, end - i - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9 ||
            !next.is_array() || std::stoul(digits) >= next.size())
          return nullptr;
        at = &next[std::stoul(digits)];
        i = end + 1;
      }
    }
    return at;
  }

  nlohmann::json state_;
  const nlohmann::json none_;
};

// The archives the service names with package.artifact (on the service, a
// function or a layer) by their file names, under which sls uploads them:
// each where sls takes it from, relative to the service folder. What sls
// packed itself lies in the build directory; an artifact in S3 is not
// uploaded.
std::map<std::string, std::string> namedArtifacts(const StageInfo& info) {
  std::map<std::string, std::string> files;
  const std::string statePath = joinPath(buildDir, "serverless-state.json");
  std::error_code ec;
  if (!std::filesystem::exists(statePath, ec)) return files;
  auto body = platform::ReadRegularFile(statePath);
  if (!body) handlePackageError(body.error().message, "Failed to read '%s'", statePath);
  nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
  if (!parsed.is_object()) handlePackageError("not a JSON object", "Failed to read '%s'", statePath);
  SlsState state(std::move(parsed));
  const nlohmann::json& service = state.at(state.root(), "service");

  std::vector<std::string> named;
  auto add = [&](const nlohmann::json& owner) {
    const nlohmann::json& artifact = state.at(state.at(owner, "package"), "artifact");
    if (artifact.is_string() && !artifact.get<std::string>().empty()) named.push_back(artifact.get<std::string>());
  };
  // The service's own package settings stay in the configuration as read.
  for (const nlohmann::json* config : {&service, &state.at(service, "initialServerlessConfig")}) {
    add(*config);
    for (const char* group : {"functions", "layers"}) {
      const nlohmann::json& all = state.at(*config, group);
      if (all.is_object())
        for (const auto& [name, item] : all.items()) add(state.at(all, name));
    }
  }

  // sls packs into .serverless in its working directory, the mirror.
  std::filesystem::path own = std::filesystem::canonical(".", ec) / ".serverless";
  for (const std::string& artifact : named) {
    if (artifact.find("://") != std::string::npos) continue;
    std::string path = buildutils::UnmirroredPath(artifact);
    std::filesystem::path p(path);
    if (p.is_absolute() && p.parent_path() == own) continue;
    debug(info, platform::Sprintf("packageSLSStage: artifact %s", path));
    files.emplace(pathBase(path), path);
  }
  return files;
}

// The package of each code location by its S3 key: the key without the
// deployment prefix names the file in the build directory.
std::map<std::string, std::string> packagesByKey(const yaml::Document& doc, const std::string& prefix) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources) handlePackageError(resources.error().message, "Failed to find 'Resources' in template");
  std::map<std::string, std::string> packages;
  if (!*resources) return packages;
  for (const auto& [id, value] : **resources) {
    auto resource = yaml::GetMapMapping(*resources, id);
    if (!resource)
      handlePackageError(resource.error().message, "Failed to get resource '%s': %s\n", id, resource.error().message);
    std::string location = slsCodeProperty(yaml::GetMapString(*resource, "Type"));
    if (location.empty()) continue;
    auto properties = yaml::GetMapMapping(*resource, "Properties");
    if (!properties)
      handlePackageError(properties.error().message, "Failed to get '%s' Properties: %s\n", id,
                         properties.error().message);
    auto code = yaml::GetMapMapping(*properties, location);
    if (!code)
      handlePackageError(code.error().message, "Failed to get '%s' Properties.%s: %s\n", id, location,
                         code.error().message);
    auto key = yaml::GetMapString(*code, "S3Key");
    std::string s3Key = key ? *key : "";
    packages.emplace(s3Key, removeAll(s3Key, prefix));
  }
  return packages;
}

}  // namespace

void packageSLSStage(const StageInfo& info) {
  const std::string tmpl = slsTemplate;
  debug(info, platform::Sprintf("packageSLSStage: template path = %s\n", tmpl));
  auto doc = buildutils::LoadTemplate(tmpl);
  if (!doc) handlePackageError(doc.error().message, "Failed to load template '%s'", tmpl);

  const std::string prefix = deploymentPrefix(info);
  std::map<std::string, std::string> packages = packagesByKey(*doc, prefix);
  const std::map<std::string, std::string> artifacts = namedArtifacts(info);

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::S3 s3(*session);
  for (const auto& [key, name] : packages) {
    auto named = artifacts.find(name);
    std::string file = named != artifacts.end() ? named->second : joinPath(buildDir, name);
    debug(info, platform::Sprintf("Uploading %s to Bucket: '%s' with key '%s'", name, info.S3BucketName, key));
    platform::Result<std::string> body = platform::ReadRegularFile(file);
    if (!body)
      handlePackageError(body.error().message, "Failed to open archive for upload '%s': %s", file,
                         body.error().message);
    platform::Status put = ::buildutils::putEncrypted(s3, info.S3BucketName, key, std::move(*body));
    if (!put.ok())
      handlePackageError(put.error().message, "Failed to upload deployment package '%s': %s", file,
                         put.error().message);
    debug(info, " --> Done");
  }

  uploadTemplate(tmpl, info.S3BucketName, prefix, s3, info);
  uploadDeploymentInfo(tmpl, info.S3BucketName, prefix, s3);
}

}  // namespace buildV2
