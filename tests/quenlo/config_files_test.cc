#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "cli_runner.h"
#include "helpers.h"
#include "quenlo/quenlo.h"

namespace {

using quenlo::Value;
using quenlotest::ScopedEnv;
using testsupport::TempDir;

struct FormatCase {
  const char* file;
  const char* text;
  // key -> expected value after reading
  std::vector<std::pair<std::string, Value>> want;
};

TEST(Formats, EachFormatReadWithItsValueKinds) {
  const std::vector<FormatCase> cases = {
      {"config.json",
       R"({"Name": "app", "Port": 8080, "Debug": true, "Tags": ["a", 1], "Nested": {"InnerKey": "v"}, "none": null})",
       {{"name", Value("app")},
        {"port", Value(8080.0)},
        {"debug", Value(true)},
        {"tags", Value(Value::List{Value("a"), Value(1.0)})},
        {"nested.innerkey", Value("v")},
        {"none", Value()}}},
      {"config.toml",
       "Name = \"app\"\nPort = 8080\nRatio = 0.5\nDebug = true\nTags = [\"a\", \"b\"]\n"
       "When = 1979-05-27T07:32:00Z\n[Nested]\nInnerKey = \"v\"\n[[Servers]]\nHost = \"h1\"\n",
       {{"name", Value("app")},
        {"port", Value::Int64(8080)},
        {"ratio", Value(0.5)},
        {"debug", Value(true)},
        {"tags", Value(std::vector<std::string>{"a", "b"})},
        {"when", Value::Time("1979-05-27T07:32:00Z")},
        {"nested.innerkey", Value("v")},
        {"servers", Value(Value::List{Value(Value::Map{{"Host", Value("h1")}})})}}},
      {"config.yaml",
       "Name: app\nPort: 8080\nHex: 0x1F\nOctal: 017\nRatio: 1.5e3\nDebug: yes\nQuiet: Off\nQuoted: \"yes\"\n"
       "Empty: ~\nWhen: 2001-12-14\nTags: [a, 1]\nNested:\n  InnerKey: v\n  1: one\n  true: t\n"
       "base: &b {x: 1, z: 0}\nderived:\n  <<: *b\n  z: 2\n",
       {{"name", Value("app")},
        {"port", Value(8080)},
        {"hex", Value(31)},
        {"octal", Value(15)},
        {"ratio", Value(1500.0)},
        {"debug", Value(true)},
        {"quiet", Value(false)},
        {"quoted", Value("yes")},
        {"empty", Value()},
        {"when", Value("2001-12-14")},
        {"tags", Value(Value::List{Value("a"), Value(1)})},
        {"nested.innerkey", Value("v")},
        {"nested.1", Value("one")},
        {"nested.true", Value("t")},
        {"derived.x", Value(1)},
        {"derived.z", Value(2)}}},
      {"config.properties",
       "# comment\n! also comment\nName = app\nNested.InnerKey: v\na.B=1\nlong = one \\\n    two\n"
       "ref = ${Name}-x\nesc = tab\\there\\u00e9\n",
       {{"name", Value("app")},
        {"nested.innerkey", Value("v")},
        {"a", Value(Value::Map{{"b", Value("1")}})},
        {"long", Value("one two")},
        {"ref", Value("app-x")},
        {"esc", Value("tab\there\xc3\xa9")}}},
      {"config.hcl",
       "# comment\nName = \"app\"\nPort = 8080\nRatio = 0.5\nDebug = true\nTags = [\"a\", 1,]\n"
       "Nested { InnerKey = \"v\" }\nservice \"web\" { port = 80 }\nlist = [{ a = 1 }]\n"
       "doc = <<EOF\nline\nEOF\n/* block */ interp = \"${var.x}\"\n",
       {{"name", Value("app")},
        {"port", Value(8080)},
        {"ratio", Value(0.5)},
        {"debug", Value(true)},
        {"tags", Value(Value::List{Value("a"), Value(1)})},
        {"nested", Value(Value::List{Value(Value::Map{{"InnerKey", Value("v")}})})},  // lists keep their keys
        {"service",
         Value(Value::List{Value(Value::Map{
             {"web", Value(Value::List{Value(Value::Map{{"port", Value(80)}})})}})})},
        {"list", Value(Value::List{Value(Value::Map{{"a", Value(1)}})})},
        {"doc", Value("line\n")},
        {"interp", Value("${var.x}")}}},
      {"config.env",
       "# comment\nNAME=app\nexport PORT=8080\nQUOTED=\"a b\\n\"\nSINGLE='x $NAME'\nREF=${NAME}-y\n"
       "INLINE=v # note\nEMPTY=\nColon: c\n",
       {{"name", Value("app")},
        {"port", Value("8080")},
        {"quoted", Value("a b\n")},
        {"single", Value("x $NAME")},
        {"ref", Value("app-y")},
        {"inline", Value("v")},
        {"empty", Value("")},
        {"colon", Value("c")}}},
      {"config.ini",
       "top = before\n[Nested]\nInnerKey = v\n; comment\n[S]\nk = 1\n",
       {{"default.top", Value("before")}, {"nested.innerkey", Value("v")}, {"s.k", Value("1")}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto q = quenlo::New();
    q->SetConfigFile(dir.Write(c.file, c.text));
    auto st = q->ReadInConfig();
    ASSERT_TRUE(st.ok()) << c.file << ": " << st.error().message;
    for (const auto& [key, want] : c.want) {
      EXPECT_EQ(q->Get(key), want) << c.file << " key " << key << " = " << q->GetString(key);
    }
  }
}

// A document of the format with the entries key=value.
std::string docOf(const std::string& ext, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  if (ext == "json") {
    out = "{";
    for (size_t i = 0; i < entries.size(); ++i)
      out += (i ? ", \"" : "\"") + entries[i].first + "\": \"" + entries[i].second + "\"";
    return out + "}";
  }
  if (ext == "ini") out = "[s]\n";
  for (const auto& [k, v] : entries) {
    if (ext == "toml" || ext == "hcl")
      out += k + " = \"" + v + "\"\n";
    else if (ext == "yaml" || ext == "yml")
      out += k + ": " + v + "\n";
    else
      out += k + "=" + v + "\n";
  }
  return out;
}

TEST(Formats, EveryExtensionReadAndMerged) {
  // Two search paths with a file each: the later one's keys win, the others stay.
  for (const auto& ext : quenlo::SupportedExts) {
    TempDir first, second;
    first.Write("settings." + ext, docOf(ext, {{"K", "first"}, {"only1", "one"}}));
    second.Write("settings." + ext, docOf(ext, {{"k", "second"}, {"only2", "two"}}));
    auto q = quenlo::New();
    q->SetConfigName("settings");
    q->AddConfigPath(first.path());
    q->AddConfigPath(second.path());
    auto st = q->ReadInConfig();
    ASSERT_TRUE(st.ok()) << ext << ": " << st.error().message;
    std::string p = ext == "ini" ? "s." : "";
    EXPECT_EQ(q->GetString(p + "k"), "second") << ext;
    EXPECT_EQ(q->GetString(p + "only1"), "one") << ext;
    EXPECT_EQ(q->GetString(p + "only2"), "two") << ext;
  }
  EXPECT_EQ(quenlo::SupportedExts,
            (std::vector<std::string>{"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl", "dotenv",
                                      "env", "ini"}));
}

TEST(Formats, ParseErrorsOfEachReader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"json", ""}, {"json", "{"}, {"json", "[1]"}, {"toml", "k = "}, {"yaml", "k: [a"}, {"yaml", "- a"},
      {"hcl", "k = "}, {"hcl", "k \"x\" = 1"}, {"hcl", "k = \"open"}, {"env", "not a line"}, {"env", "K='open"},
      {"properties", "k=${k"}, {"properties", "a=${b}\nb=${a}"}, {"ini", "[unclosed\nk=v"},
  };
  for (const auto& [ext, text] : cases) {
    TempDir dir;
    auto q = quenlo::New();
    q->SetConfigFile(dir.Write("bad." + ext, text));
    auto st = q->ReadInConfig();
    EXPECT_TRUE(quenlo::IsConfigParseError(st)) << ext << ": " << text;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message.rfind("While parsing config: ", 0), 0u) << st.error().message;
    }
  }
}

