// The Setup stage's action and the template copies of a SAM project.
#include <filesystem>
#include <system_error>

#include "buildV2/actions.h"
#include "buildV2/setup.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_version.h"
#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "yaml/nested.h"
#include "yaml/template.h"

namespace buildV2 {

void setup(StageInfo& info) {
  if (info.Framework == "SAM") {
    copyTemplates(info);
  } else if (info.Framework == "CDK") {
    installCDK();
  } else if (info.Framework == "SERVERLESS") {
    installSLS();
  } else {
    fatal::Fprintf(stdout, "Unknown framework '%s' - no default actions available\n", info.Framework);
  }
}

void copyTemplates(StageInfo& info) {
  auto st = yaml::ForEachNestedStack(
      info.TemplatePath, true, [&info](const std::string& resourcePath, const std::string& templatePath) {
        info.IsTopLevel = resourcePath == "/";
        auto copy = workPath(templatePath);
        if (!copy) buildError("Failed to write template", "Generate Template", copy.error().message, "");
        std::error_code ec;  // a directory that cannot be made fails the write below
        std::filesystem::create_directories(pathDir(*copy), ec);

        auto bytes = platform::ReadRegularFile(templatePath);
        if (!bytes) {
          // A CDK stack's or Serverless service's name read as a SAM template.
          std::string hint;
          if (info.IsTopLevel && platform::IsNotExist(bytes.error()))
            hint = buildutils::FrameworkHint(
                "SAM", platform::Sprintf("the template file %s, which does not exist", templatePath));
          buildError("Failed to open template", "Generate Template", bytes.error().message, hint);
        }
        if (auto w = platform::WriteFileAtomic(*copy, *bytes, 0644); !w.ok())
          buildError("Failed to write template", "Generate Template", w.error().message, "");

        rebaseCopyLocations(*copy, templatePath, info);
        debug(info, platform::Sprintf("Copied template file %s to %s", templatePath, *copy));
        return platform::Status::Ok();
      });
  if (!st.ok()) handleSetupError(st.error().message, "");
}

}  // namespace buildV2
