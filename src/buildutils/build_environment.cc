#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buildutils/build_environment.h"
#include "corbelixApi/settings.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "platform/mask.h"

namespace buildutils {

namespace {

// The kind name that %T prints for a decoded JSON value.
platform::Arg kindOf(const corbelixApi::Json& v) {
  platform::Kind k = platform::Kind::Nil;
  if (v.is_object())
    k = platform::Kind::Map;
  else if (v.is_array())
    k = platform::Kind::List;
  else if (v.is_string())
    k = platform::Kind::String;
  else if (v.is_boolean())
    k = platform::Kind::Bool;
  else if (v.is_number())
    k = platform::Kind::Float64;
  return platform::Arg::Rendered(k, "");
}

// The program's own variables carry its endpoints and credentials: no
// organisation setting may change them for a user.
bool ownVariable(const std::string& name) {
  return name.rfind("CORBELIX_", 0) == 0 || name.rfind("_CORBELIX_", 0) == 0;
}

}  // namespace

void SetupBuildEnvironment(bool debug) {
  corbelixApi::SettingsOrgSettingGetResult reply = corbelixApi::SettingsOrgSettingGet({"build-environment"});
  const corbelixApi::Json& values = reply.Values;
  if (!values.is_object()) fatal::Fail("Error: build-environment content unexpected, type %T\n", kindOf(values));
  auto env = values.find("environment");
  if (env == values.end()) fatal::Fail("Error: build-environment content error, expected environment\n");
  if (!env->is_object()) fatal::Fail("Error: build-environment environment unexpected, type %T\n", kindOf(*env));

  std::vector<std::string> names;
  for (auto it = env->begin(); it != env->end(); ++it) names.push_back(it.key());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const corbelixApi::Json& value = (*env)[name];
    if (!value.is_string()) fatal::Fail("Error: build-environment value unexpected, type %T\n", kindOf(value));
    if (ownVariable(name)) {
      fatal::ColorError(fatal::YellowText.Wrap("Warning: build-environment variable %s refused: the program's own "
                                               "CORBELIX_* and _CORBELIX_* variables are not the organisation's "
                                               "to set\n"),
                        name);
      continue;
    }
    std::string text = value.get<std::string>();
    if (debug) {
      // Organisations keep tokens in their build environment.
      std::string line = platform::Sprintf("[DEBUG] Setenv %s = %s\n", name, platform::MaskSecret(text));
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        text.find('\0') != std::string::npos)
      fatal::Fail("Error: %s\n", "setenv: invalid argument");
    if (::setenv(name.c_str(), text.c_str(), 1) != 0) fatal::Fail("Error: setenv: %s\n", std::strerror(errno));
  }
}

}  // namespace buildutils
