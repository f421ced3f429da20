// Local runs: one `sam local invoke` run with the function's cloud-side
// environment, role credentials and the stack's parameter values, and the
// pieces both local runs use to run sam.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/local.h"
#include "cmd/local_role.h"
#include "cmd/local_sam.h"
#include "cmd/local_template.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "utils/aws_session.h"
#include "utils/exec.h"
#include "yaml/yaml.h"

namespace cmd {

namespace {

std::string errnoText() { return std::strerror(errno); }

std::string joinPath(std::initializer_list<std::string> parts) {
  std::filesystem::path p;
  for (const std::string& part : parts) p /= part;
  return p.lexically_normal().string();
}

// The value as sam unquotes it: plain when nothing in it is special to
// that reading, else in double quotes with its own double quotes escaped.
// sam's only escapes are a backslash before a blank, a double or a single
// quote; every other backslash stays as it is, so none is doubled. A value
// with a backslash before one of those (or before a line end, or at its
// end) has no form sam reads back, and is refused rather than changed.
platform::Result<std::string> overrideValue(const std::string& key, const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') continue;
    if (i + 1 == value.size() || std::string_view(" \"'\n").find(value[i + 1]) != std::string_view::npos)
      return platform::Error{platform::Sprintf(
          "The value of parameter %s cannot be passed to sam: sam reads a backslash before a blank, a quote, a line "
          "end or the end of the value as an escape",
          key)};
  }
  if (!value.empty() && value.find_first_of(" \t\n\r,\"'\\") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char ch : value) {
    if (ch == '"') quoted += '\\';
    quoted += ch;
  }
  return quoted + "\"";
}

}  // namespace

void updateParameterOverrides(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                              ParameterOverrides& overrides) {
  if (!contents.Sam) return;
  for (const corbelixApi::SamStackParameter& p : contents.Sam->StackData.Parameters)
    overrides[p.ParameterKey] = p.ResolvedValue.empty() ? p.ParameterValue : p.ResolvedValue;
}

platform::Result<std::string> generateParameterOverridesString(const ParameterOverrides& overrides) {
  std::string text;
  for (const auto& [key, value] : overrides) {
    auto quoted = overrideValue(key, value);
    if (!quoted) return quoted.error();
    if (!text.empty()) text += " ";
    text += platform::Sprintf("ParameterKey=%s,ParameterValue=%s", key, *quoted);
  }
  return text;
}

void overrideEnvFromFile(std::map<std::string, std::string>& env, const std::string& path) {
  auto loaded = yaml::LoadFile(path);
  if (!loaded) {
    fatal::PrintError("%s", loaded.error().message);
    fatal::Exit(1);
  }
  const yaml::MapRef& values = *loaded;
  if (!values) return;
  for (const auto& [name, value] : *values) env[name.str()] = value.String();
}

void streamOutput(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] == '\r') buf[i] = '\n';
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(STDOUT_FILENO, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += w;
    }
  }
}

void invokeSamLocal(LocalInvokeRun& run, const std::string& region, const aws::FunctionConfiguration& config,
                    const std::string& parameterOverrides, int buildVersion) {
  const LocalInvokeArgs& a = run.localInvokeArgs;
  std::vector<std::string> args = {"local", "invoke"};

  std::string templatePath;
  if (a.build) {
    templatePath = builtTemplatePath(run, buildVersion);
  } else {
    run.augmentedTemplatePath =
        augmentTemplateTree(run, a.templatePath, a.simpleFunctionId, a.assumeRole, a.forceCorbelixNestedStacks);
    templatePath = run.augmentedTemplatePath;
    if (a.debug) std::printf("Wrote updated template at %s\n", templatePath.c_str());
  }
  args.insert(args.end(), {"-t", templatePath});

  if (!a.inputFile.empty()) {
    struct stat st {};
    if (::stat(a.inputFile.c_str(), &st) != 0)
      fatal::Fail("Cannot access event input file: %s\n", "stat " + a.inputFile + ": " + errnoText());
  }

  std::string functionIdentifier = !a.functionARN.empty() ? "Function"
                                   : a.useSamNested       ? a.functionId
                                                          : a.simpleFunctionId;

  FunctionsEnv functionsEnv;
  std::map<std::string, std::string>& env = functionsEnv[a.simpleFunctionId];
  for (const auto& [name, value] : config.EnvironmentVariables) env[name] = value;
  std::optional<RoleCredentials> credentials;
  if (a.assumeRole) {
    credentials = assumeRole(run, config.Role, true);
    std::printf("Successfully generated credentials\n");
    if (a.debug) std::printf("Generated AWS_ACCESS_KEY_ID: %s\n", std::get<0>(*credentials).c_str());
  }
  std::map<std::string, std::string> fileVariables;
  if (!a.envVars.empty()) overrideEnvFromFile(fileVariables, a.envVars);
  addRunVariables(env, credentials ? &*credentials : nullptr, region, fileVariables);

  const std::string envPath = writeEnvVarsFile(functionsEnv, a.debug);
  args.insert(args.end(), {"--env-vars", envPath});

  auto optional = [&](const std::string& flag, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {flag, value});
  };
  optional("--debug-port", a.debugPort);
  optional("--debugger-path", a.debuggerPath);
  optional("--debug-args", a.debugArgs);
  if (a.debug) args.push_back("--debug");
  optional("--docker-network", a.dockerNetwork);
  optional("--parameter-overrides", parameterOverrides);
  optional("--profile", a.awsProfile);

  utils::ChildInput input = utils::ChildInput::Inherit();
  if (!a.inputFile.empty()) {
    args.insert(args.end(), {"--event", a.inputFile});
  } else if (!a.inputString.empty()) {
    args.insert(args.end(), {"--event", "-"});
    input = utils::ChildInput::Text(a.inputString);
  } else if (a.readStdin) {
    args.insert(args.end(), {"--event", "-"});
  } else {
    args.push_back("--no-event");
  }
  args.push_back(functionIdentifier);

  if (a.debug) {
    std::string line = "sam";
    for (const std::string& arg : args) line += " " + arg;
    std::printf("Command: [%s]\n", line.c_str());
  }
  std::fflush(stdout);

  platform::Status st = runSam(args, samEnvironment(region), std::move(input), false);
  if (!st.ok()) fatal::Fail("sam local completed with error: %s\n", st.error().message);
  if (!a.debug) {
    std::error_code ec;
    std::filesystem::remove(envPath, ec);
  }
}

