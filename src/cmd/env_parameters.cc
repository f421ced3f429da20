// corbelix env parameters: show, edit, get and set an environment's
// parameters document, with hidden copies of the four directly under env.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/env.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/parameters.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/atomic_file.h"
#include "platform/compact_json.h"
#include "platform/private_files.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "utils/exec.h"
#include "utils/prompts.h"
#include "utils/walk_json.h"

namespace cmd {

namespace {

Command envParamsCmd;
Command envParamsShowCmd, envParamsEditCmd, envParamsGetCmd, envParamsSetCmd;
// The hidden copies under env.
Command envShowCopy, envEditCopy, envGetCopy, envSetCopy;

struct EnvParamsShowArgs {
  std::string name;
} envParamsShowArgs;
struct EnvParamsEditArgs {
  std::string name;
  std::string editor;
  bool readStdin = false;
} envParamsEditArgs;
struct EnvParamsGetArgs {
  std::string name;
  std::string jsonPath;
} envParamsGetArgs;
struct EnvParamsSetArgs {
  std::string name;
  std::string valueType;
  bool doDelete = false;
  std::string jsonPath;
  std::string value;
} envParamsSetArgs;

void envParamsShow() {
  std::string owner = corbelixApi::GetOrgID();
  auto doc = corbelixApi::EnvironmentsConfigGet({envParamsShowArgs.name, owner});
  std::string out = doc.Config + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

struct timespec getModificationTime(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    colorError(errorText.Wrap("Cannot open %s\n"), path);
    fatal::Exit(1);
  }
  struct stat st;
  int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc != 0) fatal::Fail("Cannot stat %s\n", path);
  return st.st_mtim;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The user's edit could not be saved: the file leaves the clean-up list,
// stays private, and its path follows the error so that the user can retry.
[[noreturn]] void keepEdit(const std::string& path) {
  ::chmod(path.c_str(), 0600);
  // Out of the run's own folder, which goes when the run ends.
  auto kept = platform::KeepPrivateFile(path);
  if (!kept) fatal::Fail("Failed to keep the edited document: %s\n", kept.error().message);
  fatal::Fail("The edited document is kept in %s\n", *kept);
}

void envParamsEdit() {
  std::string text, version;
  if (envParamsEditArgs.readStdin) {
    text = readAllStdin();
    if (!platform::ValidUtf8(text)) fatal::Fail("Standard input is not valid UTF-8\n");
  }
  std::string owner = corbelixApi::GetOrgID();
  if (!envParamsEditArgs.readStdin) {
    auto doc = corbelixApi::EnvironmentsConfigGet({envParamsEditArgs.name, owner});
    text = std::move(doc.Config);
    version = std::move(doc.CurrentVersion);
  }

  // Removed on interrupts and wherever nothing of the user's would be lost;
  // the failures after an edit keep it. A run killed outright leaves it to
  // the next run's clean-up.
  auto file = platform::CreatePrivateFile("corbelix", "", false);
  if (!file) fatal::Fail("Failed to create temp file: %s", file.error().message);
  ::close(file->fd);
  std::string path = file->path;
  if (auto st = platform::WriteFileAtomic(path, text, 0600); !st.ok())
    fatal::Fail("Failed to write data to temp file: %s", st.error().message);

  if (!envParamsEditArgs.readStdin) {
    struct timespec before = getModificationTime(path);
    utils::Cmd editor = utils::execWrapper->Command(envParamsEditArgs.editor, {path});
    editor.Stdin = utils::ChildInput::Inherit();
    editor.Stdout = utils::ChildOutput::Inherit();
    editor.Stderr = utils::ChildOutput::Null();
    if (!editor.Run().ok()) {
      fatal::Error("Failed to exec editor %s\n", envParamsEditArgs.editor);
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && !sameTime(before, st.st_mtim)) keepEdit(path);
      fatal::Exit(1);
    }
    struct timespec after = getModificationTime(path);
    if (sameTime(before, after)) {
      fatal::ColorPrintln(greenText, "Environment unmodified.");
      ::unlink(path.c_str());
      return;
    }
  }

