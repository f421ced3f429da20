// The command modules in the order in which they register their commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "cmd/command.h"

namespace cmd {

namespace {

const std::vector<std::string> moduleOrder = {
    "aws_account", "aws_account_unlink", "bitbucket", "create",       "delete",     "deploy",
    "deploy_stage", "describe",          "dev_server", "edit",        "env",        "env_clone",
    "env_params",  "env_secrets",        "github",     "gitlab",      "gitproviders", "history",
    "init",        "invoke",             "list",       "localinvoke", "localstartapi", "login",
    "logs",        "metrics",            "pipeline",   "pluck-event", "rename",     "repository",
    "root",        "settings",           "undeploy",   "update",      "version",    "whoami",
};

std::map<std::string, std::function<void()>>& registry() {
  static std::map<std::string, std::function<void()>> r;
  return r;
}

}  // namespace

Registration::Registration(const char* module, std::function<void()> fn) {
  if (std::find(moduleOrder.begin(), moduleOrder.end(), module) == moduleOrder.end()) {
    std::fprintf(stderr, "unknown command module %s\n", module);
    std::abort();
  }
  registry()[module] = std::move(fn);
}

const std::vector<std::string>& ModuleOrder() { return moduleOrder; }

std::vector<std::string> RegisteredModules() {
  std::vector<std::string> out;
  for (const auto& m : moduleOrder)
    if (registry().count(m)) out.push_back(m);
  return out;
}

void RunRegistrations() {
  for (const auto& m : moduleOrder) {
    auto it = registry().find(m);
    if (it != registry().end()) it->second();
  }
}

}  // namespace cmd