TEST(Formats, EmptyFiles) {
  TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write("empty.yaml", ""));
  EXPECT_TRUE(q->ReadInConfig().ok());
  q->SetConfigFile(dir.Write("comments.yaml", "# nothing\n"));
  EXPECT_TRUE(q->ReadInConfig().ok());
  q->SetConfigFile(dir.Write("empty.json", ""));
  EXPECT_TRUE(quenlo::IsConfigParseError(q->ReadInConfig()));
}

TEST(Search, LaterPathWinsPerTopLevelKey) {
  TempDir parent, child;
  parent.Write(".corbelix-config.yaml", "stack-name: parent\nonly-parent: p\nnested:\n  a: 1\n  b: 2\n");
  child.Write(".corbelix-config.yaml", "stack-name: child\nnested:\n  a: 3\n");
  auto q = quenlo::New();
  q->SetConfigName(".corbelix-config");
  q->AddConfigPath(parent.path());
  q->AddConfigPath(child.path());
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("stack-name"), "child");
  EXPECT_EQ(q->GetString("only-parent"), "p");
  EXPECT_EQ(q->GetInt("nested.a"), 3);
  EXPECT_TRUE(q->Get("nested.b").IsNil());  // nested maps are not merged
}

TEST(Search, OneFilePerDirectoryInExtensionOrder) {
  TempDir dir;
  dir.Write("config.yaml", "k: yaml");
  dir.Write("config.json", R"({"k": "json"})");
  std::filesystem::create_directory(dir.path() + "/config.toml");
  auto q = quenlo::New();
  q->AddConfigPath(dir.path());
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("k"), "json");

  TempDir other;
  std::filesystem::create_directory(other.path() + "/config.json");  // a directory is skipped
  other.Write("config.toml", "k = \"toml\"");
  auto r = quenlo::New();
  r->AddConfigPath(other.path());
  ASSERT_TRUE(r->ReadInConfig().ok());
  EXPECT_EQ(r->GetString("k"), "toml");
}

