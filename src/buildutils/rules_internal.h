// Shared pieces of the template rules that are no part of their interface.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "buildutils/template_rules.h"
#include "platform/format.h"

namespace buildutils::rules {

[[noreturn]] inline void fail(const RulesPolicy& policy, const std::string& message,
                              const std::optional<std::string>& err = std::nullopt) {
  policy.fail(message, err);
  std::abort();  // the report ends the run
}

inline void debug(const RulesPolicy& policy, const std::string& text) {
  if (policy.debug) policy.debug(text);
}

// Plain text on standard output.
void print(const std::string& text);

bool hasPrefix(std::string_view s, std::string_view prefix);
// Every occurrence of from in s replaced by to.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

}  // namespace buildutils::rules
