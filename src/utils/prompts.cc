#include "utils/prompts.h"

namespace utils {

void ReportUnaskedPrompt(const platform::Error& failure, const PromptNeed& need) {
  if (failure.code != "noterminal") return;
  fatal::Error("Error: cannot ask %s: standard input is not a terminal; use %s\n", need.what, need.supply);
}

}  // namespace utils
