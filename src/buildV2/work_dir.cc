#include "buildV2/work_dir.h"

#include "buildutils/sam_tool.h"
#include "platform/format.h"
#include "platform/path.h"

namespace buildV2 {

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return platform::CleanPath(b);
  if (b.empty()) return platform::CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return platform::CleanPath(joined);
}

std::string pathDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return platform::CleanPath(path.substr(0, slash));
}

std::string pathBase(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

platform::Result<std::string> workPath(std::string_view projectPath) {
  std::string p = joinPath(workDir, projectPath);
  std::string prefix = std::string(workDir) + "/";
  if (p == workDir || p.compare(0, prefix.size(), prefix) == 0) return p;
  return platform::Result<std::string>::Fail(platform::Sprintf("the path '%s' leads out of %s", projectPath, workDir));
}

std::string deploymentPrefix(const StageInfo& info) {
  return ::buildutils::deploymentPrefix(info.EnvironmentName, info.StackName, info.StartTime);
}

}  // namespace buildV2
