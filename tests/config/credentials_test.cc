/*
 * Exercises loading, caching and saving of the credentials record by running scenarios in forked
 * children and checking their exit status, output and the file left on disk. inHome gives the
 * child its own environment, binds the two key variables and resets the config state before the
 * scenario body starts. The body prints the record through printConfig because the parent cannot
 * see the child's memory, only its text. Starting files are written before the fork and read back
 * after it, which is how rewriting, permission changes and failures that end the process are
 * observed.
 */
#include "config/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fatal/colour.h"
#include "fork_runner.h"
#include "quenlo/quenlo.h"

namespace {

using testsupport::ForkOptions;
using testsupport::RunForked;
using testsupport::TempDir;

// Masks off the file type that st_mode also carries, so a regular file compares equal to plain
// 0600. A failed stat gives -1, which no masked mode can equal, so a missing file fails the
// comparison.
int modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// Runs fn in a child with HOME at home and the key variables bound as the
// root registration binds them.
testsupport::RunResult inHome(const TempDir& home, const std::function<void()>& fn,
                              std::map<std::string, std::optional<std::string>> env = {}) {
  env["HOME"] = home.path();
  // emplace inserts only when the name is absent, so a value the test passed survives. With
  // {"CORBELIX_KEY", "x"} the key stays x and the secret gets nullopt.
  env.emplace("CORBELIX_KEY", std::nullopt);
  env.emplace("CORBELIX_SECRET", std::nullopt);
  ForkOptions o;
  o.env = env;
  return RunForked(
      [&] {
        (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
        (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
        // The child starts with a copy of the parent's memory, so the state is reset before fn and
        // the first Get has to load the record itself.
        config::ResetForTests();
        fn();
        return 0;
      },
      o);
}

void printConfig(const config::Config& c) { std::printf("key=%s secret=%s\n", c.Corbelix.Key.c_str(), c.Corbelix.Secret.c_str()); }

// The filled providers table is what marks this text as the older layout. Its AK and AS differ
// from K1 and S1, so taking the wrong pair would show in the printed record.
const char* kOldLayout =
    "[corbelix]\n"
    "key = \"K1\"\n"
    "secret = \"S1\"\n"
    "\n"
    "[providers.aws]\n"
    "type = \"aws\"\n"
    "key = \"AK\"\n"
    "secret = \"AS\"\n"
    "region = \"us-west-2\"\n";

TEST(Credentials, MissingFileGivesEmptyRecordAndSaveCreatesIt0600) {
  TempDir home;
  auto r = inHome(home, [] {
    printConfig(config::Get());
    config::Config c;
    c.Corbelix.Key = "AKID";
    // The value holds a quote and a backslash, both of which a TOML basic string must escape. On
    // disk they become \" and \\, and the second run shows that reading undoes both.
    c.Corbelix.Secret = "s3\"c\\ret";
    config::Save(c);
    printConfig(config::Get());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "key= secret=\nkey=AKID secret=s3\"c\\ret\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"AKID\"\n  secret = \"s3\\\"c\\\\ret\"\n");
  EXPECT_EQ(modeOf(home.path() + "/.corbelix.toml"), 0600);
  // A fresh run reads back what was written.
  auto again = inHome(home, [] { printConfig(config::Get()); });
  EXPECT_EQ(again.out, "key=AKID secret=s3\"c\\ret\n");
}

// A mode given to open applies only when the file is created, so an existing 0644 file is a
// separate case: Save has to narrow it as well as replace the text.
TEST(Credentials, SaveMakesAnExistingFile0600) {
  TempDir home;
  home.Write(".corbelix.toml", "[corbelix]\nkey = \"a\"\nsecret = \"b\"\n", 0644);
  // The inner braces fill the Corbelix record in order, Key first and then Secret.
  auto r = inHome(home, [] { config::Save(config::Config{{"k", "s"}}); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(modeOf(home.path() + "/.corbelix.toml"), 0600);
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"k\"\n  secret = \"s\"\n");
}

TEST(Credentials, OlderLayoutIsRewrittenOnFirstRead) {
  TempDir home;
  home.Write(".corbelix.toml", kOldLayout, 0644);
  // No Save is called: Get itself keeps the corbelix pair, drops the providers table and writes
  // the file back, which also takes the mode from 0644 to 0600.
  auto r = inHome(home, [] { printConfig(config::Get()); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "key=K1 secret=S1\n");
  EXPECT_EQ(home.Read(".corbelix.toml"), "[corbelix]\n  key = \"K1\"\n  secret = \"S1\"\n");
  EXPECT_EQ(modeOf(home.path() + "/.corbelix.toml"), 0600);
}

// Only a non-empty providers table marks the older layout; other files are
// read as they are and left alone.
TEST(Credentials, FilesWithoutProvidersAreNotRewritten) {
  // The second text has a providers header with nothing under it, the third has keys the record
  // does not hold. A write would show, since saved files have indented keys and mode 0600.
  for (const char* text : {"[corbelix]\nkey = \"K\"\nsecret = \"S\"\n",
                           "[corbelix]\nkey = \"K\"\nsecret = \"S\"\n[providers]\n",
                           "env = \"dev\"\n[corbelix]\nkey = \"K\"\nsecret = \"S\"\nextra = 1\n"}) {
    TempDir home;
    home.Write(".corbelix.toml", text, 0644);
    auto r = inHome(home, [] { printConfig(config::Get()); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key=K secret=S\n") << text;
    EXPECT_EQ(home.Read(".corbelix.toml"), text);
    EXPECT_EQ(modeOf(home.path() + "/.corbelix.toml"), 0644) << text;
  }
}

TEST(Credentials, BothVariablesReplaceTheFileWithoutTouchingIt) {
  TempDir home;
  // The older layout is used on purpose: had Get read this file, it would have rewritten it, and
  // the last comparison would fail.
  home.Write(".corbelix.toml", kOldLayout, 0644);
  auto r = inHome(home, [] { printConfig(config::Get()); }, {{"CORBELIX_KEY", "EK"}, {"CORBELIX_SECRET", "ES"}});
  EXPECT_EQ(r.out, "key=EK secret=ES\n");
  EXPECT_EQ(home.Read(".corbelix.toml"), kOldLayout);
}

TEST(Credentials, OneVariableAloneEndsTheRun) {
  TempDir home;
  home.Write(".corbelix.toml", "[corbelix]\nkey = \"a\"\nsecret = \"b\"\n");
  // The file holds a complete pair, yet it must not fill in the missing half, so a lone variable
  // ends the run before anything is printed.
  for (const char* only : {"CORBELIX_KEY", "CORBELIX_SECRET"}) {
    for (bool colour : {false, true}) {
      auto r = inHome(home, [colour] {
        fatal::SetColourEnabled(colour);
        printConfig(config::Get());
      }, {{only, "x"}});
      EXPECT_EQ(r.status, 1) << only;
      EXPECT_EQ(r.out, "");
      std::string msg = "CORBELIX_KEY and CORBELIX_SECRET must both be provided if either is provided!\n";
      // msg already ends in a newline, so with colour on the reset sequence comes after the line
      // break.
      EXPECT_EQ(r.err, colour ? "\x1b[31;1m" + msg + "\x1b[0m" : msg) << only;
    }
  }
}

TEST(Credentials, MalformedOrWrongTypesEndTheRun) {
  // In turn: a table header that is not closed, a number where text belongs, and a number where
  // the table belongs.
  for (const char* text : {"[corbelix\nkey = 1\n", "[corbelix]\nkey = 5\nsecret = \"x\"\n", "corbelix = 3\n"}) {
    TempDir home;
    home.Write(".corbelix.toml", text);
    auto r = inHome(home, [] { printConfig(config::Get()); });
    EXPECT_EQ(r.status, 1) << text;
    std::string want = "Error: Failed to read/parse Corbelix config file " + home.path() + "/.corbelix.toml: ";
    // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
    // own wording after the path is left open.
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Credentials, ReadOnceAndCached) {
  TempDir home;
  home.Write(".corbelix.toml", "[corbelix]\nkey = \"first\"\nsecret = \"s\"\n");
  std::string path = home.path() + "/.corbelix.toml";
  auto r = inHome(home, [&] {
    printConfig(config::Get());
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("[corbelix]\nkey = \"second\"\nsecret = \"s\"\n", f);
    std::fclose(f);
    printConfig(config::Get());
    // Nor is it read again for its older layout.
    f = std::fopen(path.c_str(), "w");
    std::fputs(kOldLayout, f);
    std::fclose(f);
    printConfig(config::Get());
  });
  EXPECT_EQ(r.out, "key=first secret=s\nkey=first secret=s\nkey=first secret=s\n");
  // Get would have rewritten the older layout if it had read the file a third time, so unchanged
  // text proves that the cached record was used.
  EXPECT_EQ(home.Read(".corbelix.toml"), kOldLayout);
}

TEST(Credentials, SetPathChoosesTheFile) {
  TempDir home, other;
  std::string chosen = other.path() + "/creds.toml";
  auto r = inHome(home, [&] {
    config::SetPath(chosen);
    std::printf("%s\n", config::Path().c_str());
    printConfig(config::Get());
    config::Save(config::Config{{"k", "s"}});
  });
  EXPECT_EQ(r.out, chosen + "\nkey= secret=\n");
  EXPECT_EQ(other.Read("creds.toml"), "[corbelix]\n  key = \"k\"\n  secret = \"s\"\n");
  // Both the read and the save must follow the chosen path, so nothing may appear at the default
  // place.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.corbelix.toml"));
}

TEST(Credentials, PathIsInTheHomeDirectory) {
  TempDir home;
  auto r = inHome(home, [] { std::printf("%s\n", config::Path().c_str()); });
  EXPECT_EQ(r.out, home.path() + "/.corbelix.toml\n");
  // Without HOME the user database names the home directory.
  auto noHome = inHome(home, [] { std::printf("%s\n", config::Path().c_str()); }, {{"HOME", ""}});
  EXPECT_NE(noHome.out, "/.corbelix.toml\n");
  EXPECT_NE(noHome.out.find("/.corbelix.toml"), std::string::npos);
}

TEST(Credentials, SaveFailureEndsTheRun) {
  TempDir home;
  // The parent directories do not exist and Save does not create them, so opening the file for
  // writing fails.
  std::string missing = home.path() + "/no/such/dir/creds.toml";
  auto r = inHome(home, [&] {
    config::SetPath(missing);
    config::Save(config::Config{{"k", "s"}});
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: Failed to save config to file " + missing + ": ", 0), 0u) << r.err;
}

// A value that TOML cannot hold fails before the file is touched, so the
// stored credentials stay readable.
TEST(Credentials, SaveRefusesTextThatIsNotUtf8) {
  TempDir home;
  const std::string before = "[corbelix]\n  key = \"k\"\n  secret = \"s\"\n";
  home.Write(".corbelix.toml", before, 0600);
  auto r = inHome(home, [] {
    // The byte 0xff cannot occur in UTF-8. Positions count from zero, so with k at 0 the message
    // names byte 1.
    config::Save(config::Config{{"k\xff", "s"}});
    std::printf("not reached\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Failed to encode config: corbelix.key: invalid UTF-8 at byte 1\n");
  EXPECT_EQ(home.Read(".corbelix.toml"), before);
  // Text beyond ASCII is kept as it is.
  auto ok = inHome(home, [] {
    config::Save(config::Config{{"k\xc3\xa9", "s\xf0\x9f\x94\x91"}});
    // Without this reset Get could answer from memory; now the two-byte and four-byte characters
    // must come back from the file.
    config::ResetForTests();
    printConfig(config::Get());
  });
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "key=k\xc3\xa9 secret=s\xf0\x9f\x94\x91\n");
}

}  // namespace
