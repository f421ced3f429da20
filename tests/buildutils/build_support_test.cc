// The build support functions: the sam version, the command
// of an override script under each shell, the organisation's build
// environment and the stack's settings.
#include "buildutils/build_environment.h"
#include "buildutils/get_command.h"
#include "buildutils/sam_version.h"
#include "buildutils/stack_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../corbelixApi/api_fixture.h"
#include "cli_runner.h"
#include "fake_sam.h"
#include "fork_runner.h"
#include "scoped_env.h"

namespace {

using testsupport::FakeReply;

// ---- GetSamVersion ----

class SamVersion : public ::testing::Test {
 protected:
  testsupport::RunResult child(testsupport::EnvOverrides extra, int calls = 1) {
    testsupport::ForkOptions o;
    o.env = sam.Env();
    for (auto& [k, v] : extra) o.env[k] = v;
    return testsupport::RunForked(
        [&] {
          for (int i = 0; i < calls; ++i) std::printf("%s\n", buildutils::GetSamVersion().c_str());
          return 0;
        },
        o);
  }
  testsupport::FakeSam sam;
};

TEST_F(SamVersion, AskedOnceAndPrefixed) {
  auto r = child({{"FAKE_SAM_VERSION", "1.20.0"}}, 3);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "v1.20.0\nv1.20.0\nv1.20.0\n");
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"--version"});
}

TEST_F(SamVersion, RestOfTheLineAfterTheFirstDigit) {
  auto r = child({{"FAKE_SAM_VERSION_OUTPUT", "Some banner\nSAM CLI, version 1.94.0 (beta)\nversion 2.0.0\n"}});
  EXPECT_EQ(r.out, "v1.94.0 (beta)\n");
}

TEST(SamVersionPattern, FirstGroupIsTheNumber) {
  std::string v;
  EXPECT_TRUE(re2::RE2::PartialMatch("SAM CLI, version 1.94.0", *buildutils::samVersionRE, &v));
  EXPECT_EQ(v, "1.94.0");
}

