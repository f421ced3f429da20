#include "buildutils/state_machines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "buildutils/for_each.h"
#include "buildutils/template_io.h"
#include "fatal/fatal.h"
#include "yaml/yaml.h"

namespace buildutils {

namespace {

// The step does not go on after a failure, whatever the handler does.
[[noreturn]] void failStep(const HandleError& handleError, const platform::Error& err, std::string_view format,
                           std::vector<platform::Arg> args = {}) {
  handleError(err, format, args);
  fatal::Exit(1);
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

// A new file "corbelix<digits>", created exclusively, owner-only.
platform::Result<std::string> createTempFile() {
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd());
  std::string dir = tempDir();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = dir + "/corbelix" + std::to_string(rng() % 4294967296ULL);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST)
      return platform::Result<std::string>::Fail("open " + path + ": " + std::strerror(errno));
  }
  return platform::Result<std::string>::Fail("open " + dir + "/corbelix*: file exists");
}

}  // namespace

std::string UpdateStateMachineDefinitions(const std::string& originalTemplateFile,
                                          const std::string& packagedTemplateFile, const HandleError& handleError) {
  auto packaged = buildutils::LoadTemplate(packagedTemplateFile);
  if (!packaged)
    failStep(handleError, packaged.error(), "Failed to load packaged template '%s'\n", {platform::Arg(packagedTemplateFile)});
  auto resources = yaml::GetMapMapping(*packaged, "Resources");
  if (!resources) failStep(handleError, resources.error(), "Failed get 'Resources' in packaged template\n");

  std::map<std::string, yaml::Document> definitions;
  if (*resources) {
    for (const auto& [logicalID, value] : **resources) {
      if (IsForEach(logicalID)) continue;
      auto resource = yaml::GetMapMapping(*resources, logicalID);
      if (!resource)
        failStep(handleError, resource.error(), "Failed to get resource '%s' in packaged template\n",
                 {platform::Arg(logicalID)});
      auto type = yaml::GetMapString(*resource, "Type");
      if (!type)
        failStep(handleError, type.error(), "Failed to get resource '%s' Type in packaged template\n",
                 {platform::Arg(logicalID)});
      if (*type != "AWS::Serverless::StateMachine") continue;
      auto uri = buildutils::Eval(yaml::Document(*resource), "Properties.DefinitionUri");
      if (uri && !uri->IsNull()) definitions[logicalID.str()] = *uri;
    }
  }
  if (definitions.empty()) return originalTemplateFile;

  auto original = buildutils::LoadTemplate(originalTemplateFile);
  if (!original)
    failStep(handleError, original.error(), "Failed to load template '%s'\n", {platform::Arg(originalTemplateFile)});
  for (const auto& [logicalID, uri] : definitions) {
    auto properties = buildutils::Eval(*original, "$.Resources." + logicalID + ".Properties");
    if (!properties)
      failStep(handleError, properties.error(), "Failed to get resource '%s' properties in original template\n",
               {platform::Arg(logicalID)});
    if (!properties->IsMap()) {
      platform::Error err;
      err.message = platform::Sprintf("Properties of '%s' is %T, not a map from string", logicalID, properties->Arg());
      failStep(handleError, err, "Failed to get resource '%s' properties in original template\n",
               {platform::Arg(logicalID)});
    }
    yaml::SetMapInterface(properties->AsMap(), "DefinitionUri", uri);
  }

  auto path = createTempFile();
  if (!path) failStep(handleError, path.error(), "Failed to create temp file");
  buildutils::WriteTemplate(*original, *path);
  return *path;
}

}  // namespace buildutils
