#include <optional>
#include <string>

#include "cmd/buildutils/build_support.h"
#include "fatal/fatal.h"

namespace buildutils {

std::string samVersion;

std::string GetSamVersion() {
  if (!samVersion.empty()) return samVersion;
  std::string out, err;
  utils::Cmd c = utils::execWrapper->Command("sam", {"--version"});
  c.Stdout = utils::ChildOutput::Capture(&out);
  c.Stderr = utils::ChildOutput::Capture(&err);
  if (platform::Status st = c.Run(); !st.ok()) {
    fatal::Error("Failed to resolve SAM cli version %s\n", st.error().message);
    fatal::Exit(1);
  }
  std::optional<std::string> version = SamVersionOf(out);
  if (!version) {
    fatal::Error("Failed to read the SAM cli version from the output of 'sam --version': %q\n", out);
    fatal::Exit(1);
  }
  samVersion = *version;
  return samVersion;
}

}  // namespace buildutils