TEST(Search, FirstFileFormatServesEveryFile) {
  TempDir a, b;
  a.Write("config.json", R"({"k": "a"})");
  b.Write("config.yaml", "k: b\n");
  auto q = quenlo::New();
  q->SetDefault("k", "default");
  q->AddConfigPath(a.path());
  q->AddConfigPath(b.path());
  auto st = q->ReadInConfig();
  EXPECT_TRUE(quenlo::IsConfigParseError(st));
  EXPECT_EQ(q->GetString("k"), "default");  // nothing of either file kept
}

TEST(Search, FailedReadKeepsEarlierSettings) {
  TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write("good.json", R"({"k": "kept"})"));
  ASSERT_TRUE(q->ReadInConfig().ok());
  q->SetConfigFile(dir.Write("bad.json", "{"));
  EXPECT_FALSE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("k"), "kept");
}

TEST(Search, FoundListIsKeptUntilNameChanges) {
  TempDir a, b;
  b.Write("config.json", R"({"k": "b"})");
  auto q = quenlo::New();
  q->AddConfigPath(a.path());
  q->AddConfigPath(b.path());
  ASSERT_TRUE(q->ReadInConfig().ok());
  a.Write("config.json", R"({"k": "a", "only-a": "x"})");
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("k"), "b");
  EXPECT_EQ(q->GetString("only-a"), "");
  q->SetConfigName("config");  // searches again
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("only-a"), "x");
}

TEST(Errors, NotFoundQuotesNameAndLocations) {
  TempDir a, b;
  auto q = quenlo::New();
  q->SetConfigName(".corbelix");
  q->AddConfigPath(a.path());
  q->AddConfigPath(b.path());
  q->AddConfigPath(a.path() + "/");  // same directory once
  q->SetDefault("k", "default");
  auto st = q->ReadInConfig();
  ASSERT_TRUE(quenlo::IsConfigFileNotFoundError(st));
  EXPECT_EQ(st.error().message, "Config File \".corbelix\" Not Found in \"[" + a.path() + " " + b.path() + "]\"");
  EXPECT_EQ(q->GetString("k"), "default");
  // The search runs again next time: a file added later is found.
  b.Write(".corbelix.toml", "k = \"found\"");
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("k"), "found");

  quenlo::ConfigFileNotFoundError e{"n", "[C:\\x]"};
  EXPECT_EQ(e.Error(), "Config File \"n\" Not Found in \"[C:\\\\x]\"");
}

TEST(Errors, ExplicitFiles) {
  TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.path() + "/missing.toml");
  auto missing = q->ReadInConfig();
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(quenlo::IsConfigFileNotFoundError(missing));
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;

  q->SetConfigFile(dir.Write("upper.TOML", "k = 1"));
  auto upper = q->ReadInConfig();
  ASSERT_TRUE(quenlo::IsUnsupportedConfigError(upper));
  EXPECT_EQ(upper.error().message, "Unsupported Config Type \"TOML\"");

  q->SetConfigFile(dir.Write("noext", "k = 1"));
  auto none = q->ReadInConfig();
  ASSERT_TRUE(quenlo::IsUnsupportedConfigError(none));
  EXPECT_EQ(none.error().message, "Unsupported Config Type \"\"");

  q->SetConfigFile(dir.Write("bad.json", "{"));
  auto bad = q->ReadInConfig();
  ASSERT_TRUE(quenlo::IsConfigParseError(bad));
  EXPECT_EQ(bad.error().message.rfind("While parsing config: ", 0), 0u);
}

