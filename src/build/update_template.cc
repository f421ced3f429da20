// The Update Template step: for the top template and each nested template
// that is a local file, a copy in the work directory fitted to the
// deployment (in place in a build-only run).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "buildutils/template_io.h"
#include "build/actions.h"
#include "build/update_template.h"
#include "buildutils/sam_version.h"
#include "platform/mkdir_all.h"
#include "platform/path.h"
#include "yaml/nested.h"
#include "yaml/template.h"

namespace build {

namespace {

const char* const workDir = ".corbelix";

std::string directoryOf(const std::string& path) { return platform::CleanPath(platform::DirName(path)); }

std::string currentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

// Whether path, taken from the project root, lies inside the work directory.
bool insideWorkDir(const std::string& path) {
  const std::string root = currentDirectory();
  const std::string work = platform::CleanPath(root + "/" + workDir);
  std::string full = platform::CleanPath(!path.empty() && path[0] == '/' ? path : root + "/" + path);
  return full.size() > work.size() && full.compare(0, work.size(), work) == 0 && full[work.size()] == '/';
}

// Where the template's fitted form is written.
std::string outputPath(const BuildRun& run, const std::string& templatePath) {
  std::string out = run.buildOnly ? templatePath : platform::CleanPath(std::string(workDir) + "/" + templatePath);
  // A template reached through "../" would be copied (or rewritten) outside
  // the work directory.
  if (!insideWorkDir(out))
    updateTemplateError(run, std::nullopt, "Template '%s' lies outside the project's work directory '%s'", templatePath,
                        workDir);
  return out;
}

void visitTemplate(BuildRun& run, const std::string& resourcePath, const std::string& templatePath,
                   const std::string& rootTemplateDir) {
  ExtendedStageInfo& info = run.info;
  const buildutils::RulesContext ctx = rulesContext(info);
  const buildutils::RulesPolicy policy = updateTemplatePolicy(run);
  debugLine(run, "Update SAM template: " + templatePath);
  const bool isTopLevel = resourcePath == "/";
  const std::string d = directoryOf(templatePath);

  const std::string out = outputPath(run, templatePath);
  const std::string outDir = directoryOf(out);
  if (auto made = platform::MkdirAll(outDir, 0700); !made.ok())
    updateTemplateError(run, made.error().message, "Failed to create nested template directory '%s'", d);

  auto loaded = buildutils::LoadTemplate(templatePath);
  if (!loaded) updateTemplateError(run, loaded.error().message, "Failed to load template '%s'", templatePath);
  const yaml::Document& tmpl = *loaded;
  if (!tmpl.IsMap())
    updateTemplateError(run, platform::Sprintf("the template is a %T, not a map", tmpl.Arg()),
                        "Failed to load template '%s'", templatePath);

  debugLine(run, "Updating Stack Parameters");
  buildutils::updateSamParameters(tmpl, ctx, policy);

  if (isTopLevel) {
    const std::string marker = buildutils::deploymentMarkerId(info.DeploymentTag);
    debugLine(run, "Update all resources to depend on WaitCondition");
    buildutils::updateSamResourcesWaitCondition(tmpl, marker, policy);
    debugLine(run, "Insert WaitCondition resource");
    buildutils::insertSamWaitCondition(tmpl, marker, policy);
    debugLine(run, "Add Stack output 'DeploymentHistoryTag'");
    buildutils::updateSamOutputs(tmpl, info.DeploymentTag, policy);
  }

  if (!run.buildOnly) {
    debugLine(run, "Adjust resources locations");
    updateSamResourcesLocations(run, tmpl, d, rootTemplateDir, info.UseSamNested, isTopLevel);
  }

  debugLine(run, "Add Integrations");
  if (buildutils::addIntegrations(tmpl, info.IntegrationLayers, policy)) info.IncludesContainerFunction = true;

  debugLine(run, "Modify secrets namespaces");
  if (!info.EphemeralID.empty()) buildutils::updateSamSecrets(tmpl, ctx, policy);

  debugLine(run, "Fix up layer arn parameters");
  buildutils::substituteLayerArnParameters(tmpl, info.AwsSession.get(), policy);

  buildutils::WriteTemplate(tmpl, out);
}

}  // namespace

buildutils::RulesContext rulesContext(const ExtendedStageInfo& info) {
  buildutils::RulesContext ctx;
  if (info.Stage) {
    ctx.StackName = info.Stage->StackName;
    ctx.EnvironmentName = info.Stage->EnvironmentName;
    ctx.Region = info.Stage->Region;
    ctx.StartTime = info.Stage->StartTime;
  }
  ctx.EphemeralID = info.EphemeralID;
  ctx.EnvironmentID = info.EnvironmentID;
  ctx.DeploymentID = info.DeploymentID;
  ctx.DeploymentTag = info.DeploymentTag;
  ctx.UseParamPrefix = info.UseParamPrefix;
  return ctx;
}

buildutils::RulesPolicy updateTemplatePolicy(const BuildRun& run) {
  buildutils::RulesPolicy policy;
  policy.fail = [&run](const std::string& message, const std::optional<std::string>& err) {
    buildError(run, message, "Update Template", err, "");
  };
  policy.debug = [&run](const std::string& text) { debugLine(run, text); };
  std::shared_ptr<aws::Session> session = run.info.AwsSession;
  policy.lookupSession = [&run, session]() {
    if (!session) updateTemplateError(run, std::nullopt, "No AWS session for the template's lookups");
    return *session;
  };
  return policy;
}

void updateSamTemplate(BuildRun& run, const std::string& initialTemplatePath) {
  const std::string rootTemplateDir = directoryOf(initialTemplatePath);
  platform::Status walked = yaml::forEachNestedStack(
      initialTemplatePath, true, "/", [&](const std::string& resourcePath, const std::string& templatePath) {
        visitTemplate(run, resourcePath, templatePath, rootTemplateDir);
        return platform::Status::Ok();
      });
  if (!walked.ok()) updateTemplateError(run, walked.error().message, "");
}

void updateTemplate(BuildRun& run, const std::string& templatePath, const std::string& format) {
  // A failure here shows when the copies are written.
  (void)platform::MkdirAll(workDir, 0777);
  if (format == "SAM") {
    updateSamTemplate(run, templatePath);
  } else if (format == "SERVERLESS") {
    buildError(run, "", "Update Template", "Serverless support not yet implemented", "");
  } else {
    std::string hint;
    if (format == "CDK")
      hint = buildutils::FrameworkHint(
          "CDK", "the deploy specification corbelix.deployspec.yaml in the project root, which is missing "
                 "(corbelix init --deploy-spec writes one)");
    buildError(run, "", "Update Template", "Unknown format:  " + format + "\n", hint);
  }
}

}  // namespace build