  auto edited = platform::ReadRegularFile(path);
  if (!edited) {
    fatal::Error("Failed to read temp file %s\n", edited.error().message);
    keepEdit(path);
  }
  if (!platform::ValidUtf8(*edited)) {
    fatal::Error("The edited document is not valid UTF-8\n");
    keepEdit(path);
  }

  platform::Status saved = corbelixApi::TryEnvironmentsConfigPut({envParamsEditArgs.name, owner, *edited, version});
  if (!saved) {
    fatal::Error("%s", saved.error().message);
    keepEdit(path);
  }
  fatal::ColorPrintln(greenText, "Environment saved.");
  ::unlink(path.c_str());
}

void envGetSet(const std::string& environmentName, const std::string& path, const std::string& operation,
               const nlohmann::json& newValue) {
  std::string owner = corbelixApi::GetOrgID();
  auto doc = corbelixApi::EnvironmentsConfigGet({environmentName, owner});
  nlohmann::json tree;
  try {
    tree = nlohmann::json::parse(doc.Config);
  } catch (const nlohmann::json::exception& e) {
    fatal::Fail("Unable to decode environment JSON: %s\n", std::string(e.what()));
  }
  auto found = utils::WalkJson(tree, path, operation, newValue);
  if (!found) {
    fatal::PrintError("%s\n", found.error().message);
    fatal::Exit(1);
  }
  if (operation == "get") {
    utils::PrintAsJson(*found);
    std::fputs("\n", stdout);
    return;
  }
  platform::Result<std::string> document = platform::CompactJson(tree);
  if (!document) fatal::Fail("Failed to save environment parameters: %s\n", document.error().message);
  corbelixApi::EnvironmentsConfigPut({environmentName, owner, std::move(*document), ""});
  fatal::ColorPrintln(greenText, "Environment saved.");
}

void envParamsSet() {
  if (envParamsSetArgs.valueType != "string")
    colorOutput(yellowText.Wrap(
        "Warning: Ignoring parameter type. Corbelix no longer interprets Parameter Store values as non-string "
        "types.\n"));
  envGetSet(envParamsSetArgs.name, envParamsSetArgs.jsonPath, envParamsSetArgs.doDelete ? "delete" : "set",
            nlohmann::json(envParamsSetArgs.value));
}

const char* const kNoPositional = "No positional arguments are accepted";

platform::Status showArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail(kNoPositional);
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  envParamsShowArgs.name = p.GetString("env-name");
  if (envParamsShowArgs.name.empty()) return config::RequiredParameter("env-name");
  return {};
}

platform::Status editArgs(Command& c, const Args& args) {
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  if (p.GetBool("non-interactive")) return platform::Status::Fail("Editor cannot be run unless interactive");
  if (!args.empty()) return platform::Status::Fail(kNoPositional);
  envParamsEditArgs.name = p.GetString("env-name");
  if (envParamsEditArgs.name.empty()) return config::RequiredParameter("env-name");
  envParamsEditArgs.editor = p.GetString("editor");
  envParamsEditArgs.readStdin = p.GetBool("stdin");
  return {};
}

platform::Status getArgs(Command& c, const Args& args) {
  if (args.size() != 1) return platform::Status::Fail("Expected exactly one positional argument");
  envParamsGetArgs.jsonPath = args[0];
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  envParamsGetArgs.name = p.GetString("env-name");
  if (envParamsGetArgs.name.empty()) return config::RequiredParameter("env-name");
  return {};
}

platform::Status setArgs(Command& c, const Args& args) {
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  EnvParamsSetArgs& a = envParamsSetArgs;
  a.name = p.GetString("env-name");
  if (a.name.empty()) return config::RequiredParameter("env-name");
  a.doDelete = p.GetBool("delete");
  a.valueType = p.GetString("type");
  if (a.valueType != "string" && a.valueType != "number" && a.valueType != "boolean" && a.valueType != "null")
    return platform::Status::Fail("Invalid type: " + a.valueType);
  if (args.empty()) return platform::Status::Fail("Not enough arguments");
  a.jsonPath = args[0];
  a.value.clear();
  if (a.doDelete) {
    if (args.size() > 1) return platform::Status::Fail("Too many arguments for delete.\n");
  } else if (a.valueType == "null") {
    if (args.size() > 1) return platform::Status::Fail("Any value argument is ignored for the null type");
  } else {
    if (args.size() != 2) return platform::Status::Fail("Incorrect number of arguments for set.\n");
    a.value = args[1];
  }
  return {};
}