TEST(Errors, KindsAreDistinct) {
  platform::Status parse = platform::Error{"x", std::string(quenlo::ConfigParseError::kCode)};
  EXPECT_TRUE(quenlo::IsConfigParseError(parse));
  EXPECT_FALSE(quenlo::IsConfigFileNotFoundError(parse));
  EXPECT_FALSE(quenlo::IsUnsupportedConfigError(parse));
  EXPECT_FALSE(quenlo::IsConfigParseError(platform::Status()));
  EXPECT_EQ(quenlo::ConfigParseError{"bad"}.Error(), "While parsing config: bad");
}

TEST(Paths, HomeAndVariables) {
  TempDir home, other;
  ScopedEnv env;
  env.Set("HOME", home.path());
  env.Set("QTEST_DIR", other.path());
  home.Write(".corbelix.toml", "k = \"home\"");
  other.Write("sub/.corbelix.toml", "j = \"var\"");
  auto q = quenlo::New();
  q->SetConfigName(".corbelix");
  q->AddConfigPath("$HOME");
  q->AddConfigPath(home.path());  // the same directory: searched once
  q->AddConfigPath("$QTEST_DIR/sub/../sub");
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("k"), "home");
  EXPECT_EQ(q->GetString("j"), "var");

  auto r = quenlo::New();
  r->SetConfigName(".corbelix");
  r->AddConfigPath("$HOME");
  r->AddConfigPath(home.path());
  r->AddConfigPath("$HOME/x/..");
  auto st = r->ReadInConfig();
  ASSERT_TRUE(st.ok());
  // Not found errors list each directory once.
  auto s = quenlo::New();
  s->SetConfigName("nothing");
  s->AddConfigPath("$HOME");
  s->AddConfigPath(home.path());
  s->AddConfigPath("$HOME/x/..");
  s->AddConfigPath("");
  EXPECT_EQ(s->ReadInConfig().error().message, "Config File \"nothing\" Not Found in \"[" + home.path() + "]\"");
}

TEST(Paths, RelativeDirectoriesAndUnsetVariables) {
  TempDir dir;
  ScopedEnv env;
  env.Set("QTEST_UNSET", std::nullopt);
  dir.Write("rel/config.json", R"({"k": "rel"})");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto q = quenlo::New();
  q->AddConfigPath("rel");
  q->AddConfigPath("$QTEST_UNSET");  // becomes the working directory
  auto st = q->ReadInConfig();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(q->GetString("k"), "rel");
}

TEST(Paths, UnknownWorkingDirectoryWritesTwoErrorLines) {
  TempDir dir;
  std::string gone = dir.path() + "/gone";
  std::filesystem::create_directory(gone);
  auto cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(gone.c_str()), 0);
  rmdir(gone.c_str());
  auto q = quenlo::New();
  testing::internal::CaptureStdout();
  q->AddConfigPath("relative");
  std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::regex_match(out, std::regex("ERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Couldn't discover absolute path\n"
                                               "ERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d getwd: .+\n")))
      << out;
  // The empty result is searched as the working directory.
  EXPECT_EQ(q->ReadInConfig().error().message, "Config File \"config\" Not Found in \"[]\"");
}

TEST(Keys, SettingsFileKeysIgnoreCase) {
  TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write("s.yaml", "StackName: s\nOuter:\n  Inner:\n    DeepKey: d\n"));
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("stackname"), "s");
  EXPECT_EQ(q->GetString("STACKNAME"), "s");
  EXPECT_EQ(q->GetString("outer.inner.deepkey"), "d");
  Value outer = q->Get("outer");
  ASSERT_TRUE(outer.IsMap());
  EXPECT_TRUE(outer.AsMap().count("inner"));
}

TEST(DefaultRegistry, HomeSettingsFileThroughFreeFunctions) {
  TempDir home;
  ScopedEnv env;
  env.Set("_QTEST_ENV", std::nullopt);
  home.Write(".qtesthome.toml", "Env = \"dev\"\n");
  quenlo::SetEnvPrefix("corbelix");
  ASSERT_TRUE(quenlo::BindEnv("qtestenv", "_QTEST_ENV").ok());
  quenlo::SetConfigName(".qtesthome");
  quenlo::AddConfigPath(home.path());
  ASSERT_TRUE(quenlo::ReadInConfig().ok());
  EXPECT_EQ(quenlo::GetString("env"), "dev");
  quenlo::SetConfigFile(home.path() + "/.qtesthome.toml");
  EXPECT_TRUE(quenlo::ReadInConfig().ok());
}

}  // namespace
