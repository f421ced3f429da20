#include "buildV2/cdk_assets.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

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

struct Rewrite {
  // Object key to its new key, and the bucket names: in Fn::Sub texts the
  // manifest's own form (${AWS::AccountId} and all), elsewhere resolved.
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> subBuckets, plainBuckets;
  std::string bucket;

  void apply(std::string& s, bool sub) const {
    for (const auto& [from, to] : keys) replaceText(s, from, to);
    for (const auto& b : plainBuckets) replaceText(s, b, bucket);
    if (sub)
      for (const auto& b : subBuckets) replaceText(s, b, bucket);
  }

  void visit(yaml::Document& v) const {
    if (v.IsString()) return apply(v.AsString(), false);
    if (v.IsList()) {
      for (auto& item : v.AsList()) visit(item);
      return;
    }
    if (!v.IsMap()) return;
    yaml::Map& m = v.AsMap();
    if (m.size() == 1 && m.begin()->first == "Fn::Sub") {
      yaml::Document& arg = m.begin()->second;
      if (arg.IsString()) {
        apply(arg.AsString(), true);
        // A text with nothing left to substitute is the text itself.
        if (arg.AsString().find("${") == std::string::npos) v = yaml::Document(std::string(arg.AsString()));
        return;
      }
      if (arg.IsList() && !arg.AsList().empty()) {
        yaml::List& parts = arg.AsList();
        if (parts[0].IsString()) apply(parts[0].AsString(), true);
        for (size_t i = 1; i < parts.size(); ++i) visit(parts[i]);
        return;
      }
    }
    for (auto& [key, value] : m) visit(value);
  }
};

}  // namespace

platform::Result<CdkAssets> loadCdkAssets(const std::string& assemblyDir, const std::string& stack) {
  const std::string path = joinPath(assemblyDir, stack + ".assets.json");
  CdkAssets assets;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return assets;
  auto body = platform::ReadRegularFile(path);
  if (!body) return body.error();
  nlohmann::json manifest = nlohmann::json::parse(*body, nullptr, false);
  if (!manifest.is_object()) return platform::Error{platform::Sprintf("%s is not a JSON object", path), ""};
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
  for (const auto& a : assets.files) {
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
  if (!tmpl.IsMap()) return;
  for (auto& [section, value] : tmpl.AsMap()) {
    if (section == "Metadata") continue;
    if (section != "Resources" || !value.IsMap()) {
      r.visit(value);
      continue;
    }
    for (auto& [id, resource] : value.AsMap()) {
      if (!resource.IsMap()) continue;
      for (auto& [key, part] : resource.AsMap())
        if (key != "Metadata") r.visit(part);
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
