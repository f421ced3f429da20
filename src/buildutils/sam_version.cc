#include <optional>
#include <string>

#include "buildutils/sam_version.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "utils/exec.h"

namespace buildutils {

namespace {

// The sam on PATH does not change while the process runs: every run of the
// process shares the answer.
std::string samVersion;

}  // namespace

std::string FrameworkHint(const std::string& framework, const std::string& missing) {
  return platform::Sprintf(
      "The framework is %s (deploy's option --framework or the project setting framework chooses it); it needs %s\n",
      framework, missing);
}

platform::Result<std::string> LookupSamVersion(std::string* hint) {
  if (!samVersion.empty()) return samVersion;
  std::string out, err;
  utils::Cmd c = utils::execWrapper->Command("sam", {"--version"});
  c.Stdout = utils::ChildOutput::Capture(&out);
  c.Stderr = utils::ChildOutput::Capture(&err);
  if (platform::Status st = c.Run(); !st.ok()) {
    if (hint && st.error().code == "ENOENT") *hint = FrameworkHint("SAM", "the program sam, which is not on PATH");
    return platform::Error{platform::Sprintf("Failed to resolve SAM cli version %s", st.error().message),
                           st.error().code};
  }
  std::optional<std::string> version = SamVersionOf(out);
  if (!version)
    return platform::Error{
        platform::Sprintf("Failed to read the SAM cli version from the output of 'sam --version': %q", out),
        "NoVersion"};
  samVersion = *version;
  return samVersion;
}

std::string GetSamVersion() {
  std::string hint;
  platform::Result<std::string> version = LookupSamVersion(&hint);
  if (version) return *version;
  fatal::Error("%s\n", version.error().message);
  if (!hint.empty()) fatal::Error("%s", hint);
  fatal::Exit(1);
}

}  // namespace buildutils
