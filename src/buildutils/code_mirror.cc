#include "buildutils/code_mirror.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "buildutils/rebase_location.h"
#include "buildutils/template_io.h"
#include "platform/format.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildutils {

namespace {

namespace fs = std::filesystem;

platform::Error fsError(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return platform::Error{platform::Sprintf("%s %s: %s", what, path.string(), ec.message()), ""};
}

platform::Result<fs::path> projectRoot() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) cwd = fs::canonical(cwd, ec);
  if (ec) return fsError("getwd", ".", ec);
  return cwd;
}

// path is dir or lies below it (both normal and absolute).
bool within(const fs::path& path, const fs::path& dir) {
  auto rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// The mirror's name: by how far dir lies above the project root.
fs::path mirrorPath(const fs::path& root, const fs::path& dir) {
  int up = 0;
  for (const auto& part : root.lexically_relative(dir))
    if (part != ".") ++up;
  return root / mirrorsDir / (up == 0 ? std::string("root") : "up-" + std::to_string(up));
}

platform::Status mirrorTree(const fs::path& source, const fs::path& target, const std::set<fs::path>& left) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fsError("mkdir", target, ec);
  fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
  if (ec) return fsError("open", source, ec);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fsError("read", source, ec);
    const fs::path& from = it->path();
    if (left.count(from)) {
      it.disable_recursion_pending();
      continue;
    }
    fs::path to = target / from.lexically_relative(source);
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fsError("stat", from, ec);
    if (fs::is_symlink(st)) {
      fs::path link = fs::read_symlink(from, ec);
      if (ec) return fsError("readlink", from, ec);
      // A relative link that leaves the tree would lead elsewhere from the
      // mirror: it names its target absolutely there.
      fs::path resolved = (from.parent_path() / link).lexically_normal();
      if (link.is_relative() && !within(resolved, source)) link = resolved;
      fs::create_symlink(link, to, ec);
      if (ec) return fsError("symlink", to, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directory(to, ec);
      if (ec) return fsError("mkdir", to, ec);
    } else if (fs::is_regular_file(st)) {
      fs::create_hard_link(from, to, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return fsError("copy", from, ec);
      }
    }
  }
  if (ec) return fsError("read", source, ec);
  return {};
}

// Where MirrorInItsTree lays out the file system's tree down to its mirror.
fs::path treeMirrors(const fs::path& root) { return root / mirrorsDir / "tree"; }

// A location in the file system, not in S3 or on the web.
bool localLocation(const std::string& v) { return !v.empty() && v.find("://") == std::string::npos; }

bool builtLayer(const yaml::Document& resource) {
  auto method = yaml::Get(resource, "Metadata.BuildMethod");
  return method && !method->IsNull();
}

class KeepOut {
 public:
  KeepOut(CodeMirrors& mirrors, fs::path root)
      : mirrors_(mirrors), root_(std::move(root)), work_(root_ / ".corbelix") {}

  platform::Status run(const std::string& templateFile, const std::string& baseDir, bool nestedToo) {
    std::error_code ec;
    fs::path file = fs::weakly_canonical(fs::absolute(templateFile), ec);
    if (ec) return fsError("stat", templateFile, ec);
    if (!within(file, work_) || !done_.insert(file).second) return {};
    auto doc = buildutils::LoadTemplate(file.string());
    if (!doc) return doc.error();
    fs::path base = baseDir.empty() ? file.parent_path() : fs::weakly_canonical(fs::absolute(baseDir), ec);
    if (ec) return fsError("stat", baseDir, ec);

    bool changed = false;
    platform::Status failed;
    // from: the directory the location resolves from. A missing location
    // (defaultLocation) is set when it leads to the work folder.
    auto point = [&](const yaml::MapRef& props, const char* key, const fs::path& from,
                     const char* defaultLocation = nullptr) {
      if (!props || !key || !failed.ok()) return;
      auto it = props->find(key);
      std::string location;
      if (it != props->end() && it->second.IsString())
        location = it->second.AsString();
      else if (it == props->end() && defaultLocation)
        location = defaultLocation;
      if (!localLocation(location)) return;
      std::error_code ec2;
      fs::path dir = fs::weakly_canonical(from / location, ec2);
      // A location inside the work folder is the program's own.
      if (ec2 || !fs::is_directory(dir, ec2) || !within(work_, dir) || within(dir, work_)) return;
      auto mirror = MirrorWithoutWorkFolder(mirrors_, dir.string());
      if (!mirror) {
        failed = mirror.error();
        return;
      }
      (*props)[key] = yaml::Document(fs::path(*mirror).lexically_relative(from).string());
      changed = true;
    };

    yaml::MapRef globalFunction;
    auto globals = yaml::GetMapMapping(*doc, "Globals");
    if (globals && *globals) {
      auto function = yaml::GetMapMapping(*globals, "Function");
      if (function) globalFunction = *function;
      point(globalFunction, "CodeUri", base);
    }
    // sam takes the code of a function that names none from the base
    // directory, like CodeUri: ./
    const bool globalCode = globalFunction && globalFunction->count("CodeUri");
    std::vector<std::string> children;
    auto resources = yaml::GetMapMapping(*doc, "Resources");
    if (resources && *resources) {
      for (const auto& [id, resource] : **resources) {
        auto type = yaml::GetMapString(resource, "Type");
        auto props = yaml::GetMapMapping(resource, "Properties");
        if (!type || !props) continue;
        if (*type == "AWS::Serverless::Function") {
          point(*props, "CodeUri", base, globalCode || !CodeLocationFunction(*props, globalFunction) ? nullptr : ".");
        } else if (*type == "AWS::Serverless::LayerVersion" && !builtLayer(resource)) {
          // sam builds no layer without a build method: its content is
          // taken from the template's own directory.
          point(*props, "ContentUri", file.parent_path());
        } else {
          point(*props, CodeLocationKey(*type), base);
        }
        const char* key = nestedToo ? NestedLocationKey(*type) : nullptr;
        auto child = key ? yaml::GetMapString(*props, key) : platform::Result<std::string>(std::string());
        if (child && localLocation(*child)) children.push_back((file.parent_path() / *child).string());
      }
    }
    if (!failed.ok()) return failed;
    if (changed) buildutils::WriteTemplate(*doc, file.string());
    for (const std::string& child : children) {
      platform::Status st = run(child, baseDir, nestedToo);
      if (!st.ok()) return st;
    }
    return {};
  }

