#include "build_paths.h"
#include "fake_sam.h"
#include "peers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\0', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

FakeSam::FakeSam() : records_(dir_.path() + "/records") {
  fs::create_directories(dir_.path() + "/bin");
  const std::string source = std::string(CORBELIX_SOURCE_DIR) + "/tests/support/fake_sam/";
  fs::copy_file(source + "sam", BinDir() + "/sam");
  fs::copy_file(source + "artifacts.py", BinDir() + "/artifacts.py");
  fs::copy_file(source + "overrides.py", BinDir() + "/overrides.py");
  fs::permissions(BinDir() + "/sam", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(records_);
  // The fake's Python (with PyYAML), under a name that nothing looks up on PATH.
  fs::create_symlink(TestPython(), BinDir() + "/fake-sam-python");
}

std::string FakeSam::BinDir() const { return dir_.path() + "/bin"; }

std::string FakeSam::PathWith(const std::string& rest) const {
  return rest.empty() ? BinDir() : BinDir() + ":" + rest;
}

EnvOverrides FakeSam::Env() const {
  const char* path = std::getenv("PATH");
  return {{"PATH", PathWith(path ? path : "/usr/bin:/bin")}, {"FAKE_SAM_RECORD_DIR", records_}};
}

void FakeSam::Export() const {
  for (const auto& [name, value] : Env()) ::setenv(name.c_str(), value->c_str(), 1);
}

std::vector<FakeSamRun> FakeSam::Runs() const {
  std::vector<fs::path> dirs;
  // The numbered links; the hidden folders they name are skipped.
  for (const auto& entry : fs::directory_iterator(records_))
    if (entry.path().filename().string()[0] != '.' && entry.is_directory()) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  std::vector<FakeSamRun> runs;
  for (const fs::path& d : dirs) {
    FakeSamRun run;
    run.args = nulSeparated(readFile(d / "args").value_or(""));
    run.cwd = readFile(d / "cwd").value_or("");
    for (const std::string& entry : nulSeparated(readFile(d / "env").value_or(""))) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos) run.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    run.stdinText = readFile(d / "stdin").value_or("");
    run.envVars = readFile(d / "env-vars");
    run.parameterOverrides = readFile(d / "parameter-overrides");
    run.signal = readFile(d / "signal").value_or("");
    if (auto status = readFile(d / "status")) run.status = std::atoi(status->c_str());
    runs.push_back(std::move(run));
  }
  return runs;
}

void FakeSam::ClearRuns() const {
  fs::remove_all(records_);
  fs::create_directories(records_);
}

}  // namespace testsupport
