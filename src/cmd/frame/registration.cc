// The command modules in the order in which they register their commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "cmd/frame/command.h"

namespace cmd::frame {

namespace {

// Constant-initialised, so registrations from other files' static objects
// can check it whatever the order of static initialisation.
constexpr std::string_view moduleOrder[] = {
    "aws_account", "aws_account_unlink", "bitbucket", "create",       "delete",     "deploy",
    "deploy_stage", "describe",          "dev_server", "edit",        "env",        "env_clone",
    "env_params",  "env_secrets",        "github",     "gitlab",      "gitproviders", "history",
    "init",        "invoke",             "list",       "localinvoke", "localstartapi", "login",
    "logs",        "metrics",            "pipeline",   "pluck-event", "rename",     "repository",
    "root",        "settings",           "undeploy",   "update",      "version",    "whoami",
};

std::map<std::string, std::vector<std::function<void()>>>& registry() {
  static std::map<std::string, std::vector<std::function<void()>>> r;
  return r;
}

}  // namespace

Registration::Registration(const char* module, std::function<void()> fn) {
  if (std::find(std::begin(moduleOrder), std::end(moduleOrder), module) == std::end(moduleOrder)) {
    std::fprintf(stderr, "unknown command module %s\n", module);
    std::abort();
  }
  registry()[module].push_back(std::move(fn));
}

const std::vector<std::string>& ModuleOrder() {
  static const std::vector<std::string> order(std::begin(moduleOrder), std::end(moduleOrder));
  return order;
}

std::vector<std::string> RegisteredModules() {
  std::vector<std::string> out;
  for (std::string_view m : moduleOrder)
    if (registry().count(std::string(m))) out.push_back(std::string(m));
  return out;
}

void RunRegistrations() {
  for (std::string_view m : moduleOrder) {
    auto it = registry().find(std::string(m));
    if (it == registry().end()) continue;
    for (auto& fn : it->second) fn();
  }
}

}  // namespace cmd::frame
