#include <optional>
#include <string>

#include "cmd/buildutils/build_support.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace buildutils {

std::string samVersion;

std::string FrameworkHint(const std::string& framework, const std::string& missing) {
  return platform::Sprintf(
      "The framework is %s (deploy's option --framework or the project setting framework chooses it); it needs %s\n",
      framework, missing);
}

std::string GetSamVersion() {
  if (!samVersion.empty()) return samVersion;
  std::string out, err;
  utils::Cmd c = utils::execWrapper->Command("sam", {"--version"});
  c.Stdout = utils::ChildOutput::Capture(&out);
  c.Stderr = utils::ChildOutput::Capture(&err);
  if (platform::Status st = c.Run(); !st.ok()) {
    fatal::Error("Failed to resolve SAM cli version %s\n", st.error().message);
    if (st.error().code == "ENOENT") fatal::Error("%s", FrameworkHint("SAM", "the program sam, which is not on PATH"));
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