void addRunVariables(std::map<std::string, std::string>& env, const RoleCredentials* credentials,
                     const std::string& region, const std::map<std::string, std::string>& fileVariables) {
  if (credentials) {
    env["AWS_ACCESS_KEY_ID"] = std::get<0>(*credentials);
    env["AWS_SECRET_ACCESS_KEY"] = std::get<1>(*credentials);
    env["AWS_SESSION_TOKEN"] = std::get<2>(*credentials);
  }
  env["AWS_REGION"] = region;
  env["AWS_DEFAULT_REGION"] = region;
  for (const auto& [name, value] : fileVariables) env[name] = value;
}

bool sessionHasKeys() { return !utils::SessionInfo.AccessKeyId.empty(); }

std::vector<std::string> samEnvironment(const std::string& region) {
  std::vector<std::string> overrides = {"AWS_DEFAULT_REGION=" + region};
  if (!sessionHasKeys()) return utils::MergeEnv(utils::Environ(), overrides);
  overrides.push_back("AWS_ACCESS_KEY_ID=" + utils::SessionInfo.AccessKeyId);
  overrides.push_back("AWS_SECRET_ACCESS_KEY=" + utils::SessionInfo.SecretAccessKey);
  if (!utils::SessionInfo.SessionToken.empty()) {
    overrides.push_back("AWS_SESSION_TOKEN=" + utils::SessionInfo.SessionToken);
    return utils::MergeEnv(utils::Environ(), overrides);
  }
  // A token left in the environment does not belong to these keys.
  return utils::MergeEnv(utils::WithoutEnv(utils::Environ(), "AWS_SESSION_TOKEN"), overrides);
}

platform::Status runSam(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        utils::ChildInput input, bool pipeStdout) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0)
    fatal::Fail("Failed to create pipe for command stdout: %s\n", errnoText());
  if (::pipe2(errPipe, O_CLOEXEC) != 0) fatal::Fail("Failed to create pipe for command stderr: %s\n", errnoText());

  utils::Cmd cmd = utils::execWrapper->Command("sam", args);
  cmd.Env = environment;
  cmd.Stdin = std::move(input);
  cmd.Stdout = pipeStdout ? utils::ChildOutput::Fd(outPipe[1]) : utils::ChildOutput::Inherit();
  cmd.Stderr = utils::ChildOutput::Fd(errPipe[1]);
  platform::Status st = cmd.Start();
  ::close(errPipe[1]);
  if (pipeStdout) ::close(outPipe[1]);
  std::thread errCopier(streamOutput, errPipe[0]);
  std::thread outCopier;
  if (pipeStdout) outCopier = std::thread(streamOutput, outPipe[0]);
  if (st.ok()) st = cmd.Wait();
  errCopier.join();
  if (outCopier.joinable()) outCopier.join();
  ::close(errPipe[0]);
  if (pipeStdout) ::close(outPipe[0]);
  return st;
}

std::string builtTemplatePath(const LocalRun& run, int buildVersion) {
  return joinPath({run.projectRootDirectory, buildVersion == 2 ? ".corbelix" : ".aws-sam", "build", "template.yaml"});
}

}  // namespace cmd