 private:
  CodeMirrors& mirrors_;
  fs::path root_, work_;
  std::set<fs::path> done_;
};

}  // namespace

const char* CodeLocationKey(const std::string& type) {
  if (type == "AWS::Serverless::Function") return "CodeUri";
  if (type == "AWS::Serverless::LayerVersion") return "ContentUri";
  if (type == "AWS::Lambda::Function") return "Code";
  if (type == "AWS::Lambda::LayerVersion") return "Content";
  return nullptr;
}

const char* NestedLocationKey(const std::string& type) {
  if (type == "AWS::Serverless::Application") return "Location";
  if (type == "AWS::CloudFormation::Stack") return "TemplateURL";
  return nullptr;
}

platform::Result<std::string> MirrorWithoutWorkFolder(CodeMirrors& mirrors, const std::string& dir) {
  std::map<std::string, std::string>& made = mirrors.made;
  auto root = projectRoot();
  if (!root) return root.error();
  std::error_code ec;
  fs::path source = fs::canonical(dir, ec);
  if (ec) return fsError("stat", dir, ec);
  auto it = made.find(source.string());
  if (it != made.end()) return it->second;

  fs::path mirror = mirrorPath(*root, source);
  fs::remove_all(mirror, ec);
  if (ec) return fsError("remove", mirror, ec);
  platform::Status st = mirrorTree(source, mirror, {*root / ".corbelix", *root / ".aws-sam"});
  if (!st.ok()) return st.error();
  return made[source.string()] = mirror.string();
}

platform::Result<std::string> MirrorInItsTree(CodeMirrors& mirrors, const std::string& dir) {
  auto root = projectRoot();
  if (!root) return root.error();
  std::error_code ec;
  fs::path source = fs::canonical(dir, ec);
  if (ec) return fsError("stat", dir, ec);
  const std::string made = "tree:" + source.string();
  if (auto it = mirrors.made.find(made); it != mirrors.made.end()) return it->second;

  const fs::path tree = treeMirrors(*root);
  platform::Status removed = RemoveTreeMirrors();
  if (!removed.ok()) return removed.error();
  // Down from the file system's root to dir: the directory on the way is
  // made, its neighbours are linked.
  fs::path original = source.root_path(), copy = tree;
  for (const fs::path& part : source.relative_path()) {
    fs::create_directories(copy, ec);
    if (ec) return fsError("mkdir", copy, ec);
    fs::directory_iterator it(original, ec);
    // A directory one may pass through but not list keeps its neighbours
    // out of the tool's reach, as they were before.
    if (ec == std::errc::permission_denied) ec.clear();
    if (ec) return fsError("open", original, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fsError("read", original, ec);
      if (it->path().filename() == part) continue;
      fs::create_symlink(it->path(), copy / it->path().filename(), ec);
      if (ec) return fsError("symlink", copy / it->path().filename(), ec);
    }
    if (ec) return fsError("read", original, ec);
    original /= part;
    copy /= part;
  }
  platform::Status st = mirrorTree(source, copy, {*root / ".corbelix", *root / ".aws-sam"});
  if (!st.ok()) return st.error();
  return mirrors.made[made] = copy.string();
}

platform::Status RemoveTreeMirrors() {
  auto root = projectRoot();
  if (!root) return root.error();
  const fs::path tree = treeMirrors(*root);
  std::error_code ec;
  // Links are removed, never followed.
  fs::remove_all(tree, ec);
  if (ec) return fsError("remove", tree, ec);
  return {};
}

std::string UnmirroredPath(const std::string& path) {
  auto root = projectRoot();
  if (!root) return path;
  const fs::path tree = treeMirrors(*root);
  fs::path p = fs::path(path).lexically_normal();
  if (!within(p, tree)) return path;
  return (fs::path("/") / p.lexically_relative(tree)).lexically_normal().string();
}

platform::Status KeepWorkFolderOutOfCode(CodeMirrors& mirrors, const std::string& templateFile,
                                         const std::string& baseDir, bool nestedToo) {
  auto root = projectRoot();
  if (!root) return root.error();
  return KeepOut(mirrors, *root).run(templateFile, baseDir, nestedToo);
}

}  // namespace buildutils
