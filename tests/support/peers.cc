#include "peers.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "build_paths.h"
#include "cli_runner.h"

namespace testsupport {

namespace {

// The image's own Python, and the virtual environment scripts/setup makes
// where no moto is found.
const char* const imagePython = "/root/.pyenv/versions/3.11.7/bin/python3";
const char* const imageMoto = "/root/.pyenv/versions/3.11.7/bin/moto_server";
const std::string setupVenv = std::string(CORBELIX_SOURCE_DIR) + "/build/moto";

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return "";
}

std::vector<std::string> candidates(const std::string& name, const char* variable,
                                    const std::vector<std::string>& fallbacks) {
  if (const char* named = std::getenv(variable); named && *named) return {named};
  std::vector<std::string> out;
  if (std::string found = onPath(name); !found.empty()) out.push_back(found);
  for (const auto& f : fallbacks)
    if (executable(f)) out.push_back(f);
  return out;
}

struct PythonCheck {
  std::string executable;            // the interpreter itself, past any shim
  std::vector<std::string> missing;  // the modules it cannot import
};

// What `python` is and which of `modules` it lacks (all of them when it
// does not run).
PythonCheck checkPython(const std::string& python, const std::vector<std::string>& modules) {
  std::string script = "import importlib.util, sys\n"
                       "print(sys.executable)\n"
                       "for m in sys.argv[1:]:\n"
                       "    if importlib.util.find_spec(m) is None: print(m)\n";
  RunOptions o;
  o.program = python;
  o.args = {"-c", script};
  o.args.insert(o.args.end(), modules.begin(), modules.end());
  o.timeoutSeconds = 60;
  RunResult r = Run(o);
  if (r.status != 0) return {python, modules};
  PythonCheck check;
  std::istringstream lines(r.out);
  std::getline(lines, check.executable);
  if (check.executable.empty()) check.executable = python;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) check.missing.push_back(line);
  return check;
}

}  // namespace

std::string FindPeerProgram(const std::string& name, const char* variable,
                            const std::vector<std::string>& fallbacks) {
  auto found = candidates(name, variable, fallbacks);
  if (found.empty()) return "";
  if (const char* named = std::getenv(variable); named && *named && !executable(found.front())) return "";
  return found.front();
}

const std::string& MotoServerProgram() {
  static const std::string program = [] {
    std::string p = FindPeerProgram("moto_server", kMotoServerVariable, {setupVenv + "/bin/moto_server", imageMoto});
    if (p.empty())
      throw std::runtime_error(std::string("no moto_server: put one on PATH or name it in ") + kMotoServerVariable +
                               " (scripts/setup installs one)");
    return p;
  }();
  return program;
}

std::string FindPython(const std::vector<std::string>& modules, const char* variable,
                       const std::vector<std::string>& fallbacks) {
  auto found = candidates("python3", variable, fallbacks);
  if (found.empty())
    throw std::runtime_error(std::string("no python3: put one on PATH or name it in ") + variable);
  std::string firstMissing;
  for (const auto& python : found) {
    PythonCheck check = checkPython(python, modules);
    if (check.missing.empty()) return check.executable;
    if (!firstMissing.empty()) continue;
    firstMissing = python + " lacks";
    for (const auto& m : check.missing) firstMissing += " " + m;
  }
  throw std::runtime_error("no Python with the test modules: " + firstMissing + " (name one in " + variable +
                           "; scripts/setup installs them)");
}

const std::string& TestPython() {
  static std::once_flag once;
  static std::string python;
  static std::string error;
  std::call_once(once, [] {
    try {
      python = FindPython({"botocore", "yaml"}, kPythonVariable, {setupVenv + "/bin/python3", imagePython});
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (python.empty()) throw std::runtime_error(error);
  return python;
}

}  // namespace testsupport