constexpr platform::PromptNeed kEditParameters{"for the edited environment parameters",
                                               "--stdin, or --editor with an editor that needs no terminal"};

// An editor the user named runs as it is; the default one draws on the
// terminal, which must be there.
std::string resolveEditor() {
  if (!envParamsEditArgs.editor.empty()) return envParamsEditArgs.editor;
  for (const char* name : {"VISUAL", "EDITOR"})
    if (const char* v = std::getenv(name); v && *v) return v;
  if (!envParamsEditArgs.readStdin) utils::RequireTerminal(platform::Ask<kEditParameters>());
  return "vi";
}

void defineShow(Command& c) {
  c.Use = "show --env-name=<name>";
  c.Short = "Display environment parameters as JSON";
  c.Long = "Display an environment parameters as JSON";
  c.Flags().String("env-name", "e", "", "environment name");
  c.ArgumentHook = showArgs;
  c.RunHook = [](Command&, const Args&) { envParamsShow(); };
}

void defineEdit(Command& c) {
  c.Use = "edit --env-name=<name>";
  c.Short = "Open user editor on environment parameters JSON";
  c.Long = c.Short;
  c.Flags().String("env-name", "e", "", "environment name");
  c.Flags().String("editor", "", "", "editor").SetUse(Flag::Use::Local);
  c.Flags().Bool("stdin", "", false,
                 "read environment config from stdin and save to server instead of launching editor");
  c.ArgumentHook = editArgs;
  c.RunHook = [](Command&, const Args&) {
    envParamsEditArgs.editor = resolveEditor();
    envParamsEdit();
  };
}

void defineGet(Command& c) {
  c.Use = "get --env-name=<name> <JSON key path>";
  c.Short = "Display data from environment parameters as JSON";
  c.Long = c.Short;
  c.Example = "  corbelix env parameters get -e production database.tableName";
  c.Flags().String("env-name", "e", "", "environment name");
  c.ArgumentHook = getArgs;
  c.RunHook = [](Command&, const Args&) {
    envGetSet(envParamsGetArgs.name, envParamsGetArgs.jsonPath, "get", nlohmann::json());
  };
}

void defineSet(Command& c) {
  c.Use = "set --env-name=<name> <JSON key path> [<value>]";
  c.Short = "Change an environment parameter element";
  c.Long = "Set a JSON element in an environment, create a new element with a value, or delete an existing element";
  c.Example = "  corbelix env parameters set -e production database.tableName users";
  c.Flags().String("env-name", "e", "", "environment name");
  c.Flags().String("type", "", "string", "value type (string, boolean, or number)");
  (void)c.Flags().MarkHidden("type");
  c.Flags().Bool("delete", "d", false, "delete JSON key");
  c.ArgumentHook = setArgs;
  c.RunHook = [](Command&, const Args&) { envParamsSet(); };
}

Registration envParamsRegistration("env_params", [] {
  envParamsCmd.Use = "parameters";
  envParamsCmd.Short = "Manipulate environment parameters";
  envParamsCmd.Long = "Manipulate Corbelix environment parameters";
  envCmd.AddCommand(&envParamsCmd);

  defineShow(envParamsShowCmd);
  defineEdit(envParamsEditCmd);
  defineGet(envParamsGetCmd);
  defineSet(envParamsSetCmd);
  envParamsCmd.AddCommand(&envParamsShowCmd);
  envParamsCmd.AddCommand(&envParamsEditCmd);
  envParamsCmd.AddCommand(&envParamsGetCmd);
  envParamsCmd.AddCommand(&envParamsSetCmd);

  defineEdit(envEditCopy);
  defineGet(envGetCopy);
  defineSet(envSetCopy);
  defineShow(envShowCopy);
  for (Command* copy : {&envEditCopy, &envGetCopy, &envSetCopy, &envShowCopy}) {
    copy->Hidden = true;
    envCmd.AddCommand(copy);
  }
});

}  // namespace

}  // namespace cmd
