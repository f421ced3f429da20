// The programs named by `credential_process`.
#include <dirent.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "utils/aws_creds.h"
#include "utils/exec.h"

namespace utils {

namespace {

// The process and all its descendants, as /proc shows them now: the shell
// does not always exec the last program of its command line.
std::vector<pid_t> processTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...; comm may hold blanks and parentheses.
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parents.emplace_back(pid, ppid);
    }
    ::closedir(d);
  }
  std::vector<pid_t> tree{root};
  std::set<pid_t> seen{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i] && seen.insert(pid).second) tree.push_back(pid);
  return tree;
}

}  // namespace

platform::Result<std::string> runCredentialProcess(const std::string& command, std::chrono::milliseconds limit) {
  // The reply is a small JSON document; more than this is no reply.
  constexpr size_t replyLimit = 1 << 20;
  Cmd cmd("/bin/sh", {"sh", "-c", command});
  cmd.Stdin = ChildInput::Inherit();
  cmd.Stderr = ChildOutput::Inherit();
  std::string out;
  bool tooLong = false;
  std::mutex outMu;
  cmd.Stdout = ChildOutput::To([&](std::string_view s) {
    std::lock_guard<std::mutex> lock(outMu);
    if (out.size() + s.size() > replyLimit) tooLong = true;
    else out.append(s);
  });
  if (auto st = cmd.Start(); !st) return st.error();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, timedOut = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, limit, [&] { return done; })) return;
    timedOut = true;
    std::vector<pid_t> tree = processTree(cmd.Pid());
    (void)cmd.Signal(SIGKILL);
    for (size_t i = 1; i < tree.size(); ++i) ::kill(tree[i], SIGKILL);
  });
  platform::Status st = cmd.Wait();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  if (timedOut)
    return platform::Error{limit >= std::chrono::seconds(1)
                               ? platform::Sprintf("no reply within %d s", static_cast<int>(limit.count() / 1000))
                               : platform::Sprintf("no reply within %d ms", static_cast<int>(limit.count())),
                           "timeout"};
  if (!st) return st.error();
  if (tooLong) return platform::Error{"the reply is larger than 1 MiB", "Malformed"};
  return out;
}

}  // namespace utils
