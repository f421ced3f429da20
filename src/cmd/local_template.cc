// Local runs: the copies of a stack's templates under .corbelix that sam
// reads, and the env-vars file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/local.h"
#include "cmd/local_template.h"
#include "buildutils/for_each.h"
#include "buildutils/function_globals.h"
#include "buildutils/rebase_location.h"
#include "buildutils/template_io.h"
#include "fatal/fatal.h"
#include "platform/compact_json.h"
#include "platform/path.h"
#include "platform/private_files.h"
#include "yaml/yaml.h"

namespace cmd {

const std::vector<std::string> corbelixEnvVars = {"AWS_DEFAULT_REGION", "AWS_REGION"};
const std::vector<std::string> awsCredsEnvVars = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"};

namespace {

const char* const placeholderValue = "to_be_overridden_by_corbelix";

// The directory of a "/"-separated path, "." for a bare name.
std::string slashDir(const std::string& path) {
  size_t slash = path.rfind('/');
  return platform::CleanPath(slash == std::string::npos ? "" : path.substr(0, slash + 1));
}

std::string slashJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += p;
  }
  return joined.empty() ? "" : platform::CleanPath(joined);
}

bool leavesDirectory(const std::string& relative) {
  std::string c = platform::CleanPath(relative);
  return c == ".." || c.rfind("../", 0) == 0 || c.rfind('/', 0) == 0;
}

// The working directory's place below the project root: its last
// directoryCountToRoot elements ("." at the root). Levels above "/" read as
// "..", which leaves the root.
std::string workingDirectoryFromRoot(const LocalRun& run, const std::string& cwd) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < cwd.size();) {
    size_t slash = cwd.find('/', at);
    if (slash == std::string::npos) slash = cwd.size();
    if (slash > at) parts.push_back(cwd.substr(at, slash - at));
    at = slash + 1;
  }
  std::vector<std::string> below;
  for (int i = run.directoryCountToRoot; i > 0; --i)
    below.push_back(static_cast<size_t>(i) <= parts.size() ? parts[parts.size() - i] : "..");
  std::string joined = slashJoin(below);
  return joined.empty() ? "." : joined;
}

// A template's path, as the walk gives it from the working directory, from
// the project root.
std::string fromProjectRoot(const LocalRun& run, const std::string& path) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) fatal::Fail("Failed to get current working directory: %s\n", ec.message());
  if (!path.empty() && path[0] == '/') {
    std::string root =
        platform::CleanPath(cwd + "/" + (run.projectRootDirectory.empty() ? "." : run.projectRootDirectory));
    return std::filesystem::path(platform::CleanPath(path)).lexically_relative(root).generic_string();
  }
  return slashJoin({workingDirectoryFromRoot(run, cwd), path});
}

}  // namespace

std::string augmentRelativePath(const std::string& directory) {
  if (directory == ".") return "..";
  std::string cleaned = platform::CleanPath(directory);
  size_t n = 1;
  for (char ch : cleaned) n += ch == '/';
  std::string chain = "..";
  for (size_t i = 0; i < n; ++i) chain += "/..";
  return chain;
}

