// corbelix pipeline execute-for-functions: runs one script in the source
// directory of every function of a SAM or Serverless Framework project whose
// runtime matches a pattern.
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "buildutils/shell_command.h"
#include "cmd/command.h"
#include "buildutils/template_io.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "platform/path.h"
#include "utils/exec.h"
#include "yaml/nested.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace cmd {

namespace {

Command pipelineCmd;
Command pipelineExecCmd;

struct {
  std::string file;  // absolute
  std::unique_ptr<re2::RE2> runtime;
  std::string templatePath;
} pipelineExecArgs;

// Lexical clean of a "/"-separated path, as the template layer cleans
// nested template paths: "a/./b/../c" is "a/c", "" is ".".
std::string cleanPath(const std::string& path) { return platform::CleanPath(path); }

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleanPath(path.substr(0, slash));
}

// rel below dir, as the nested walk joins template locations.
std::string joinPath(const std::string& dir, const std::string& rel) { return cleanPath(dir + "/" + rel); }

std::string currentDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) fatal::Fail("Failed to get current working directory: %s\n", ec.message());
  return cwd.string();
}

// The user's shell runs the script: the shell's -c text is the script's
// path, written in that shell's syntax.
utils::Cmd scriptCommand(const std::string& script) {
  const char* env = std::getenv("SHELL");
  std::string shell = env && *env ? env : "/bin/sh";
  return buildutils::ShellRunsProgram(shell, shell, script, {});
}

// Runs the script in dir and comes back to home. A directory that cannot
// be entered is passed over with a warning.
void runScriptIn(const std::string& dir, const std::string& function, const std::string& home) {
  if (::chdir(dir.c_str()) != 0) {
    int e = errno;
    fatal::ColorPrintln(fatal::YellowText,
                        platform::Sprintf("Warning: cannot enter directory '%s' of function '%s': %s; skipping", dir,
                                          function, std::string(std::strerror(e))));
    return;
  }
  std::fflush(stdout);
  std::fflush(fatal::ColourStdout());
  utils::Cmd c = scriptCommand(pipelineExecArgs.file);
  c.Stdin = utils::ChildInput::Inherit();
  c.Stdout = utils::ChildOutput::Inherit();
  c.Stderr = utils::ChildOutput::Inherit();
  platform::Status st = c.Run();
  if (!st.ok()) {
    fatal::PrintError("Error: %s\n", st.error().message);
    fatal::Exit(1);
  }
  if (::chdir(home.c_str()) != 0) {
    int e = errno;
    fatal::Fail("Failed to chdir to '%s': %s\n", home, std::string(std::strerror(e)));
  }
}

// The text under key; "" when it is missing or no text.
template <typename M>
std::string textUnder(const M& m, std::string_view key) {
  auto text = yaml::GetMapString(m, key);
  return text ? *text : std::string();
}

bool runtimeMatches(const std::string& runtime) { return re2::RE2::PartialMatch(runtime, *pipelineExecArgs.runtime); }

void printFunction(const std::string& label, const std::string& dir) {
  std::printf("%s", platform::Sprintf("\n\n%s\n", std::string(80, '=')).c_str());
  std::printf("%s", platform::Sprintf("%-14s %s\n", "Function:", label).c_str());
  std::printf("%s", platform::Sprintf("%-14s %s\n", "Source Path:", dir).c_str());
}

void samTemplate(const std::string& resourcePath, const std::string& templatePath, const std::string& home) {
  std::string templateDir = directoryOf(templatePath);
  auto doc = buildutils::LoadTemplate(templatePath);
  if (!doc) fatal::Fail("Failed to load template '%s': %s\n", templatePath, doc.error().message);
  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources) fatal::Fail("Failed to fetch Resources: %s\n", resources.error().message);
  if (!*resources) return;

  for (const auto& [id, resource] : **resources) {
    auto type = yaml::GetMapString(resource, "Type");
    if (!type) fatal::Fail("Cannot get Type for resource '%s': %s\n", id, type.error().message);
    if (*type != "AWS::Serverless::Function" && *type != "Custom::CorbelixEdgeFunction") continue;
    auto properties = yaml::GetMapMapping(resource, "Properties");
    if (!properties) fatal::Fail("Failed to get resource '%s' Properties: %s\n", id, properties.error().message);
    if (!*properties) continue;
    std::string runtime = textUnder(*properties, "Runtime");
    if (!runtimeMatches(runtime)) continue;
    std::string codeUri = textUnder(*properties, "CodeUri");
    std::string dir = joinPath(templateDir, codeUri);
    std::string label = resourcePath == "/" ? std::string(id) : resourcePath + "/" + id;
    printFunction(label, dir);
    runScriptIn(dir, label, home);
  }
}

