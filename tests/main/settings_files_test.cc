// Settings and credentials files that would crash or hang the program: each
// is reported the way an unreadable or malformed file of its kind is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int n) {
  return repeat(open, n) + inner + repeat(close, n);
}

std::string doubling(const std::function<std::string(int)>& line, int n) {
  std::string out;
  for (int i = 0; i <= n; ++i) out += line(i);
  return out;
}

const int kDeep = 60000;

struct Case {
  std::string name;
  std::string ext;
  std::string content;  // empty: a FIFO
  std::string error;    // a part of the reported error
};

std::vector<Case> cases() {
  return {
      {"json objects", "json", nested("{\"a\":", "1", "}", kDeep), "json: document nested too deeply"},
      {"json arrays", "json", "{\"a\":" + nested("[", "", "]", kDeep) + "}", "json: document nested too deeply"},
      {"yaml flow", "yaml", "a: " + nested("[", "", "]", kDeep) + "\n", "While parsing config: "},
      {"yaml block", "yaml", [] {
         std::string s;
         for (int i = 0; i < 3000; ++i) s += std::string(i, ' ') + "a:\n";
         return s;
       }(), "While parsing config: "},
      {"toml tables", "toml", "[" + repeat("a.", kDeep) + "a]\nx = 1\n", "toml: line 1: key nested too deeply"},
      {"toml dotted key", "toml", repeat("a.", kDeep) + "a = 1\n", "toml: line 1: key nested too deeply"},
      {"toml arrays", "toml", "a = " + nested("[", "", "]", kDeep) + "\n", "exceeded maximum nested value depth"},
      // characters the TOML library cannot class as white space or not
      {"toml character", "toml", "a = 1\xC3\xA9\n", "toml: line 1: character U+00E9 not allowed here"},
      {"toml continued line", "toml", "a = 1\nb = \"\"\"x\\\n  \xEF\xBB\xBB\"\"\"\n",
       "toml: line 3: character U+FEFB not allowed here"},
      {"hcl", "hcl", "a = " + nested("[", "", "]", kDeep) + "\n", "document nested too deeply"},
      {"hcl blocks", "hcl", nested("a {\n", "", "}\n", kDeep), "document nested too deeply"},
      {"properties key", "properties", repeat("a.", kDeep) + "a=1\n", "properties: line 1: key nested too deeply"},
      {"properties doubling", "properties",
       doubling([](int i) { return i ? "k" + std::to_string(i) + "=${k" + std::to_string(i - 1) + "}${k" +
                                           std::to_string(i - 1) + "}\n"
                                     : std::string("k0=x\n"); },
                32),
       "properties: expanding references makes the values larger than 1048576 bytes"},
      {"dotenv doubling", "env", "K=x\n" + repeat("K=$K$K\n", 32),
       "line 21: expanding variables makes the values larger than 1048576 bytes"},
      {"dotenv braces", "dotenv", "K=x\n" + repeat("K=\"${K}${K}\"\n", 32), "larger than 1048576 bytes"},
      {"fifo", "json", "", "not a regular file"},
      // A line of quotes, each of which opens or closes a string.
      {"toml quotes", "toml", std::string(1 << 20, '"') + "\n", "line 1"},
      {"toml single quotes", "toml", std::string(1 << 20, '\'') + "\n", "line 1"},
      // Past the settings files' limit, refused before any parse.
      {"large toml", "toml", "# " + std::string(8 << 20, 'x') + "\n", "file is larger than 8 MiB"},
      {"large yaml of NUL bytes", "yaml", std::string((8 << 20) + 1, '\0'), "file is larger than 8 MiB"},
  };
}

// Writes the case's file at path: its content, or a FIFO.
void place(const Case& c, const std::string& path) {
  if (c.content.empty()) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.content.data(), 1, c.content.size(), f);
    std::fclose(f);
  }
}

// A hang or crash shows as a killed or signalled child.
const int kLimitSeconds = 10;

TEST(SettingsFiles, ProjectFileIsReportedAndTheRunGoesOn) {
  for (const Case& c : cases()) {
    TempDir home, project;
    place(c, project.path() + "/.corbelix-config." + c.ext);
    for (auto args : std::vector<std::vector<std::string>>{{"version"}, {"--help"}}) {
      RunOptions o;
      o.home = home.path();
      o.cwd = project.path();
      o.args = args;
      o.timeoutSeconds = kLimitSeconds;
      auto r = testsupport::Run(o);
      EXPECT_EQ(r.status, 0) << c.name << " " << args[0];
      EXPECT_EQ(r.out.rfind("Error reading config:  ", 0), 0u) << c.name << ": " << r.out.substr(0, 300);
      EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << ": " << r.out.substr(0, 300);
      if (args[0] == "version") {
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "5.1.11\n") << c.name;
      }
    }
  }
}

TEST(SettingsFiles, HomeFileEndsTheRun) {
  for (const Case& c : cases()) {
    TempDir home;
    place(c, home.path() + "/.corbelix." + c.ext);
    RunOptions o;
    o.home = home.path();
    o.args = {"version"};
    o.timeoutSeconds = kLimitSeconds;
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.rfind("Failed to read ~/.corbelix.toml config file: ", 0), 0u) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
    // Help reads no home file.
    o.args = {"--help"};
    EXPECT_EQ(testsupport::Run(o).status, 0) << c.name;
  }
}

// A named file is the settings file (a warning, the run goes on) and the
// credentials file, whose read ends the run.
TEST(SettingsFiles, CredentialsFileEndsTheRun) {
  for (const Case& c : cases()) {
    if (c.ext != "toml" && !c.content.empty()) continue;
    TempDir home, other;
    std::string file = other.path() + "/creds.toml";
    place(c, file);
    RunOptions o;
    o.home = home.path();
    o.args = {"login", "--config", file, "--email", "a@example.com", "--password", "pw"};
    o.env = {{"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:" + std::to_string(testsupport::FreePort())}};
    o.timeoutSeconds = kLimitSeconds;
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "Warning: config file '" + file + "' doesn't exist\n") << c.name;
    std::string want = "Error: Failed to read/parse Corbelix config file " + file + ": ";
    EXPECT_NE(r.err.find(want), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
  }
}

}  // namespace