TEST_F(SamVersion, FailuresEndTheRun) {
  auto failed = child({{"FAKE_SAM_FAIL", "3"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Failed to resolve SAM cli version exit status 3\n");

  auto missing = child({{"PATH", "/nonexistent"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Failed to resolve SAM cli version ", 0), 0u) << missing.err;

  auto noVersion = child({{"FAKE_SAM_VERSION_OUTPUT", "SAM CLI\n"}});
  EXPECT_EQ(noVersion.status, 1);
  EXPECT_EQ(noVersion.err, "Failed to read the SAM cli version from the output of 'sam --version': \"SAM CLI\\n\"\n");
  EXPECT_EQ(noVersion.out, "");
}

// ---- GetCommand ----

// The argument vector that a script received, as its NUL-separated record.
std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\0', i);
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

class GetCommand : public ::testing::Test {
 protected:
  GetCommand() {
    script = dir.Write("hooks/corbelix.prebuild",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n", 0755);
  }
  // What the script received when run through GetCommand with SHELL set so.
  std::vector<std::string> received(const std::optional<std::string>& shell, std::vector<std::string>* argv) {
    testsupport::ScopedEnv env;
    env.Set("SHELL", shell);
    utils::Cmd c = buildutils::GetCommand(script, values);
    *argv = c.Args;
    c.Env = utils::MergeEnv(utils::Environ(), {"RECORD=" + dir.path() + "/record"});
    platform::Status st = c.Run();
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message);
    return splitNul(dir.Read("record"));
  }
  testsupport::TempDir dir;
  std::string script;
  const std::vector<std::string> values{"{\"stage\": \"Build\", \"dir\": \"my app\"}", "it's", "$HOME and `id`",
                                        "two  blanks", "", "a'b\"c\\d $(x) ;|&", "line\nend !x",
                                        "*.sh ~"};
};

// The script is a /bin/sh one: under every login shell it runs itself, so
// its "#!" line holds (tcsh or fish reading it would fail), and each value
// arrives as one argument, empty ones and line ends included.
TEST_F(GetCommand, EachValueArrivesAsOneArgumentUnderEveryShell) {
  struct {
    std::optional<std::string> shell;
    std::string program;  // argv[0]
  } cases[] = {
      {std::nullopt, script}, {"", script},           {"/bin/bash", "bash"},      {"bash", "bash"},
      {"/usr/bin/zsh", "zsh"}, {"zsh", "zsh"},         {"/bin/sh", "sh"},          {"sh", "sh"},
      {"/usr/bin/tcsh", "tcsh"}, {"/bin/csh", "csh"},  {"/usr/bin/fish", "fish"},  {"fish", "fish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell.value_or("(unset)"));
    std::vector<std::string> argv;
    EXPECT_EQ(received(c.shell, &argv), values);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], c.program);
  }
}

// A script that may not be run as a program is read by a POSIX shell, as
// before.
TEST_F(GetCommand, ShellReadsAScriptThatIsNotExecutable) {
  std::string readable =
      dir.Write("hooks/plain", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$RECORD\"\n", 0644);
  testsupport::ScopedEnv env;
  env.Set("SHELL", "/bin/bash");
  utils::Cmd c = buildutils::GetCommand(readable, {"one two", "{}"});
  EXPECT_EQ(c.Args, (std::vector<std::string>{"bash", readable, "one two", "{}"}));
  c.Env = utils::MergeEnv(utils::Environ(), {"RECORD=" + dir.path() + "/record"});
  platform::Status st = c.Run();
  ASSERT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message);
  EXPECT_EQ(splitNul(dir.Read("record")), (std::vector<std::string>{"one two", "{}"}));
}

TEST_F(GetCommand, ProgramChoiceByShellName) {
  struct {
    std::string shell;
    std::string script;
    std::vector<std::string> argv;
  } cases[] = {
      {"PowerShell.exe", "hooks\\corbelix.prebuild.ps1", {"PowerShell.exe", "-File", "hooks\\corbelix.prebuild.ps1", "A"}},
      {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "hooks\\x.ps1",
       {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "hooks\\x.ps1", "A"}},
      {"C:\\Program Files\\Git\\bin\\bash.exe", "hooks\\corbelix.build", {"bash.exe", "hooks/corbelix.build", "A"}},
      {"/usr/bin/bash", "hooks\\corbelix.build", {"bash", "hooks/corbelix.build", "A"}},
      {"C:\\tools\\zsh.exe", "hooks\\corbelix.build", {"C:\\tools\\zsh.exe", "hooks\\corbelix.build", "A"}},
      {"Bash", "hooks\\b", {"Bash", "hooks\\b", "A"}},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    env.Set("SHELL", c.shell);
    utils::Cmd cmd = buildutils::GetCommand(c.script, {"A"});
    EXPECT_EQ(cmd.Args, c.argv) << c.shell;
    EXPECT_EQ(cmd.Path, c.argv[0]) << c.shell;
  }
}

// ---- The service-backed functions ----

class BuildSupport : public apitest::SignedInApiTest {
 protected:
  void stackReply(const std::string& body) { fake.On("GET", "/stacks/org-1/api", FakeReply::Json(body)); }
  void buildEnvironment(const std::string& values) {
    fake.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":)" + values + "}"));
  }
  size_t stackRequests() { return fake.RequestsTo("GET", "/stacks/org-1/api").size(); }
};

// The organisation's settings for its builds are set as they stand, the
// search path and the shell too; this program's own variables, which carry
// its endpoints and credentials, are refused with a warning each. Values
// may be tokens, so the debug lines mask them.
TEST_F(BuildSupport, BuildEnvironmentSetsEveryMemberButTheProgramsOwn) {
  buildEnvironment(R"({"environment":{"NODE_ENV":"production","B_QUOTED":"a \"b\" $c","PATH":"/opt/tools/bin:/usr/bin",
      "SHELL":"/bin/sh","LD_LIBRARY_PATH":"/opt/tools/lib","CORBELIX_ORG_ID":"other",
      "_CORBELIX_API_BASE":"http://127.0.0.1:1","EMPTY":""}})");
  auto r = Child([] {
    ::setenv("CORBELIX_ORG_ID", "mine", 1);
    buildutils::SetupBuildEnvironment(true);
    for (const char* v : {"NODE_ENV", "B_QUOTED", "EMPTY", "PATH", "SHELL", "LD_LIBRARY_PATH", "CORBELIX_ORG_ID",
                          "_CORBELIX_API_BASE"}) {
      const char* value = std::getenv(v);
      std::printf("%s=%s\n", v, value ? value : "(unset)");
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: build-environment variable CORBELIX_ORG_ID refused: the program's own CORBELIX_* and "
            "_CORBELIX_* variables are not the organisation's to set\n"
            "Warning: build-environment variable _CORBELIX_API_BASE refused: the program's own CORBELIX_* and "
            "_CORBELIX_* variables are not the organisation's to set\n");
  EXPECT_EQ(r.out,
            "[DEBUG] Setenv B_QUOTED = ********\n"
            "[DEBUG] Setenv EMPTY = \n"
            "[DEBUG] Setenv LD_LIBRARY_PATH = ********\n"
            "[DEBUG] Setenv NODE_ENV = ********\n"
            "[DEBUG] Setenv PATH = ********\n"
            "[DEBUG] Setenv SHELL = ********\n"
            "NODE_ENV=production\nB_QUOTED=a \"b\" $c\nEMPTY=\nPATH=/opt/tools/bin:/usr/bin\nSHELL=/bin/sh\n"
            "LD_LIBRARY_PATH=/opt/tools/lib\nCORBELIX_ORG_ID=mine\n_CORBELIX_API_BASE=" +
                std::string(std::getenv("_CORBELIX_API_BASE")) + "\n");
  EXPECT_EQ(fake.RequestsTo("GET", "/settings/org/build-environment").size(), 1u);
}

TEST_F(BuildSupport, BuildEnvironmentOfTheWrongKind) {
  struct {
    std::string values;
    std::string message;
  } cases[] = {
      {R"("text")", "Error: build-environment content unexpected, type string\n"},
      {"null", "Error: build-environment content unexpected, type <nil>\n"},
      {"[1]", "Error: build-environment content unexpected, type []interface {}\n"},
      {R"({"env":{}})", "Error: build-environment content error, expected environment\n"},
      {R"({"environment":7})", "Error: build-environment environment unexpected, type float64\n"},
      {R"({"environment":{"A":"1","B":2,"C":"3"}})", "Error: build-environment value unexpected, type float64\n"},
      {R"({"environment":{"A":"1","B":true}})", "Error: build-environment value unexpected, type bool\n"},
      {R"({"environment":{"A":"1","B":{"x":1}}})",
       "Error: build-environment value unexpected, type map[string]interface {}\n"},
      {R"({"environment":{"A":"1","B=C":"x"}})", "Error: setenv: invalid argument\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    buildEnvironment(c.values);
    auto r = Child([] {
      testsupport::ScopedEnv env;
      env.Set("A", std::nullopt);
      env.Set("C", std::nullopt);
      buildutils::SetupBuildEnvironment(false);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // The run ends at the first value of the wrong kind, after the ones before it.
  buildEnvironment(R"({"environment":{"A":"1","B":2,"C":"3"}})");
  auto r = Child([] { buildutils::SetupBuildEnvironment(true); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[DEBUG] Setenv A = ********\n");
}

TEST_F(BuildSupport, FindStackSettings) {
  stackReply(R"({"name":"api","templatePath":"./stacks/../app/template.yml","deploymentHooksDirectory":"hooks/./x"})");
  struct {
    std::string tmpl, hooks;
    std::string wantTmpl, wantHooks, out;
    size_t requests;
  } cases[] = {
      {"a/./b/../t.yaml", "h/./", "a/./b/../t.yaml", "h/./", "", 0},
      {"a/./b/../t.yaml", "", "a/t.yaml", "hooks/./x", "Using template at a/t.yaml\n", 1},
      {"", "mine", "app/template.yml", "mine", "Using template at app/template.yml\n", 1},
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    auto r = Child([&] {
      buildutils::StackRecordCache stackRecord;
      auto [tmpl, hooks] = buildutils::FindStackSettings(stackRecord, "org-1", "api", c.tmpl, c.hooks);
      std::printf("%s|%s\n", tmpl.c_str(), hooks.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out + c.wantTmpl + "|" + c.wantHooks + "\n");
    EXPECT_EQ(stackRequests(), c.requests);
  }
  stackReply(R"({"name":"api"})");
  auto defaults = Child([] {
    buildutils::StackRecordCache stackRecord;
    auto [tmpl, hooks] = buildutils::FindStackSettings(stackRecord, "org-1", "api", "", "");
    std::printf("%s|%s\n", tmpl.c_str(), hooks.c_str());
    // Asked again whenever it needs the record.
    (void)buildutils::FindStackSettings(stackRecord, "org-1", "api", "", "");
  });
  EXPECT_EQ(defaults.out, "Using template at template.yaml\ntemplate.yaml|deployHooks\nUsing template at template.yaml\n");
}

TEST_F(BuildSupport, SamNestingAndCliVersion) {
  struct {
    std::optional<std::string> token, samCliVersion;
    std::string stackVersion;
    bool nested;
    std::string version;
    size_t requests;
  } cases[] = {
      {"tok", "1.19.1", "9.9.9", false, "1.19.1", 0},
      {"tok", "1.20.0", "", true, "1.20.0", 0},
      {"tok", std::nullopt, "1.0.0", true, "", 0},
      {"tok", "latest", "", false, "latest", 0},
      {std::nullopt, "1.0.0", "1.20.1", true, "1.20.1", 1},
      {std::nullopt, std::nullopt, "1.19.0", false, "1.19.0", 1},
      {std::nullopt, std::nullopt, "latest", false, "latest", 1},
      {"", std::nullopt, "", true, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stackVersion + "/" + c.samCliVersion.value_or("-"));
    stackReply(R"({"name":"api","codebuildSamCliVersion":")" + c.stackVersion + "\"}");
    fake.ClearRequests();
    auto r = Child([&] {
      testsupport::ScopedEnv env;
      env.Set("CORBELIX_CODEBUILD_TOKEN", c.token);
      env.Set("SAM_CLI_VERSION", c.samCliVersion);
      buildutils::StackRecordCache stackRecord;
      bool nested = buildutils::UsingSamNestedStacks(stackRecord, "org-1", "api");
      std::string version = buildutils::GetCodebuildSamCliVersion(stackRecord, "org-1", "api");
      bool again = buildutils::UsingSamNestedStacks(stackRecord, "org-1", "api");
      std::printf("%d %s %d\n", nested, version.c_str(), again);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(c.nested) + " " + c.version + " " + std::to_string(c.nested) + "\n");
    EXPECT_EQ(stackRequests(), c.requests);
  }
}

TEST_F(BuildSupport, TheFirstStackRecordServesLaterCalls) {
  stackReply(R"({"name":"api","codebuildSamCliVersion":"1.0.0"})");
  fake.On("GET", "/stacks/org-1/other", FakeReply::Json(R"({"name":"other","codebuildSamCliVersion":"2.0.0"})"));
  auto r = Child([] {
    buildutils::StackRecordCache stackRecord;
    std::printf("%s ", buildutils::GetCodebuildSamCliVersion(stackRecord, "org-1", "api").c_str());
    std::printf("%s ", buildutils::GetCodebuildSamCliVersion(stackRecord, "org-1", "other").c_str());
    (void)buildutils::FindStackSettings(stackRecord, "org-1", "other", "t.yaml", "");
    std::printf("%s\n", buildutils::GetCodebuildSamCliVersion(stackRecord, "org-1", "api").c_str());
  });
  EXPECT_EQ(r.out, "1.0.0 1.0.0 Using template at t.yaml\n2.0.0\n");
}

}  // namespace
