// corbelix local invoke: one function of a deployed stack (or a Lambda
// function named by its ARN) run on this machine through `sam local invoke`
// with its cloud-side configuration, optionally built first, and with
// watch run again after every change below the working directory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "aws/sts.h"
#include "buildutils/stack_settings.h"
#include "cmd/command.h"
#include "cmd/local.h"
#include "cmd/local_build.h"
#include "cmd/local_deployment.h"
#include "cmd/local_invoke.h"
#include "cmd/local_role.h"
#include "cmd/local_sam.h"
#include "cmd/colour_text.h"
#include "cmd/patterns.h"
#include "config/params.h"
#include "corbelixApi/contents.h"
#include "corbelixApi/contents_nested.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/temp_files.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/watch.h"
#include "yaml/template.h"

namespace cmd {

namespace {

Command localInvokeCmd;

std::string errnoText() { return std::strerror(errno); }

std::vector<std::string> splitSlash(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

std::string lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the argument hook --------------------------------------------------------

std::string localInvokeNormalizeFunc(const std::string& name) { return name == "event" ? "input-file" : name; }

platform::Result<LocalInvokeArgs> readLocalInvokeArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Error{"no positional arguments are accepted", ""};
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  p.RegisterAlias("event", "input-file");

  LocalInvokeArgs a;
  a.functionARN = p.GetString("function-arn");
  a.stackName = p.GetString("stack-name");
  const bool arnMode = !a.functionARN.empty();
  if (!arnMode && a.stackName.empty()) return config::RequiredParameter("stack-name");
  a.envName = p.GetString("env-name");
  if (!arnMode && a.envName.empty()) return config::RequiredParameter("env-name");
  a.functionId = p.GetString("function-id");
  if (!arnMode && a.functionId.empty()) return config::RequiredParameter("function-id");
  a.sourceDir = p.GetString("source-dir");
  if (!arnMode && !a.sourceDir.empty())
    return platform::Result<LocalInvokeArgs>::Fail("source-dir can only be used in conjunction with function-arn");
  a.handlerOverride = p.GetString("handler");
  if (!arnMode && !a.handlerOverride.empty())
    return platform::Result<LocalInvokeArgs>::Fail("handler can only be used in conjunction with function-arn");
  if (arnMode) {
    if (!a.stackName.empty()) return config::DisallowedParameter("stack-name", "function-arn");
    if (!a.envName.empty()) return config::DisallowedParameter("env-name", "function-arn");
    if (!a.functionId.empty()) return config::DisallowedParameter("function-id", "function-arn");
    if (!re2::RE2::PartialMatch(a.functionARN, *lambdaArnRE))
      return platform::Result<LocalInvokeArgs>::Fail(platform::Sprintf("Invalid Lambda ARN: %s", a.functionARN));
    if (a.sourceDir.empty()) a.sourceDir = ".";
  }

  readLocalRunArgs(p, a);
  a.watch = p.GetBool("watch");
  a.inputFile = p.GetString("input-file");
  a.inputString = p.GetString("input");
  a.readStdin = p.GetBool("stdin");
  a.forceCorbelixNestedStacks = p.GetBool("force-corbelix-nested-stacks");

  int sources = a.readStdin + !a.inputFile.empty() + !a.inputString.empty();
  if (sources > 1)
    return platform::Result<LocalInvokeArgs>::Fail("Specify only one of --input, --input-file, and --stdin");

  a.deployHooksDir = p.GetString("deploy-hooks-dir");
  return a;
}

// ---- the deployment ----------------------------------------------------------

// The contents of the stack that holds the function named by the resource
// path, in the first deployment listed, and the nested stack's template
// path (empty for the top stack).
std::pair<corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult, std::string> getDeploymentContents(
    const std::string& orgId, const std::string& stackName, const std::string& envName,
    const std::string& resourcePath) {
  DeploymentContents deployment = getFirstDeploymentContents(orgId, stackName, envName);
  auto walk = corbelixApi::WalkNestedStacks(deployment.request, std::move(deployment.contents), resourcePath,
                                            corbelixApi::NestedTemplates::Located);
  if (!walk) fatal::Fail("%s\n", walk.error().message);
  return {std::move(walk->contents), std::move(walk->templatePath)};
}

// ---- paths -------------------------------------------------------------------

// The project root seen from the working directory, from the stack's
// template path (relative to the root) and the template option (relative
// to the working directory).
void computeProjectRoot(LocalRun& run, const std::string& stackTemplate, const std::string& argumentTemplate) {
  std::vector<std::string> settings = splitSlash(platform::CleanPath(stackTemplate));
  std::vector<std::string> argument = splitSlash(platform::CleanPath(argumentTemplate));
  const std::string settingsFile = settings.back(), argumentFile = argument.back();
  if (settingsFile == ".") {
    settings.front() = argumentFile;
  } else if (settingsFile != argumentFile) {
    fatal::Fail("The argument template file, '%s', does not match the stack settings template file, '%s'\n",
                argumentFile, settingsFile);
  }
  while (!settings.empty() && !argument.empty() && settings.back() == argument.back()) {
    settings.pop_back();
    argument.pop_back();
  }
  run.directoryCountToRoot = static_cast<int>(settings.size() + argument.size());
  std::string up;
  for (int i = 0; i < run.directoryCountToRoot; ++i) up += "../";
  run.projectRootDirectory = up.empty() ? "." : platform::CleanPath(up);
}

// The nested template's path from the deployment, which leads from the
// stack template's directory, as a path from the working directory.
std::string nestedTemplateFromHere(const std::string& argumentTemplate, const std::string& nestedPath) {
  std::string clean = platform::CleanPath(argumentTemplate);
  size_t slash = clean.rfind('/');
  std::string dir = slash == std::string::npos ? "." : clean.substr(0, slash + 1);
  return platform::CleanPath(dir + "/" + nestedPath);
}

// ---- function-ARN mode -----------------------------------------------------

// Every text goes through the YAML quoting, so that a value that would
// read as something else (or break the document) stays the text it is.
std::string quoted(const std::string& value) {
  auto q = yaml::QuotedString(value);
  if (!q) fatal::Fail("Failed to create quoted version of '%s': %s\n", value, q.error().message);
  return *q;
}

// A scalar's later lines (a block's content, a folded quoted text) moved
// under a key at indent, where they read back as the same text; empty lines
// stay empty.
std::string underKey(int indent, const std::string& scalar) {
  std::string out;
  size_t start = 0;
  for (size_t nl; (nl = scalar.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.append(scalar, start, nl + 1 - start);
    if (nl + 1 < scalar.size() && scalar[nl + 1] != '\n') out.append(static_cast<size_t>(indent), ' ');
  }
  out.append(scalar, start, std::string::npos);
  return out;
}

// Writes the one-function template of function-ARN mode and returns its path.
std::string writeGeneratedTemplate(const LocalInvokeRun& run, const aws::FunctionConfiguration& config) {
  const LocalInvokeArgs& a = run.localInvokeArgs;
  std::error_code ec;
  std::filesystem::create_directory(".corbelix", ec);
  const std::string path = (std::filesystem::path(".corbelix") / "template.yaml").string();

  std::string text;
  auto line = [&text](int indent, const std::string& content) { text += std::string(indent, ' ') + content + "\n"; };
  line(0, "AWSTemplateFormatVersion: 2010-09-09");
  line(0, "Transform: AWS::Serverless-2016-10-31");
  line(0, "Description: A temporary template generated by Corbelix for local invoke.");
  line(0, "Resources:");
  line(2, "Function:");
  line(4, "Type: AWS::Serverless::Function");
  line(4, "Properties:");
  line(6, "FunctionName: " + quoted(config.FunctionName));
  line(6, "Description: " + quoted(config.Description));
  line(6, "CodeUri: " + quoted(platform::CleanPath("../" + a.sourceDir)));
  line(6, "Handler: " + quoted(a.handlerOverride.empty() ? config.Handler : a.handlerOverride));
  line(6, "Runtime: " + quoted(config.Runtime));
  line(6, platform::Sprintf("MemorySize: %d", config.MemorySize));
  line(6, platform::Sprintf("Timeout: %d", config.Timeout));
  line(6, "Tracing: Active");
  if (!config.Layers.empty()) {
    line(6, "Layers:");
    for (const std::string& layer : config.Layers) line(8, "- " + quoted(layer));
  }
  if (!config.EnvironmentVariables.empty()) {
    line(6, "Environment:");
    line(8, "Variables:");
    for (const auto& [name, value] : config.EnvironmentVariables)
      line(10, quoted(name) + ": " + underKey(10, quoted(value)));
  }

  // Whole or not at all: a half template would fail later with a misleading
  // error.
  if (auto st = platform::WriteFileAtomicAt(AT_FDCWD, path, text, -1, path); !st.ok()) {
    colorOutput(redText.Wrap(platform::Sprintf("Failed to create temporary template (%s): %s", path,
                                               st.error().message) +
                             "\n"));
    fatal::Exit(1);
  }
  return path;
}

// ---- watch mode ------------------------------------------------------------

// A one-slot channel of change notices: a notice offered while one is
// pending is dropped.
class NoticeSlot {
 public:
  void offer() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return pending_; });
    pending_ = false;
  }
  void drain() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

std::string readAllStdin() {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal::Fail("Failed to read stdin: %s\n", errnoText());
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

[[noreturn]] void watchLoop(LocalInvokeRun& run, const aws::Session& session, const utils::AwsCreds& creds,
                            const std::string& region, aws::FunctionConfiguration config,
                            const std::string& functionIdentifier, const std::string& parameterOverrides) {
  LocalInvokeArgs& a = run.localInvokeArgs;
  if (a.readStdin) {
    a.inputString = readAllStdin();
    a.readStdin = false;
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) fatal::Fail("Failed to get current working directory: %s\n", ec.message());
  std::printf("Monitoring the filesystem tree rooted at %s for changes...\n", cwd.c_str());
  std::fflush(stdout);

  auto notices = std::make_shared<NoticeSlot>();
  notices->offer();
  // Watches until the process ends: the loop below never leaves this scope.
  std::jthread watcher([dir = cwd.string(), notices](std::stop_token stop) {
    (void)utils::Watch(
        dir,
        [notices](const std::string& path, const std::string& op) {
          if (op == "CHMOD" || op == "ERROR") return;
          std::printf("Event:  %s %s\n", path.c_str(), op.c_str());
          std::fflush(stdout);
          notices->offer();
        },
        stop);
  });

  for (bool first = true;; first = false) {
    notices->wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    notices->drain();
    if (!first) {
      auto fresh = utils::getLambda(session)->GetFunctionConfiguration({functionIdentifier, ""});
      if (!fresh) fatal::Fail("Failed to get function configuration : %s\n", fresh.error().message);
      config = *fresh;
    }
    int buildVersion = 0;
    if (a.build) {
      buildVersion = invokeLocalBuild(run, creds);
      // What the build itself changed starts no cycle.
      notices->drain();
    }
    invokeSamLocal(run, region, config, parameterOverrides, buildVersion);
  }
}

Registration localInvokeRegistration("localinvoke", [] {
  Command& c = localInvokeCmd;
  c.Use = "invoke --stack-name=<name> --env-name=<name> --function-id=<function-logical-id>";
  c.Short = "Execute a function locally";
  c.Long = "Run local function code using the cloud-side environment";
  c.Example =
      "\n"
      "# Given the stack \"my-stack\" deployed to the \"development\" environment, run a local instance of its\n"
      "# function \"Function2\" with the SAM CLI. With the template at the root of the project repository, run\n"
      "# this from that root.\n"
      "\n"
      "corbelix local invoke -n my-stack -e development --function-id Function2";
  auto& f = c.Flags();
  f.SetNormalizeFunc(localInvokeNormalizeFunc);
  f.String("function-id", "f", "", "The logical ID of the function to be invoked");
  f.String("function-arn", "", "", "The ARN of the function to be invoked");
  f.String("source-dir", "", "", "Path to the function's source directory [Only used with function-arn]");
  f.String("handler", "", "",
           "Use the given {filename}.{handler-method} instead of the Handler value configured in AWS Lambda");
  f.Bool("watch", "", false, "Monitor the filesystem tree for changes");
  f.String("input", "", "", "A JSON string to be given as function input");
  f.String("input-file", "", "", "A file containing function input JSON").SetUse(Flag::Use::Local);
  f.Bool("stdin", "", false, "Function input should be read from standard input as JSON");
  f.Bool("force-corbelix-nested-stacks", "", false,
         "Use Corbelix nested stack support regardless of CodeBuild sam CLI version")
      .SetHidden(true);
  addLocalRunCommand(c,
                     {.build = "Build before invoking",
                      .useContainer = "Run 'sam build' with the '--use-container' flag to build your function inside "
                                      "an AWS Lambda-like Docker container",
                      .noAssumeRole = "Do not assume the function role; instead execute using the user's own role"},
                     readLocalInvokeArgs, localInvoke);
});

}  // namespace

void localInvoke(LocalInvokeArgs& options) {
  LocalInvokeRun run;
  run.localInvokeArgs = options;
  LocalInvokeArgs& a = run.localInvokeArgs;
  {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    run.workingDirectory = ec ? "" : cwd.string();
  }

  std::string region, functionIdentifier, parameterOverrides, nestedTemplatePath;
  const bool arnMode = !a.functionARN.empty();
  if (arnMode) {
    re2::RE2::PartialMatch(a.functionARN, *lambdaArnRE, &region);
    functionIdentifier = a.functionARN;
    a.simpleFunctionId = "Function";
  } else {
    std::string orgId = corbelixApi::GetOrgID();
    a.useSamNested =
        a.forceCorbelixNestedStacks ? false : buildutils::UsingSamNestedStacks(run.stackRecord, orgId, a.stackName);
    run.localStackInfo =
        std::make_shared<corbelixApi::StacksStackGetResult>(corbelixApi::StacksStackGet({orgId, a.stackName}));
    if (run.localStackInfo->TemplatePath.empty()) {
      std::string completed = a.templatePath;
      while (completed.rfind("../", 0) == 0) completed.erase(0, 3);
      run.localStackInfo->TemplatePath = completed.empty() ? "template.yaml" : completed;
    }
    if (a.templatePath.empty()) {
      a.templatePath = run.localStackInfo->TemplatePath;
      std::printf("Using template at %s\n", a.templatePath.c_str());
    }
    if (a.deployHooksDir.empty())
      a.deployHooksDir = run.localStackInfo->DeploymentHooksDirectory.empty()
                             ? "deployHooks"
                             : run.localStackInfo->DeploymentHooksDirectory;
    a.isNestedStackTemplatePath = a.functionId.find('/') != std::string::npos;

    auto [contents, nestedPath] = getDeploymentContents(orgId, a.stackName, a.envName, a.functionId);
    nestedTemplatePath = nestedPath;
    a.simpleFunctionId = lastElement(a.functionId);
    const corbelixApi::PhysicalResource* physical = nullptr;
    if (contents.Sam)
      if (auto it = contents.Sam->Resources.find(a.simpleFunctionId); it != contents.Sam->Resources.end())
        physical = &it->second;
    if (!physical)
      fatal::Fail("The function '%s' does not exist in the deployed stack '%s-%s'\n", a.functionId, a.stackName,
                  a.envName);
    functionIdentifier = physical->PhysicalId.S;
    auto resource = contents.Sam->Stack.Resources.find(a.simpleFunctionId);
    if (resource == contents.Sam->Stack.Resources.end())
      fatal::Fail("The function '%s' does not exist in the deployed stack template\n", a.functionId);
    const bool edge = resource->second.Type == "Custom::CorbelixEdgeFunction";
    if (edge)
      functionIdentifier =
          platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", "us-east-1", contents.AwsAccountId, functionIdentifier);
    ParameterOverrides overrides;
    updateParameterOverrides(contents, overrides);
    auto overridesText = generateParameterOverridesString(overrides);
    if (!overridesText) fatal::Fail("%s\n", overridesText.error().message);
    parameterOverrides = *overridesText;
    region = edge ? "us-east-1" : contents.Region;
  }

  utils::AwsCreds creds = utils::GetAWSCreds();
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, region);
  run.adminSts = utils::getSts(*session);
  auto identity = run.adminSts->GetCallerIdentity();
  if (!identity) fatal::Fail("Failed to get caller identity: %s\n", identity.error().message);
  errorIfRootUser(identity->Arn);

  auto [config, modified] = getUpdateFunctionConfig(*session, *identity, functionIdentifier, a.assumeRole);
  if (modified) waitForTrustPolicyChange();

  if (arnMode) {
    run.projectRootDirectory = ".";
    run.directoryCountToRoot = 0;
    a.templatePath = writeGeneratedTemplate(run, config);
  } else {
    computeProjectRoot(run, run.localStackInfo->TemplatePath, a.templatePath);
    if (!a.useSamNested && !nestedTemplatePath.empty())
      a.templatePath = nestedTemplateFromHere(a.templatePath, nestedTemplatePath);
  }

  if (a.watch) watchLoop(run, *session, creds, region, config, functionIdentifier, parameterOverrides);

  int buildVersion = a.build ? invokeLocalBuild(run, creds) : 0;
  invokeSamLocal(run, region, config, parameterOverrides, buildVersion);
  platform::RemoveTempFiles();
}

}  // namespace cmd