void execForFunctionsSam() {
  std::string home = currentDirectory();
  std::string templatePath = pipelineExecArgs.templatePath.empty() ? "template.yaml" : pipelineExecArgs.templatePath;
  platform::Status st = yaml::ForEachNestedStack(
      templatePath, true, [&](const std::string& r, const std::string& t) { samTemplate(r, t, home); });
  if (!st.ok()) fatal::Fail("Template error: %v\n", st.error().message);
}

void execForFunctionsServerless() {
  std::string home = currentDirectory();
  std::string templatePath = pipelineExecArgs.templatePath.empty() ? "serverless.yml" : pipelineExecArgs.templatePath;
  std::string templateDir = directoryOf(templatePath);
  auto doc = buildutils::LoadTemplate(templatePath);
  if (!doc) fatal::Fail("Failed to load template '%s': %s\n", templatePath, doc.error().message);

  auto provider = yaml::GetMapMapping(*doc, "provider");
  if (!provider) fatal::Fail("Failed to fetch 'provider': %s\n", provider.error().message);
  std::string providerRuntime = textUnder(*provider, "runtime");

  auto functions = yaml::GetMapMapping(*doc, "functions");
  if (!functions || !*functions) {
    fatal::ColorOutput(fatal::YellowText.Wrap("Warning: Failed to fetch 'functions' map; skipping\n"));
    fatal::Exit(0);
  }

  for (const auto& [name, function] : **functions) {
    auto runtime = yaml::GetMapString(function, "runtime");
    if (!runtime) fatal::Fail("Cannot get runtime for function '%s': %s\n", name, runtime.error().message);
    if (runtime->empty()) *runtime = providerRuntime;
    if (!runtimeMatches(*runtime)) continue;

    std::string handler = textUnder(function, "handler");
    if (handler.empty()) {
      fatal::ColorOutput(fatal::YellowText.Wrap("Warning: no handler for function '%s'\n"), name);
      continue;
    }
    if (handler.find("${") != std::string::npos) {
      fatal::ColorOutput(fatal::YellowText.Wrap("Warning: handler for function '%s' contains a variable, skipping\n"),
                         name);
      continue;
    }
    runScriptIn(joinPath(templateDir, directoryOf(handler)), name.str(), home);
  }
}

void pipelineExecForFunctions() {
  const char* framework = std::getenv("CORBELIX_FRAMEWORK");
  std::string value = framework ? framework : "";
  if (value == "SAM") return execForFunctionsSam();
  if (value == "serverless") return execForFunctionsServerless();
  fatal::Fail("Unknown framework '%s'\n", value);
}

platform::Status pipelineExecArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted");
  auto& params = config::ParamConfig();
  params.BindPFlags(c.Flags());

  std::string file = params.GetString("file");
  if (file.empty()) return config::RequiredParameter("file");
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return platform::Status::Fail(ec.message());
  pipelineExecArgs.file = cleanPath(absolute.string());

  auto re = std::make_unique<re2::RE2>(params.GetString("runtime"), re2::RE2::Quiet);
  if (!re->ok()) return platform::Status::Fail(re->error());
  pipelineExecArgs.runtime = std::move(re);

  pipelineExecArgs.templatePath = params.GetString("template-path");
  return {};
}

Registration pipelineRegistration("pipeline", [] {
  pipelineCmd.Use = "pipeline";
  pipelineCmd.Short = "Manage pipelines";
  pipelineCmd.Hidden = true;

  pipelineExecCmd.Use = "execute-for-functions";
  pipelineExecCmd.Short = "Execute a script for template functions";
  pipelineExecCmd.Flags().String("runtime", "", ".*",
                                 "A regular expression indicating for which functions the script should execute");
  pipelineExecCmd.Flags()
      .String("file", "f", "", "The path to a script to execute in functions' CodeUri directories")
      .SetUse(Flag::Use::Local);
  pipelineExecCmd.Flags().String("template-path", "t", "",
                                 "The path to the stack template relative to project root, if not the default");
  pipelineExecCmd.ArgumentHook = pipelineExecArguments;
  pipelineExecCmd.RunHook = [](Command&, const Args&) { pipelineExecForFunctions(); };

  pipelineCmd.AddCommand(&pipelineExecCmd);
  RootCmd.AddCommand(&pipelineCmd);
});

}  // namespace

}  // namespace cmd
