#include "buildV2/cdk_assets.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "yaml/paths.h"

namespace buildV2 {

namespace {

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

void addOnce(std::vector<std::string>& v, std::string s) {
  if (!s.empty() && std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

void replaceText(std::string& s, const std::string& from, const std::string& to) {
  if (from == to) return;
  replaceAll(s, from, to);
}

platform::Result<nlohmann::json> readJson(const std::string& path) {
  auto body = platform::ReadRegularFile(path);
  if (!body) return body.error();
  nlohmann::json j = nlohmann::json::parse(*body, nullptr, false);
  if (!j.is_object()) return platform::Error{platform::Sprintf("%s is not a JSON object", path), ""};
  return j;
}

const nlohmann::json& member(const nlohmann::json& j, const char* key) {
  static const nlohmann::json none;
  auto it = j.find(key);
  return it != j.end() ? *it : none;
}

// Looks for the stack among the artifacts of the assembly at dir, then in
// the assemblies nested in it (a stage's, a stage's inside a stage's), each
// directory once.
platform::Result<bool> findIn(const std::string& dir, const std::string& name, std::set<std::string>& seen,
                              CdkStack& found) {
  if (!seen.insert(dir).second) return false;
  auto manifest = readJson(joinPath(dir, "manifest.json"));
  if (!manifest) return manifest.error();
  const nlohmann::json& artifacts = member(*manifest, "artifacts");
  if (!artifacts.is_object()) return false;
  for (const auto& [id, artifact] : artifacts.items()) {
    if (!artifact.is_object() || text(artifact, "type") != "aws:cloudformation:stack") continue;
    std::string display = text(artifact, "displayName");
    if ((display.empty() ? id : display) != name) continue;
    const nlohmann::json& properties = member(artifact, "properties");
    std::string templateFile = properties.is_object() ? text(properties, "templateFile") : "";
    if (templateFile.empty())
      return platform::Error{platform::Sprintf("the cloud assembly names no template for the stack '%s'", name), ""};
    found.name = name;
    found.assemblyDir = dir;
    found.templateFile = joinPath(dir, templateFile);
    const nlohmann::json& dependencies = member(artifact, "dependencies");
    if (dependencies.is_array())
      for (const auto& dependency : dependencies) {
        if (!dependency.is_string()) continue;
        const nlohmann::json& other = member(artifacts, dependency.get<std::string>().c_str());
        if (!other.is_object() || text(other, "type") != "cdk:asset-manifest") continue;
        const nlohmann::json& p = member(other, "properties");
        std::string file = p.is_object() ? text(p, "file") : "";
        if (!file.empty()) found.assetManifest = joinPath(dir, file);
      }
    std::string metadataFile = text(artifact, "additionalMetadataFile");
    if (!metadataFile.empty()) found.metadataFile = joinPath(dir, metadataFile);
    if (const nlohmann::json& metadata = member(artifact, "metadata"); metadata.is_object())
      found.metadata = metadata.dump();
    return true;
  }
  for (const auto& [id, artifact] : artifacts.items()) {
    if (!artifact.is_object() || text(artifact, "type") != "cdk:cloud-assembly") continue;
    const nlohmann::json& properties = member(artifact, "properties");
    std::string nested = properties.is_object() ? text(properties, "directoryName") : "";
    if (nested.empty()) continue;
    auto in = findIn(joinPath(dir, nested), name, seen, found);
    if (!in || *in) return in;
  }
  return false;
}

// The assets the legacy synthesizer records in the stack's metadata: under
// each construct path, entries of type aws:cdk:asset.
void addLegacyAssets(const nlohmann::json& metadata, CdkAssets& assets) {
  if (!metadata.is_object()) return;
  std::set<std::string> ids;
  for (const auto& [path, entries] : metadata.items()) {
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      if (!entry.is_object() || text(entry, "type") != "aws:cdk:asset") continue;
      const nlohmann::json& data = member(entry, "data");
      if (!data.is_object() || !ids.insert(text(data, "id")).second) continue;
      CdkFileAsset a;
      a.id = text(data, "id");
      a.displayName = path;
      a.packaging = text(data, "packaging");
      if (a.packaging == "container-image") {
        assets.images.push_back(path);
        continue;
      }
      a.sourcePath = text(data, "path");
      addOnce(a.objectKeys, a.sourcePath);
      a.bucketParameter = text(data, "s3BucketParameter");
      a.keyParameter = text(data, "s3KeyParameter");
      a.hashParameter = text(data, "artifactHashParameter");
      a.sourceHash = text(data, "sourceHash");
      assets.files.push_back(std::move(a));
    }
  }
}

// A value made only of texts and numbers: what Fn::Select, Fn::Split and
// Fn::Join of it give.
std::optional<yaml::Document> fold(const yaml::Map& m) {
  if (m.size() != 1) return std::nullopt;
  const auto& [fn, arg] = *m.begin();
  if (!arg.IsList() || arg.AsList().size() != 2) return std::nullopt;
  const yaml::Document& first = arg.AsList()[0];
  const yaml::Document& second = arg.AsList()[1];
  if (fn == "Fn::Split" && first.IsString() && second.IsString()) {
    const std::string_view delimiter = first.AsString();
    const std::string_view whole = second.AsString();
    if (delimiter.empty()) return std::nullopt;
    yaml::List parts;
    size_t from = 0;
    for (size_t at = whole.find(delimiter); at != std::string::npos; at = whole.find(delimiter, from)) {
      parts.emplace_back(whole.substr(from, at - from));
      from = at + delimiter.size();
    }
    parts.emplace_back(whole.substr(from));
    return yaml::Document(std::move(parts));
  }
  if (fn == "Fn::Select" && second.IsList()) {
    std::optional<size_t> index;
    if (first.IsInt() && first.AsInt() >= 0) index = static_cast<size_t>(first.AsInt());
    if (first.IsString() && !first.AsString().empty() &&
        first.AsString().find_first_not_of("0123456789") == std::string::npos && first.AsString().size() < 10)
      index = std::stoul(std::string(first.AsString()));
    if (!index || *index >= second.AsList().size() || !second.AsList()[*index].IsString()) return std::nullopt;
    return yaml::Document(std::string(second.AsList()[*index].AsString()));
  }
  if (fn == "Fn::Join" && first.IsString() && second.IsList()) {
    std::string joined;
    for (size_t i = 0; i < second.AsList().size(); ++i) {
      if (!second.AsList()[i].IsString()) return std::nullopt;
      if (i) joined += first.AsString();
      joined += second.AsList()[i].AsString();
    }
    return yaml::Document(std::move(joined));
  }
  return std::nullopt;
}

// The legacy synthesizer's asset parameters by name, with their values;
// where a reference was replaced, what was made of it is folded.
struct LegacyValues {
  std::map<std::string, std::string> values;

  bool visit(yaml::Document& v) const {
    if (v.IsList()) {
      bool changed = false;
      for (auto& item : v.AsList()) changed = visit(item) || changed;
      return changed;
    }
    if (!v.IsMap()) return false;
    yaml::Map& m = v.AsMap();
    if (m.size() == 1 && m.begin()->first == "Ref" && m.begin()->second.IsString()) {
      auto it = values.find(std::string(m.begin()->second.AsString()));
      if (it == values.end()) return false;
      v = yaml::Document(std::string(it->second));
      return true;
    }
    bool changed = false;
    for (auto& [key, value] : m) changed = visit(value) || changed;
    if (!changed) return false;
    if (auto folded = fold(m)) v = std::move(*folded);
    return true;
  }
};

struct Rewrite {
  // Object key to its new key, and the bucket names: in Fn::Sub texts the
  // manifest's own form (${AWS::AccountId} and all), elsewhere resolved.
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> subBuckets, plainBuckets;
  std::string bucket;

  // A text value with the names replaced; it stays as it is when none is
  // in it.
  void apply(yaml::Document& v, bool sub) const {
    std::string s(v.AsString());
    for (const auto& [from, to] : keys) replaceText(s, from, to);
    for (const auto& b : plainBuckets) replaceText(s, b, bucket);
    if (sub)
      for (const auto& b : subBuckets) replaceText(s, b, bucket);
    if (s != v.AsString()) v = yaml::Document(std::move(s));
  }

  void visit(yaml::Document& v) const {
    if (v.IsString()) return apply(v, false);
    if (v.IsList()) {
      for (auto& item : v.AsList()) visit(item);
      return;
    }
    if (!v.IsMap()) return;
    yaml::Map& m = v.AsMap();
    if (m.size() == 1 && m.begin()->first == "Fn::Sub") {
      yaml::Document& arg = m.begin()->second;
      if (arg.IsString()) {
        apply(arg, true);
        // A text with nothing left to substitute is the text itself.
        if (arg.AsString().find("${") == std::string::npos) v = yaml::Document(std::string(arg.AsString()));
        return;
      }
      if (arg.IsList() && !arg.AsList().empty()) {
        yaml::List& parts = arg.AsList();
        if (parts[0].IsString()) apply(parts[0], true);
        for (size_t i = 1; i < parts.size(); ++i) visit(parts[i]);
        return;
      }
    }
    for (auto& [key, value] : m) visit(value);
  }
};

}  // namespace

platform::Result<CdkStack> findCdkStack(const std::string& dir, const std::string& name) {
  CdkStack stack;
  std::set<std::string> seen;
  auto found = findIn(dir, name, seen, stack);
  if (!found) return found.error();
  if (!*found) return platform::Error{platform::Sprintf("the cloud assembly in %s has no stack '%s'", dir, name), ""};
  return stack;
}

CdkStack builtCdkStack(const std::string& name, const std::string& stage) {
  auto stack = findCdkStack(std::string(buildDir), name);
  if (!stack)
    buildError(platform::Sprintf("Failed to find the CDK stack '%s' in the cloud assembly", name), stage,
               stack.error().message, "");
  return *stack;
}

platform::Result<CdkAssets> loadCdkAssets(const CdkStack& stack) {
  CdkAssets assets;
  if (!stack.metadataFile.empty()) {
    auto metadata = readJson(stack.metadataFile);
    if (!metadata) return metadata.error();
    addLegacyAssets(*metadata, assets);
  }
  if (!stack.metadata.empty()) addLegacyAssets(nlohmann::json::parse(stack.metadata, nullptr, false), assets);
  if (stack.assetManifest.empty()) return assets;
  auto read = readJson(stack.assetManifest);
  if (!read) return read.error();
  const nlohmann::json& manifest = *read;
  if (auto files = manifest.find("files"); files != manifest.end() && files->is_object()) {
    for (const auto& [id, entry] : files->items()) {
      if (!entry.is_object()) continue;
      CdkFileAsset a;
      a.id = id;
      a.displayName = text(entry, "displayName");
      if (a.displayName.empty()) a.displayName = id;
      if (auto source = entry.find("source"); source != entry.end() && source->is_object()) {
        a.sourcePath = text(*source, "path");
        a.packaging = text(*source, "packaging");
      }
      if (auto dests = entry.find("destinations"); dests != entry.end() && dests->is_object())
        for (const auto& [name, dest] : dests->items()) {
          if (!dest.is_object()) continue;
          addOnce(a.bucketNames, text(dest, "bucketName"));
          addOnce(a.objectKeys, text(dest, "objectKey"));
        }
      assets.files.push_back(std::move(a));
    }
  }
  if (auto images = manifest.find("dockerImages"); images != manifest.end() && images->is_object())
    for (const auto& [id, entry] : images->items()) {
      std::string name = entry.is_object() ? text(entry, "displayName") : "";
      assets.images.push_back(name.empty() ? id : name);
    }
  return assets;
}

void repointCdkAssets(const yaml::Document& tmpl, const CdkAssets& assets, const std::string& prefix,
                      const StageInfo& info) {
  Rewrite r;
  r.bucket = info.S3BucketName;
  LegacyValues legacy;
  for (const auto& a : assets.files) {
    if (!a.keyParameter.empty()) {
      legacy.values[a.bucketParameter] = info.S3BucketName;
      legacy.values[a.keyParameter] = prefix + "||" + a.sourcePath;
      legacy.values[a.hashParameter] = a.sourceHash;
      continue;
    }
    for (const auto& key : a.objectKeys) r.keys.emplace_back(key, prefix + key);
    for (const auto& b : a.bucketNames) {
      addOnce(r.subBuckets, b);
      std::string resolved = b;
      replaceAll(resolved, "${AWS::AccountId}", info.AwsAccountID);
      replaceAll(resolved, "${AWS::Region}", info.Region);
      if (resolved.find("${") == std::string::npos) addOnce(r.plainBuckets, resolved);
    }
  }
  // Longer keys first, so that no key is rewritten inside a longer one.
  std::sort(r.keys.begin(), r.keys.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  legacy.values.erase("");
  if (!tmpl.IsMap()) return;
  auto visit = [&](yaml::Document& part) {
    r.visit(part);
    legacy.visit(part);
  };
  for (auto& [section, value] : tmpl.AsMap()) {
    if (section == "Metadata") continue;
    if (section != "Resources" || !value.IsMap()) {
      visit(value);
      continue;
    }
    for (auto& [id, resource] : value.AsMap()) {
      if (!resource.IsMap()) continue;
      for (auto& [key, part] : resource.AsMap())
        if (key != "Metadata") visit(part);
    }
  }
}

std::string cdkNestedTemplate(const yaml::Document& resource) {
  auto type = yaml::GetMapString(resource, "Type");
  if (!type || *type != "AWS::CloudFormation::Stack") return "";
  auto metadata = yaml::GetMapMapping(resource, "Metadata");
  if (!metadata || !*metadata) return "";
  auto property = yaml::GetMapString(*metadata, "aws:asset:property");
  auto path = yaml::GetMapString(*metadata, "aws:asset:path");
  if (!property || *property != "TemplateURL" || !path) return "";
  return *path;
}

}  // namespace buildV2
