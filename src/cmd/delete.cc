// corbelix delete: remove a stack's record from the service.
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "utils/prompts.h"
#include "cmd/colour_text.h"
#include "fatal/printers.h"

namespace cmd {

namespace {

Command stackDeleteCmd;

struct StackDeleteArgs {
  std::string name;
  bool interactive = true;
};
StackDeleteArgs stackDeleteArgs;

constexpr platform::PromptNeed kConfirmDelete{"whether to delete the stack", "--non-interactive"};

void stackDelete() {
  if (stackDeleteArgs.interactive &&
      !utils::Confirm(platform::Ask<kConfirmDelete>(),
                      platform::Sprintf("Really delete the stack \"%s\"?", stackDeleteArgs.name), false))
    fatal::Exit(0);
  corbelixApi::StacksStackDelete({corbelixApi::GetOrgID(), stackDeleteArgs.name});
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status deleteArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted.");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  stackDeleteArgs.name = p.GetString("stack-name");
  if (stackDeleteArgs.name.empty()) return config::RequiredParameter("stack-name");
  stackDeleteArgs.interactive = !p.GetBool("non-interactive");
  return {};
}

Registration deleteRegistration("delete", [] {
  stackDeleteCmd.Use = "delete";
  stackDeleteCmd.Short = "Delete a stack";
  stackDeleteCmd.Long =
      "Delete a stack from the Corbelix system.  The stack's repository and any deployments of the stack are "
      "unaffected.";
  stackDeleteCmd.Flags().String("stack-name", "n", "", "The stack name");
  stackDeleteCmd.ArgumentHook = deleteArgs;
  stackDeleteCmd.RunHook = [](Command&, const Args&) { stackDelete(); };
  RootCmd.AddCommand(&stackDeleteCmd);
});

}  // namespace

}  // namespace cmd
