// The nested-stack walk over local template files.
#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/format.h"
#include "platform/path.h"
#include "yaml/internal.h"
#include "yaml/nested.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace yaml {

std::string cleanPath(std::string_view path) { return platform::CleanPath(path); }

namespace {

// Shared by every level of one walk. The visitor is held by reference, so it has to outlive the
// walk.
struct walkState {
  bool topFirst;
  const NestedStackVisitor& f;
  // The templates being walked, top first: cleaned path and file identity.
  struct ancestor {
    std::string path;
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::vector<ancestor> chain;
};

// stat follows symbolic links, so two names of one file get the same identity. When it fails,
// known stays false and only the cleaned path is left to compare.
walkState::ancestor identify(const std::string& path) {
  walkState::ancestor a;
  a.path = cleanPath(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    a.known = true;
    a.dev = st.st_dev;
    a.ino = st.st_ino;
  }
  return a;
}

// An inode number is unique only within its device, so both have to match. If either file could
// not be examined, the cleaned paths decide.
bool sameTemplate(const walkState::ancestor& a, const walkState::ancestor& b) {
  if (a.known && b.known) return a.dev == b.dev && a.ino == b.ino;
  return a.path == b.path;
}

// Gives the directory that nested locations are relative to: "app/t.yaml" gives "app", "/t.yaml"
// gives "/", and a bare "t.yaml" gives ".".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleanPath(std::string_view(path).substr(0, slash));
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool remote(std::string_view location) {
  return hasPrefix(location, "https://") || hasPrefix(location, "http://") || hasPrefix(location, "s3://");
}

// The local template a nested-stack resource names, or nullopt.
std::optional<std::string> localLocation(const std::string& type, const Map& properties) {
  if (type == "AWS::Serverless::Application") {
    auto it = properties.find("Location");
    if (it == properties.end() || !it->second.IsString()) return std::nullopt;
    std::string location(it->second.AsString());
    // Backslashes are turned before the remote test and the join, so "api\t.yaml" becomes
    // "api/t.yaml". The TemplateURL branch below keeps its text as written.
    std::replace(location.begin(), location.end(), '\\', '/');
    // An application published elsewhere is no local file.
    if (remote(location)) return std::nullopt;
    return location;
  }
  if (type == "AWS::CloudFormation::Stack") {
    auto it = properties.find("TemplateURL");
    // A value that is not text, such as an intrinsic function, names no file; the resource is then
    // passed over, not reported as an error.
    if (it == properties.end() || !it->second.IsString() || remote(it->second.AsString())) return std::nullopt;
    return std::string(it->second.AsString());
  }
  return std::nullopt;
}

// Handles one template and recurses into each local child, depth first. The first error from
// loading, reading a resource or the visitor is returned through all levels at once, so no further
// template is visited.
platform::Status walk(walkState& s, const std::string& templatePath, const std::string& resourcePrefix) {
  if (s.topFirst) {
    if (auto st = s.f(resourcePrefix, templatePath); !st.ok()) return st;
  }
  auto doc = LoadTemplate(templatePath);
  if (!doc) return platform::Status::Fail(platform::Sprintf("Error loading template: %v", doc.error().message));
  auto resources = GetMapMapping(*doc, "Resources");
  if (!resources)
    return platform::Status::Fail(
        platform::Sprintf("Failed to find resources in template: %v", resources.error().message));

  // The chain holds ancestors only, so two siblings may use the same template without being taken
  // for a loop. The identity is taken after the top-first visitor has run, since a visitor that
  // replaces the file by a rename changes its inode.
  s.chain.push_back(identify(templatePath));
  std::string parentDir = directoryOf(templatePath);
  // A template without resources has no children, but the visitor still runs for it.
  if (*resources) {
    for (const auto& [logicalID, value] : **resources) {
      // A loop of the language extensions, which holds no template of ours.
      if (logicalID.rfind("Fn::ForEach::", 0) == 0) continue;
      auto resource = GetMapMapping(*resources, logicalID);
      if (!resource)
        return platform::Status::Fail(
            platform::Sprintf("Failed to get resource '%s': %v", logicalID, resource.error().message));
      // A resource whose value is null comes back as the absent map, its type reads as "", and the
      // test below skips it.
      auto type = GetMapString(*resource, "Type");
      if (!type)
        return platform::Status::Fail(
            platform::Sprintf("Failed to get Type for '%s': %v", logicalID, type.error().message));
      if (*type != "AWS::Serverless::Application" && *type != "AWS::CloudFormation::Stack") continue;
      auto properties = GetMapMapping(*resource, "Properties");
      if (!properties)
        return platform::Status::Fail(
            platform::Sprintf("Failed to get '%s' Properties: %v", logicalID, properties.error().message));
      if (!*properties) continue;
      auto location = localLocation(*type, **properties);
      if (!location) continue;

      // A location is relative to the template that names it: "api/t.yaml" inside "app/t.yaml"
      // gives "app/api/t.yaml".
      std::string childPath = cleanPath(parentDir + "/" + *location);
      // At the top the prefix is "/", so the join gives "//Api", which cleaning reduces to "/Api";
      // one level down it gives "/Api/Auth".
      std::string childResource = cleanPath(resourcePrefix + "/" + logicalID);
      auto child = identify(childPath);
      // This has to precede the recursion, which would not end for a template that contains
      // itself.
      for (const auto& a : s.chain) {
        if (sameTemplate(a, child))
          return platform::Status::Fail(platform::Sprintf(
              "Nested stack '%s' leads back to template '%s', which contains it", childResource, a.path));
      }
      if (auto st = walk(s, childPath, childResource); !st.ok()) return st;
    }
  }
  // Pairs with the push above, so that the next sibling sees only its own ancestors. The error
  // returns skip it, which does no harm because the whole walk ends with them.
  s.chain.pop_back();

  if (!s.topFirst) {
    if (auto st = s.f(resourcePrefix, templatePath); !st.ok()) return st;
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status forEachNestedStack(const std::string& templatePath, bool topFirst, const std::string& resourcePrefix,
                                    const NestedStackVisitor& f) {
  walkState s{topFirst, f, {}};
  return walk(s, templatePath, resourcePrefix);
}

platform::Status ForEachNestedStack(const std::string& templatePath, bool topFirst, const NestedStackVisitor& f) {
  return forEachNestedStack(templatePath, topFirst, "/", f);
}

}  // namespace yaml
