#include "buildV2/runner.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace buildV2 {

void buildError(const std::string& message, const std::string& stage, const std::optional<std::string>& err,
                const std::string& stderrText) {
  if (err) {
    fatal::Error("ERROR: stage '%s' failed: %s: %s\n%s\n", stage, message, *err, stderrText);
  } else {
    fatal::Error("ERROR: stage '%s' failed: %s\n%s\n", stage, message, stderrText);
  }
  fatal::Exit(1);
}

void debug(const StageInfo& info, const std::string& msg) {
  if (info.Debug) fatal::Fprintf(stdout, "[DEBUG] %s\n", msg);
}

}  // namespace buildV2
