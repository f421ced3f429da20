// corbelix local start-api: a deployed SAM stack's API served on this
// machine through `sam local start-api`, every function with its deployed
// variables, its own role's credentials, the stack's parameter values and
// the environment's region.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/sts.h"
#include "buildutils/sam_version.h"
#include "buildutils/stack_settings.h"
#include "cmd/command.h"
#include "cmd/local.h"
#include "cmd/local_build.h"
#include "cmd/local_deployment.h"
#include "cmd/local_role.h"
#include "cmd/local_sam.h"
#include "cmd/local_start_api.h"
#include "cmd/local_start_api_functions.h"
#include "cmd/local_template.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/semver.h"

namespace cmd {

namespace {

Command localStartApiCmd;

const char* const warmContainersVersion = "v1.14.0";

platform::Result<LocalStartApiArgs> readLocalStartApiArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Result<LocalStartApiArgs>::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());

  LocalStartApiArgs a;
  a.stackName = p.GetString("stack-name");
  if (a.stackName.empty()) return config::RequiredParameter("stack-name");
  a.envName = p.GetString("env-name");
  if (a.envName.empty()) return config::RequiredParameter("env-name");
  readLocalRunArgs(p, a);
  a.bindHost = p.GetString("host");
  a.listenPort = p.GetString("port");
  return a;
}

// The build-only local build of the template copy, in the working
// directory; the pipeline that ran.
int buildForStartApi(const LocalStartApiRun& run, const std::string& templatePath, const utils::AwsCreds& creds) {
  const std::string hooks = run.localStackInfo && !run.localStackInfo->DeploymentHooksDirectory.empty()
                                ? run.localStackInfo->DeploymentHooksDirectory
                                : "deployHooks";
  return runLocalBuildOnly(localBuildOptions(run.localStartApiArgs, templatePath, hooks), creds, run.stackRecord);
}

// Writes the env-vars file and serves through sam until it ends; returns
// when it ended with status 0.
void invokeSamStartApi(const LocalStartApiRun& run, const std::string& templatePath, const std::string& region,
                       const FunctionsEnv& environment, const std::string& parameterOverrides) {
  const LocalStartApiArgs& a = run.localStartApiArgs;
  const std::string envPath = writeEnvVarsFile(environment, a.debug);

  std::vector<std::string> args = {"local", "start-api", "-t", templatePath, "--env-vars", envPath};
  if (utils::SemverAtLeast(buildutils::GetSamVersion(), warmContainersVersion))
    args.push_back("--warm-containers=LAZY");
  auto optional = [&](const std::string& flag, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {flag, value});
  };
  optional("--host", a.bindHost);
  optional("--port", a.listenPort);
  optional("--debug-port", a.debugPort);
  optional("--debugger-path", a.debuggerPath);
  optional("--debug-args", a.debugArgs);
  optional("--docker-network", a.dockerNetwork);
  if (a.debug) args.push_back("--debug");
  optional("--parameter-overrides", parameterOverrides);
  // sam runs on the session's keys when it holds some, else on the profile.
  if (!sessionHasKeys()) optional("--profile", a.awsProfile);
  std::fflush(stdout);

  platform::Status st = runSam(args, samEnvironment(region), utils::ChildInput::Inherit(), true);
  if (!st.ok()) fatal::Fail("sam local completed with error: %s\n", st.error().message);
  if (!a.debug) {
    std::error_code ec;
    std::filesystem::remove(envPath, ec);
  }
}

Registration localStartApiRegistration("localstartapi", [] {
  Command& c = localStartApiCmd;
  c.Use = "start-api";
  c.Short = "Start an api server";
  c.Long = "Start an api server for the given stack using 'sam local start-api'";
  auto& f = c.Flags();
  f.String("host", "", "127.0.0.1", "Local hostname or IP address to bind to");
  f.String("port", "p", "3000", "Local port number to listen on");
  addLocalRunCommand(c,
                     {.build = "Build before invoking 'sam local start-api'",
                      .useContainer = "Run 'sam build' with the --use-container' flag to build your functions inside "
                                      "an AWS Lambda-like Docker container",
                      .noAssumeRole = "Do not assume functions' roles; instead execute using the user's own role"},
                     readLocalStartApiArgs, localStartApi);
});

}  // namespace

void localStartApi(LocalStartApiArgs& options) {
  LocalStartApiRun run;
  run.localStartApiArgs = options;
  LocalStartApiArgs& a = run.localStartApiArgs;

  const std::string orgId = corbelixApi::GetOrgID();
  a.templatePath = buildutils::FindStackSettings(run.stackRecord, orgId, a.stackName, a.templatePath, "").first;

  DeploymentContents deployment = getFirstDeploymentContents(orgId, a.stackName, a.envName);
  const std::string region = deployment.contents.Region;
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, region);
  run.adminSts = utils::getSts(*session);
  auto identity = run.adminSts->GetCallerIdentity();
  if (!identity) fatal::Fail("Failed to get caller identity: %s\n", identity.error().message);
  errorIfRootUser(identity->Arn);

  StartApiWalk walk;
  walk.session = session;
  walk.identity = *identity;
  walk.assumeRole = a.assumeRole;
  walk.contentsRequest = deployment.request;
  recurseAndUpdateFunctionConfigs(walk, deployment.contents);
  auto overridesText = generateParameterOverridesString(walk.parameterOverrides);
  if (!overridesText) fatal::Fail("%s\n", overridesText.error().message);
  const std::string parameterOverrides = *overridesText;

  verifyFunctionsDeployed(a.templatePath, walk.deployedFunctions);
  if (walk.anyPolicyUpdated && a.assumeRole) waitForTrustPolicyChange();

  std::map<std::string, std::string> fileVariables;
  if (!a.envVars.empty()) overrideEnvFromFile(fileVariables, a.envVars);
  for (const auto& [id, roleArn] : walk.functionRoles) {
    std::optional<RoleCredentials> credentials;
    if (a.assumeRole) {
      credentials = assumeRole(run, roleArn, false);
      std::printf("Successfully generated credentials for %s\n", id.c_str());
      if (a.debug)
        std::printf("For function %s generated AWS_ACCESS_KEY_ID: %s\n", id.c_str(),
                    std::get<0>(*credentials).c_str());
      std::fflush(stdout);
    }
    addRunVariables(walk.environment[id], credentials ? &*credentials : nullptr, region, fileVariables);
  }

  run.localStackInfo =
      std::make_shared<corbelixApi::StacksStackGetResult>(corbelixApi::StacksStackGet({orgId, a.stackName}));
  std::string samTemplate = augmentTemplateTree(run, a.templatePath, "", a.assumeRole, false);
  if (a.build) samTemplate = builtTemplatePath(run, buildForStartApi(run, samTemplate, creds));
  invokeSamStartApi(run, samTemplate, region, walk.environment, parameterOverrides);
}

}  // namespace cmd
