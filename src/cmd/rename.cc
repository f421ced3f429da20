// corbelix rename: give a stack a new name at the service.
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/printers.h"

namespace cmd {

namespace {

Command stackRenameCmd;

struct StackRenameArgs {
  std::string name;
  std::string newName;
};
StackRenameArgs stackRenameArgs;

void stackRename() {
  corbelixApi::StacksStackRenamePost({corbelixApi::GetOrgID(), stackRenameArgs.name, stackRenameArgs.newName});
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status renameArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted.");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  stackRenameArgs.name = p.GetString("stack-name");
  if (stackRenameArgs.name.empty()) return config::RequiredParameter("stack-name");
  stackRenameArgs.newName = p.GetString("new-name");
  if (stackRenameArgs.newName.empty()) return config::RequiredParameter("new-name");
  return {};
}

Registration renameRegistration("rename", [] {
  stackRenameCmd.Use = "rename";
  stackRenameCmd.Short = "Rename a stack";
  stackRenameCmd.Long = "Rename a stack";
  stackRenameCmd.Flags().String("stack-name", "n", "", "The stack name");
  stackRenameCmd.Flags().String("new-name", "", "", "The new stack name");
  stackRenameCmd.ArgumentHook = renameArgs;
  stackRenameCmd.RunHook = [](Command&, const Args&) { stackRename(); };
  RootCmd.AddCommand(&stackRenameCmd);
});

}  // namespace

}  // namespace cmd
