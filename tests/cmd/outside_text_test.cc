// Text a command was given that it may not send: every text flag and every
// positional argument of every command, found in the command tree itself,
// is run through the binary against the fake service, once with bytes that
// are not UTF-8 and once with a line break. A value the command sends is
// refused (status 1, a line naming where it came from, nothing received);
// a value used only on this machine, or one whose line break the request
// carries escaped, is used as given. No run ends by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "fake_service.h"

namespace {

using cmd::Command;
using cmd::Flag;

const std::string kNotUtf8 = "caf\xe9";
const std::string kLineBreak = "zq\r\nX-Inj: 1";

// How a value is given: the refusal names the flag, the variable, or the
// file and its key.
enum class Road { Argument, Environment, SettingsFile };

struct Case {
  Command* command;
  std::vector<std::string> path;  // the command's words after the program
  const Flag* flag;               // null: the positional arguments
  size_t positionals = 0;
  std::string value;
  Road road = Road::Argument;
  bool refused = false;
  std::string line;  // the refusal's line
};

std::string describe(const Case& c) {
  std::string road = c.road == Road::Argument ? "argument" : c.road == Road::Environment ? "environment" : "settings file";
  std::string what = c.flag ? "--" + c.flag->Name() : std::to_string(c.positionals) + " positional(s)";
  std::string shown = c.value == kNotUtf8 ? "not UTF-8" : "line break";
  return c.command->CommandPath() + " " + what + " (" + shown + ", by " + road + ")";
}

std::string envName(const std::string& flag) {
  std::string name = "CORBELIX_" + flag;
  for (char& ch : name) ch = ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

// A command's flags as the frame gives them: its own, then the persistent
// flags of the command and its ancestors that no nearer flag shadows.
std::vector<const Flag*> flagsOf(Command* c) {
  std::vector<const Flag*> out;
  std::set<std::string> seen;
  auto add = [&](const std::vector<Flag*>& flags) {
    for (const Flag* f : flags)
      if (seen.insert(f->Name()).second) out.push_back(f);
  };
  add(c->Flags().Ordered());
  for (Command* p = c; p; p = p->Parent()) add(p->PersistentFlags().Ordered());
  return out;
}

bool isText(const Flag* f) {
  return f->Name() != "help" && (f->type() == Flag::Type::String || f->type() == Flag::Type::StringSlice ||
                                 f->type() == Flag::Type::StringToString);
}

// How many positional arguments the command's own check accepts, trying
// one to three; 0 when it takes none. A group without a check reads a word
// as a mistyped subcommand.
size_t acceptedPositionals(Command* c) {
  if (!c->Args) return c->Commands().empty() ? 1 : 0;
  for (size_t n = 1; n <= 3; ++n)
    if (c->Args(*c, cmd::Args(n, "w")).ok()) return n;
  return 0;
}

void collect(Command* c, std::vector<std::string> path, std::vector<Case>& cases) {
  if (c->Runnable()) {
    for (const Flag* f : flagsOf(c)) {
      if (!isText(f)) continue;
      bool local = f->use() == Flag::Use::Local;
      bool header = f->use() == Flag::Use::Header;
      std::string given = "--" + f->Name();
      for (Road road : {Road::Argument, Road::Environment, Road::SettingsFile}) {
        // The settings file's line names the file, which each run makes.
        std::string where = road == Road::Argument ? "Argument " + given : "Environment variable " + envName(f->Name());
        cases.push_back({c, path, f, 0, kNotUtf8, road, !local, where + " is not valid UTF-8"});
      }
      for (Road road : {Road::Argument, Road::Environment}) {
        // A line break in a value that is not a header's runs the whole
        // command; once, on the command line, is enough for those.
        if (road == Road::Environment && !header) continue;
        std::string where = road == Road::Argument ? "Argument " + given : "Environment variable " + envName(f->Name());
        cases.push_back(
            {c, path, f, 0, kLineBreak, road, header, where + " holds a line break (CR or LF), which a header cannot carry"});
      }
    }
    if (size_t n = acceptedPositionals(c)) cases.push_back({c, path, nullptr, n, kNotUtf8, Road::Argument, true, ""});
  }
  for (Command* child : c->Commands()) {
    auto p = path;
    p.push_back(child->Name());
    collect(child, p, cases);
  }
}

testsupport::EnvOverrides environment(const std::string& base) {
  return {{"_CORBELIX_API_BASE", base},
          {"_CORBELIX_UPDATE_HOST", base},
          {"_CORBELIX_DASHBOARD_ORIGIN", base},
          {"CORBELIX_KEY", "key1"},
          {"CORBELIX_SECRET", "secret1"},
          {"CORBELIX_ORG_ID", "org1"},
          {"AWS_ACCESS_KEY_ID", "AKIDENV"},
          {"AWS_SECRET_ACCESS_KEY", "env-secret"},
          {"AWS_REGION", "us-east-1"},
          {"AWS_ENDPOINT_URL", base}};
}

TEST(OutsideText, EveryTextOfEveryCommandIsRefusedOrUsedAsGiven) {
  cmd::RunRegistrations();
  std::vector<Case> cases;
  collect(&cmd::RootCmd, {}, cases);
  ASSERT_FALSE(cases.empty());

  std::mutex mu;
  std::atomic<size_t> next{0};
  std::vector<std::string> failures;
  auto runOne = [&](const Case& c, testsupport::FakeService& fake) {
    // A folder of its own for each run: the settings file sits there, and
    // what a command writes stays there.
    testsupport::TempDir dir;
    testsupport::RunOptions o;
    o.args = c.path;
    o.env = environment(fake.BaseUrl());
    o.cwd = dir.path();
    o.timeoutSeconds = 60;
    std::string line = c.line;
    if (c.flag) {
      std::string value = c.flag->type() == Flag::Type::StringToString ? "k=" + c.value : c.value;
      if (c.road == Road::Argument) {
        o.args.push_back("--" + c.flag->Name());
        o.args.push_back(value);
      } else if (c.road == Road::Environment) {
        o.env[envName(c.flag->Name())] = value;
      } else {
        // The environment would win over the file (CORBELIX_KEY is also
        // the key of `settings --key`).
        o.env[envName(c.flag->Name())] = std::nullopt;
        dir.Write(".corbelix-config.yaml", c.flag->Name() + ": \"" + value + "\"\n", 0600);
        line = "Setting " + c.flag->Name() + " in " +
               (std::filesystem::canonical(dir.path()) / ".corbelix-config.yaml").string() + " is not valid UTF-8";
      }
    } else {
      for (size_t i = 0; i < c.positionals; ++i) o.args.push_back(c.value);
    }
    o.args.push_back("--non-interactive");
    testsupport::RunResult r = testsupport::Run(o);
    std::vector<testsupport::FakeRequest> received = fake.Requests();

    std::vector<std::string> problems;
    if (r.signal) problems.push_back("ended by signal " + std::to_string(r.signal));
    bool named = c.flag ? r.err.find(line + "\n") != std::string::npos
                        : r.err.find("Argument ") != std::string::npos &&
                              r.err.find(" is not valid UTF-8\n") != std::string::npos;
    if (c.refused) {
      if (r.status != 1) problems.push_back("status " + std::to_string(r.status) + ", not 1");
      if (!named) problems.push_back("no line \"" + line + "\"");
      if (!received.empty()) problems.push_back("the service received " + received.front().method + " " + received.front().target);
    } else {
      if (named) problems.push_back("refused a value it may use");
      if ((r.out + r.err).find("internal error") != std::string::npos) problems.push_back("an internal error");
      for (const auto& req : received) {
        if (req.HasHeader("X-Inj")) problems.push_back("a header was injected into " + req.target);
        if (req.body.find("\xef\xbf\xbd") != std::string::npos) problems.push_back("a value was altered in " + req.target);
        bool carries = req.body.find("zq") != std::string::npos;
        if (carries && req.body.find("zq\\r\\nX-Inj: 1") == std::string::npos &&
            req.body.find("zq%0D%0AX-Inj") == std::string::npos)
          problems.push_back("the line break was not carried escaped in " + req.target + ": " + req.body);
      }
    }
    if (!problems.empty()) {
      std::string text = describe(c) + ":";
      for (const auto& p : problems) text += " " + p + ";";
      text += "\n  status " + std::to_string(r.status) + "\n  stderr: " + r.err.substr(0, 400);
      std::lock_guard<std::mutex> lock(mu);
      failures.push_back(text);
    }
  };

  // Each worker has a fake service of its own, so that what it receives is
  // its own run's.
  const size_t workers = std::min<size_t>(6, std::max(1u, std::thread::hardware_concurrency() / 2));
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      testsupport::FakeService fake;
      fake.SetLatestVersion("5.1.11");
      for (size_t i = next++; i < cases.size(); i = next++) {
        fake.ClearRequests();
        runOne(cases[i], fake);
      }
    });
  }
  for (auto& t : pool) t.join();
  std::sort(failures.begin(), failures.end());
  for (const auto& f : failures) ADD_FAILURE() << f;
}

}  // namespace
