// Which file of the build output a template stage works on.
#include "buildV2/cdk_assets.h"
#include "buildV2/template_stages.h"
#include "buildV2/work_dir.h"
#include "fatal/fatal.h"

namespace buildV2 {

std::optional<std::string> builtTopTemplate(const std::string& templatePath, const std::string& framework,
                                            const std::string& stage) {
  if (framework == "SAM") return std::string(buildDir) + "/template.yaml";
  if (framework == "CDK") return builtCdkStack(templatePath, stage).templateFile;
  if (framework == "SERVERLESS") return std::string(buildDir) + "/cloudformation-template-update-stack.json";
  // Nothing was built: the project's own template is left alone.
  fatal::Fprintf(stdout, "Unknown framework '%s' - no default actions available\n", framework);
  return std::nullopt;
}

}  // namespace buildV2
