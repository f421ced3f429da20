// The project settings registry as start-up fills it.
#include "config/params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fork_runner.h"

namespace {

using testsupport::ForkOptions;
using testsupport::RunForked;
using testsupport::TempDir;

// Start-up in dir, then each key read as text.
testsupport::RunResult readKeys(const std::string& dir, const std::vector<std::string>& keys,
                                std::map<std::string, std::optional<std::string>> env = {}) {
  ForkOptions o;
  o.cwd = dir;
  o.env = env;
  return RunForked(
      [&] {
        // Runs in the child, whose working directory is dir, so the search for settings files
        // starts there and goes up through the parents.
        config::InitParamConfig();
        // A key without a value prints as the name and an equals sign with nothing after it, which
        // later tests rely on to show that a setting is absent.
        for (const auto& k : keys) std::printf("%s=%s\n", k.c_str(), config::ParamConfig().GetString(k).c_str());
        return 0;
      },
      o);
}

TEST(ProjectSettings, NearestDirectoryWinsAndEachFileHasItsOwnFormat) {
  // Settings merge key by key, not file by file. stack-name is in three files and the one in b,
  // nearest to the start in c, wins; env-name and region still come from the root. Non-Interactive
  // is found under its lower-case name.
  TempDir root;
  root.Write(".corbelix-config.json", R"({"stack-name": "from-root", "env-name": "root-env", "region": "r1"})");
  root.Write("a/.corbelix-config.toml", "stack-name = \"from-a\"\n[nested]\nkey = \"n\"\n");
  root.Write("a/b/.corbelix-config.properties", "stack-name=from-b\nNon-Interactive=true\n");
  root.Write("a/b/c/.corbelix-config.ini", "[sec]\nk = v\n");
  auto r = readKeys(root.path() + "/a/b/c", {"stack-name", "env-name", "region", "nested.key", "non-interactive",
                                             "sec.k"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "stack-name=from-b\nenv-name=root-env\nregion=r1\nnested.key=n\nnon-interactive=true\nsec.k=v\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProjectSettings, JsonAboveYamlBothRead) {
  TempDir root;
  root.Write(".corbelix-config.json", R"({"stack-name": "json", "template-path": "t.json"})");
  // The unquoted yes is read as a boolean and prints as true, and StackTags with Team is reached
  // by the lower-case path stacktags.team.
  root.Write("w/.corbelix-config.yaml", "stack-name: yaml\nnon-interactive: yes\nStackTags:\n  Team: core\n");
  auto r = readKeys(root.path() + "/w", {"stack-name", "template-path", "non-interactive", "stacktags.team"});
  EXPECT_EQ(r.out, "stack-name=yaml\ntemplate-path=t.json\nnon-interactive=true\nstacktags.team=core\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProjectSettings, EnvironmentBeatsFilesAndEmptyCountsAsUnset) {
  TempDir root;
  root.Write(".corbelix-config.toml", "stack-name = \"from-file\"\nuse-existing = \"file\"\n");
  // A key maps to its variable by upper-casing, turning hyphens into underscores and adding the
  // prefix, so stack-name reads CORBELIX_STACK_NAME. aws-region is in no file and comes from the
  // environment alone.
  auto r = readKeys(root.path(), {"stack-name", "use-existing", "aws-region"},
                    {{"CORBELIX_STACK_NAME", "from-env"}, {"CORBELIX_USE_EXISTING", ""}, {"CORBELIX_AWS_REGION", "eu"}});
  EXPECT_EQ(r.out, "stack-name=from-env\nuse-existing=file\naws-region=eu\n");
}

TEST(ProjectSettings, OnlyTheFirstExtensionOfADirectoryCounts) {
  TempDir root;
  root.Write(".corbelix-config.json", R"({"a": "json"})");
  root.Write(".corbelix-config.yaml", "a: yaml\nb: yaml\n");
  std::filesystem::create_directories(root.path() + "/d/.corbelix-config.json");  // a directory: skipped
  root.Write("d/.corbelix-config.toml", "b = \"toml\"\n");
  // In the root the JSON file hides the YAML one, so its b is never seen. In d the JSON name is a
  // directory, so the TOML file counts and supplies b, while a comes from the root.
  auto r = readKeys(root.path() + "/d", {"a", "b"});
  EXPECT_EQ(r.out, "a=json\nb=toml\n");
}

TEST(ProjectSettings, AFileThatDoesNotParseLeavesNoSettings) {
  TempDir root;
  root.Write(".corbelix-config.json", R"({"a": "ok"})");
  root.Write("d/.corbelix-config.toml", "a = [unclosed\n");
  auto r = readKeys(root.path() + "/d", {"a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Error reading config:  While parsing config: ", 0), 0u) << r.out;
  // The root file parses and sets a, yet a is empty: one broken file discards the settings of the
  // others too. The run goes on with status 0, and the error is on standard output.
  EXPECT_NE(r.out.find("\na=\n"), std::string::npos) << r.out;
}

TEST(ProjectSettings, UntrustedFilesAreSkippedWithAWarning) {
  TempDir root;
  root.Write(".corbelix-config.toml", "a = \"root\"\nb = \"root\"\n");
  // The umask can clear write bits from a mode given at creation, so the chmod that follows sets
  // 0666 regardless.
  std::string writable = root.Write("d/.corbelix-config.json", R"({"a": "writable"})", 0666);
  ::chmod(writable.c_str(), 0666);
  auto r = readKeys(root.path() + "/d", {"a", "b"});
  EXPECT_EQ(r.out, "a=root\nb=root\n");
  EXPECT_EQ(r.err, "Warning: ignoring project settings file " + writable + ": group or others can write it\n");
  // Giving a file to another user needs root, so this half runs only then. The mode goes back to
  // 0644 first, which leaves ownership as the one reason for the warning.
  if (::geteuid() == 0) {
    // root owns whatever it writes; hand the file to another user.
    ::chmod(writable.c_str(), 0644);
    ASSERT_EQ(::chown(writable.c_str(), 12345, 12345), 0);
    auto other = readKeys(root.path() + "/d", {"a"});
    EXPECT_EQ(other.out, "a=root\n");
    EXPECT_EQ(other.err, "Warning: ignoring project settings file " + writable + ": it is not owned by you\n");
  }
}

TEST(ProjectSettings, ValidationErrors) {
  EXPECT_EQ(config::RequiredParameter("stack-name").message, "The required flag 'stack-name' was not provided");
  EXPECT_EQ(config::DisallowedParameter("env-name", "ephemeral").message,
            "The flag 'env-name' cannot be used with 'ephemeral'");
}

}  // namespace

namespace {

TEST(ProjectSettings, NoWorkingDirectoryEndsTheRun) {
  auto r = testsupport::RunForked([]() -> int {
    testsupport::TempDir gone;
    // Once the current directory is removed, asking for its path fails with the system's "No such
    // file or directory". Status 99 keeps a failed preparation apart from the expected 1.
    if (::chdir(gone.path().c_str()) != 0 || ::rmdir(gone.path().c_str()) != 0) return 99;
    config::InitParamConfig();
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to get current working directory: No such file or directory\n");
}

}  // namespace
