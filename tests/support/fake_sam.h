// The fake `sam` of the tests (tests/support/fake_sam/sam; its header comment
// lists what each command does and the FAKE_SAM_* controls), installed in a
// temporary bin directory, with a reader of the runs it recorded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace testsupport {

// One recorded run of the fake.
struct FakeSamRun {
  std::vector<std::string> args;  // without the program name
  std::string cwd;
  std::map<std::string, std::string> env;
  std::string stdinText;
  std::optional<std::string> envVars;  // the --env-vars file's content
  // --parameter-overrides as the tool reads them: a JSON object of the
  // parameters; none without the option.
  std::optional<std::string> parameterOverrides;
  std::string signal;                  // "TERM" or "INT" when one ended it
  std::optional<int> status;           // none while running or after a signal
};

class FakeSam {
 public:
  // Installs the fake as bin/sam in a fresh temporary directory.
  FakeSam();

  // The directory that holds `sam`.
  std::string BinDir() const;
  // BinDir, ':' and the rest of a search path.
  std::string PathWith(const std::string& rest) const;
  // PATH (BinDir before this process's PATH) and FAKE_SAM_RECORD_DIR, for a
  // child's environment; add FAKE_SAM_* controls to it.
  EnvOverrides Env() const;
  // Sets PATH and FAKE_SAM_RECORD_DIR in this process (for code that runs
  // sam in the test process or in a forked child).
  void Export() const;

  // Every run so far, in start order.
  std::vector<FakeSamRun> Runs() const;
  void ClearRuns() const;

 private:
  TempDir dir_;
  std::string records_;
};

}  // namespace testsupport