std::string augmentTemplate(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                            bool assumeRole, bool forceCorbelixNestedStacks, const std::string& resourcePath) {
  auto doc = buildutils::LoadTemplate(templatePath);
  if (!doc) fatal::Fail("Failed to load template '%s': %s\n", templatePath, doc.error().message);
  if (!doc->IsMap())
    fatal::Fail("Failed to locate template resources: %s\n", std::string("The input is not a map from string"));
  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources) fatal::Fail("Failed to locate template resources: %s\n", resources.error().message);
  yaml::MapRef res = *resources;
  if (!res) {
    // A template without resources gets a map for the placeholder.
    auto made = yaml::CreateMapPath(*doc, "Resources");
    if (!made) fatal::Fail("Failed to locate template resources: %s\n", made.error().message);
    res = *made;
  }

  // The copy lies at its source's place below the project root, so the
  // parents' nested locations lead from copy to copy, and code locations
  // are rebased from that place.
  size_t slash = templatePath.rfind('/');
  std::string fileName = slash == std::string::npos ? templatePath : templatePath.substr(slash + 1);
  std::string dir = slashDir(fromProjectRoot(run, templatePath));
  if (leavesDirectory(dir))
    fatal::Fail("Refusing to write the local copy of '%s' outside .corbelix (at %s)\n", templatePath, dir);
  const std::string& base = dir;

  std::vector<std::string> removed;
  for (auto& [id, resource] : *res) {
    if (buildutils::IsForEach(id)) continue;
    auto type = yaml::GetMapStringExists(resource, "Type");
    if (!type) fatal::Fail("Failed to get Type from '%s': %s\n", resource.String(), type.error().message);
    std::string t = type->value_or("");
    if (forceCorbelixNestedStacks && t == "AWS::Serverless::Application") {
      removed.push_back(id.str());
      continue;
    }
    bool edge = t == "Custom::CorbelixEdgeFunction";
    bool layer = t == "AWS::Serverless::LayerVersion";
    if (t != "AWS::Serverless::Function" && !edge && !layer) continue;
    if (!functionId.empty() && functionId != id && !layer) {
      removed.push_back(id.str());
      continue;
    }
    if (edge) {
      yaml::SetMapString(resource.AsMap(), "Type", "AWS::Serverless::Function");
      auto props = yaml::GetMapMapping(resource, "Properties");
      if (!props) fatal::Fail("Failed to get '%s' Properties: %s\n", id, props.error().message);
      yaml::DeleteMapKey(*props, "ServiceToken");
    }
    auto props = yaml::CreateMapPath(resource, "Properties");
    if (!props) fatal::Fail("Cannot create '%s.Properties': %s\n", id, props.error().message);
    const char* property = layer ? "ContentUri" : "CodeUri";
    auto location = yaml::GetMapStringExists(*props, property);
    if (!location)
      fatal::Fail("Failed to get Properties.%s from resource '%s': %s\n", property, id, location.error().message);
    // A function without code of its own takes the Globals' code, as sam
    // does, else the template's directory.
    std::string uri = location->value_or("");
    if (!layer && !edge && !(*props)->count(property)) uri = buildutils::FunctionText(*doc, *props, property);
    // An S3 location is no path to rebase.
    if (uri.rfind("s3://", 0) != 0) {
      std::string moved = slashJoin({augmentRelativePath(base), base, uri});
      if (moved.rfind(base + "/", 0) == 0) moved = moved.substr(base.size() + 1);
      yaml::SetMapString(**props, property, moved);
    }
    if (layer) continue;
    auto vars = yaml::CreateMapPath(resource, "Properties.Environment.Variables");
    if (!vars) fatal::Fail("Cannot create '%s.Environment.Variables': %s\n", id, vars.error().message);
    for (const std::string& name : corbelixEnvVars) yaml::SetMapString(**vars, name, placeholderValue);
    if (assumeRole)
      for (const std::string& name : awsCredsEnvVars) yaml::SetMapString(**vars, name, placeholderValue);
  }
  for (const std::string& id : removed) yaml::DeleteMapKey(res, id);
  // sam resolves API definitions, includes and the like from the copy's
  // directory; the layers were rebased above.
  buildutils::RebaseTemplateFolderLocations(*doc, base, false);
  if (res->empty())
    (*res)["CorbelixPlaceholder"] = yaml::Map{{"Type", "AWS::CloudFormation::WaitConditionHandle"}};

  std::filesystem::path out = std::filesystem::path(run.projectRootDirectory) / ".corbelix" / dir / fileName;
  std::string output = out.lexically_normal().string();

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(output).parent_path(), ec);
  buildutils::WriteTemplate(*doc, output);
  return output;
}

std::string augmentTemplateTree(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                                bool assumeRole, bool forceCorbelixNestedStacks) {
  std::string top;
  platform::Status st =
      yaml::ForEachNestedStack(templatePath, true, [&](const std::string& resourcePath, const std::string& path) {
        std::string written = augmentTemplate(run, path, functionId, assumeRole, forceCorbelixNestedStacks, resourcePath);
        if (resourcePath == "/") top = written;
      });
  if (!st.ok()) fatal::Fail("Error updating template: %s\n", st.error().message);
  return top;
}

void writeEnvAsJson(std::FILE* file, const FunctionsEnv& env) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [fn, vars] : env) doc[fn] = vars;
  platform::Result<std::string> encoded = platform::CompactJson(doc);
  if (!encoded) {
    std::fclose(file);
    fatal::Fail("Failed to write temp env file: %s\n", encoded.error().message);
  }
  const std::string& text = *encoded;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    std::string why = std::strerror(errno);
    std::fclose(file);
    fatal::Fail("Failed to write temp env file: %s\n", why);
  }
  if (std::fclose(file) != 0) fatal::Fail("Failed to close temp env file: %s\n", std::string(std::strerror(errno)));
}

std::string writeEnvVarsFile(const FunctionsEnv& env, bool debug) {
  // It holds credentials: in the user's private folder, where a run killed
  // before its clean-up leaves it to the next run's. Under --debug it is
  // kept on purpose, and said where.
  auto created = platform::CreatePrivateFile("corbelix", ".json", debug);
  if (!created) fatal::Fail("Failed to create temp env file: %s\n", created.error().message);
  int fd = created->fd;
  std::string path = created->path;
  if (debug) std::printf("Writing environment override file at %s\n", path.c_str());
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    std::string why = std::strerror(errno);
    ::close(fd);
    fatal::Fail("Failed to create temp env file: %s\n", why);
  }
  writeEnvAsJson(file, env);
  return path;
}

}  // namespace cmd
