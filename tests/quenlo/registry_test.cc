#include <gtest/gtest.h>

#include "cli_runner.h"
#include "helpers.h"
#include "quenlo/quenlo.h"

namespace {

using quenlo::Value;
using quenlotest::FakeFlagSet;
using quenlotest::ScopedEnv;

enum Layer { Override, ChangedFlag, AutoEnv, BoundEnv, File, Default, FlagDefault, kLayers };
const char* const kLayerNames[] = {"override", "changed flag", "automatic env", "bound env",
                                   "file", "default", "flag default"};

// Puts "key" (or a nested key) into the given layers, each with its own value.
struct LayeredRegistry {
  std::unique_ptr<quenlo::Quenlo> q = quenlo::New();
  FakeFlagSet flags;
  ScopedEnv env;
  testsupport::TempDir dir;

  LayeredRegistry(const std::string& key, const std::vector<Layer>& layers) {
    q->SetEnvPrefix("qtest");
    env.Set("QTEST_" + upper(key), std::nullopt);
    env.Set("QTEST_BOUND", std::nullopt);
    bool changed = false, flagged = false;
    for (Layer l : layers) {
      switch (l) {
        case Override: q->Set(key, "override"); break;
        case ChangedFlag: changed = flagged = true; break;
        case FlagDefault: flagged = true; break;
        case AutoEnv:
          q->AutomaticEnv();
          env.Set("QTEST_" + upper(key), "autoenv");
          break;
        case BoundEnv:
          EXPECT_TRUE(q->BindEnv(key, "QTEST_BOUND").ok());
          env.Set("QTEST_BOUND", "boundenv");
          break;
        case File: {
          std::string path = dir.Write("settings.json", "{\"" + key + "\": \"file\"}");
          q->SetConfigFile(path);
          EXPECT_TRUE(q->ReadInConfig().ok());
          break;
        }
        case Default: q->SetDefault(key, "default"); break;
        default: break;
      }
    }
    if (flagged) {
      flags.Add(key, "string", changed ? "flag" : "flagdefault", changed);
      q->BindPFlags(flags);
    }
  }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

const char* const kAnswer[] = {"override", "flag", "autoenv", "boundenv", "file", "default", "flagdefault"};

TEST(Precedence, HighestLayerAnswers) {
  // For each layer as the highest present one, fill it and every layer below.
  for (int top = 0; top < kLayers; ++top) {
    std::vector<Layer> layers;
    for (int l = top; l < kLayers; ++l) layers.push_back(static_cast<Layer>(l));
    if (top == ChangedFlag) layers.erase(layers.end() - 1);  // one flag: given or not
    LayeredRegistry r("stack", layers);
    EXPECT_EQ(r.q->GetString("stack"), kAnswer[top]) << "top layer " << kLayerNames[top];
  }
}

TEST(Precedence, EachLayerAloneAnswers) {
  for (int l = 0; l < kLayers; ++l) {
    LayeredRegistry r("stack", {static_cast<Layer>(l)});
    EXPECT_EQ(r.q->GetString("STACK"), kAnswer[l]) << kLayerNames[l];
  }
}

TEST(Precedence, FlagLosesToLowerLayersOnlyWhenNotGiven) {
  // A given flag beats env, file and default; a default-only flag loses to each of them.
  for (Layer lower : {AutoEnv, BoundEnv, File, Default}) {
    LayeredRegistry given("k", {ChangedFlag, lower});
    EXPECT_EQ(given.q->GetString("k"), "flag") << kLayerNames[lower];
    LayeredRegistry notGiven("k", {lower, FlagDefault});
    EXPECT_EQ(notGiven.q->GetString("k"), kAnswer[lower]) << kLayerNames[lower];
  }
}

TEST(Precedence, SetBeatsAGivenBoolFlag) {
  auto q = quenlo::New();
  FakeFlagSet flags;
  flags.Add("non-interactive", "bool", "false", true);
  q->BindPFlags(flags);
  EXPECT_FALSE(q->GetBool("non-interactive"));
  q->Set("non-interactive", true);
  EXPECT_TRUE(q->GetBool("non-interactive"));
}

TEST(Precedence, FlagsAreReadLive) {
  auto q = quenlo::New();
  FakeFlagSet flags;
  auto f = flags.Add("region", "string", "eu-west-1");
  q->BindPFlags(flags);
  q->SetDefault("region", "us-east-1");
  EXPECT_EQ(q->GetString("region"), "us-east-1");
  f->Give("ap-south-1");
  EXPECT_EQ(q->GetString("region"), "ap-south-1");
}

TEST(Registry, AbsentKeyReadsAsZeroValues) {
  auto q = quenlo::New();
  EXPECT_TRUE(q->Get("nothing").IsNil());
  EXPECT_EQ(q->GetString("nothing"), "");
  EXPECT_FALSE(q->GetBool("nothing"));
  EXPECT_EQ(q->GetInt("nothing"), 0);
  EXPECT_TRUE(q->Get("no.thing.here").IsNil());
}

TEST(Registry, KeysIgnoreLetterCase) {
  auto q = quenlo::New();
  q->SetDefault("userPoolClientId", "abc");
  EXPECT_EQ(q->GetString("userPoolClientID"), "abc");
  q->SetDefault("Env", "dev");
  EXPECT_EQ(q->GetString("ENV"), "dev");
  // Unicode lower case, and "-" / "_" stay distinct.
  q->Set("ÄRGER", "x");
  EXPECT_EQ(q->GetString("ärger"), "x");
  q->Set("a-b", "dash");
  EXPECT_EQ(q->GetString("a_b"), "");
}

TEST(Registry, SetMapsAreCopiedWithLowerCaseKeys) {
  auto q = quenlo::New();
  Value::Map inner{{"Deep", Value("d")}};
  Value::Map m{{"Name", Value("n")}, {"Sub", Value(inner)}};
  q->Set("top", Value(m));
  EXPECT_EQ(q->GetString("top.name"), "n");
  EXPECT_EQ(q->GetString("TOP.SUB.DEEP"), "d");
  m["Name"] = Value("changed");
  EXPECT_EQ(q->GetString("top.name"), "n");
}

TEST(Nested, SetBuildsMapsAndShadows) {
  auto q = quenlo::New();
  q->Set("a.b", 1);
  Value a = q->Get("a");
  ASSERT_TRUE(a.IsMap());
  EXPECT_EQ(a.AsMap().at("b"), Value(1));
  EXPECT_EQ(q->GetString("a"), "");
  EXPECT_TRUE(q->Get("a.b.c").IsNil());
  // A later Set through a non-map replaces it with a map.
  q->Set("a.b.c", "x");
  EXPECT_EQ(q->GetString("a.b.c"), "x");
}

TEST(Nested, DefaultOfParentShadowsFlagDefault) {
  auto q = quenlo::New();
  FakeFlagSet flags;
  flags.Add("a.b", "string", "fromflag");
  q->BindPFlags(flags);
  EXPECT_EQ(q->GetString("a.b"), "fromflag");
  q->SetDefault("a", 5);
  EXPECT_TRUE(q->Get("a.b").IsNil());
}

// A scalar at "a" in one layer shadows "a.b" held by every lower layer.
TEST(Nested, ShadowingPerLayer) {
  struct Case {
    const char* name;
    std::function<void(quenlo::Quenlo&, ScopedEnv&, testsupport::TempDir&)> shadow;
  };
  std::vector<Case> cases = {
      {"override", [](quenlo::Quenlo& q, ScopedEnv&, testsupport::TempDir&) { q.Set("a", "scalar"); }},
      {"automatic env",
       [](quenlo::Quenlo& q, ScopedEnv& env, testsupport::TempDir&) {
         q.AutomaticEnv();
         env.Set("QTEST_A", "scalar");
       }},
      {"file",
       [](quenlo::Quenlo& q, ScopedEnv&, testsupport::TempDir& dir) {
         q.SetConfigFile(dir.Write("s.json", R"({"a": "scalar"})"));
         ASSERT_TRUE(q.ReadInConfig().ok());
       }},
      {"default", [](quenlo::Quenlo& q, ScopedEnv&, testsupport::TempDir&) { q.SetDefault("a", "scalar"); }},
      {"alias", [](quenlo::Quenlo& q, ScopedEnv&, testsupport::TempDir&) { q.RegisterAlias("a", "other"); }},
  };
  for (const auto& c : cases) {
    auto q = quenlo::New();
    ScopedEnv env;
    env.Set("QTEST_A", std::nullopt);
    env.Set("QTEST_A.B", std::nullopt);
    testsupport::TempDir dir;
    q->SetEnvPrefix("qtest");
    FakeFlagSet flags;
    flags.Add("a.b", "string", "flagdefault");
    q->BindPFlags(flags);
    q->SetDefault("a.b", "lower");
    c.shadow(*q, env, dir);
    EXPECT_TRUE(q->Get("a.b").IsNil()) << c.name << ": got " << q->GetString("a.b");
  }
}

TEST(Nested, FlatLayersNeverShadow) {
  // Flags and bound variables are found by the whole key only.
  auto q = quenlo::New();
  ScopedEnv env;
  env.Set("QTEST_BOUND_A", "scalar");
  FakeFlagSet flags;
  flags.Add("a", "string", "flagvalue", true);
  q->BindPFlags(flags);
  ASSERT_TRUE(q->BindEnv("a", "QTEST_BOUND_A").ok());
  q->SetDefault("a.b", "deep");
  EXPECT_EQ(q->GetString("a.b"), "deep");
  EXPECT_EQ(q->GetString("a"), "flagvalue");
}

TEST(Nested, FileFlatKeyFoundByPrefixSearch) {
  testsupport::TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write("s.json", R"({"s.k": "flat", "n": {"x.y": {"z": "mixed"}}})"));
  ASSERT_TRUE(q->ReadInConfig().ok());
  EXPECT_EQ(q->GetString("s.k"), "flat");
  EXPECT_EQ(q->GetString("n.x.y.z"), "mixed");
}

TEST(Env, PrefixReplacerAndBindings) {
  ScopedEnv env;
  env.Set("CORBELIX_STACK_NAME", "from-env");
  env.Set("CORBELIX_STACK-NAME", std::nullopt);
  env.Set("_CORBELIX_ENV", "staging");
  env.Set("CORBELIX_ENV", "wrong");
  auto param = quenlo::New();
  param->SetEnvPrefix("CORBELIX");
  param->AutomaticEnv();
  param->SetEnvKeyReplacer(quenlo::NewStringReplacer({{"-", "_"}}));
  EXPECT_EQ(param->GetString("stack-name"), "from-env");

  auto reg = quenlo::New();
  reg->SetEnvPrefix("corbelix");
  ASSERT_TRUE(reg->BindEnv("env", "_CORBELIX_ENV").ok());
  reg->SetDefault("env", "prod");
  EXPECT_EQ(reg->GetString("env"), "staging");
  // One name: the derived name, with the prefix as it is at binding time.
  ASSERT_TRUE(reg->BindEnv("env").ok());
  EXPECT_EQ(reg->GetString("env"), "wrong");
  // Without automatic lookup, unbound variables do not count.
  env.Set("CORBELIX_OTHER", "x");
  EXPECT_EQ(reg->GetString("other"), "");
}

TEST(Env, EmptyVariableCountsAsAbsent) {
  ScopedEnv env;
  env.Set("QTEST_EMPTY", "");
  auto q = quenlo::New();
  ASSERT_TRUE(q->BindEnv("empty", "QTEST_EMPTY").ok());
  q->SetDefault("empty", "fallback");
  EXPECT_EQ(q->GetString("empty"), "fallback");
}

TEST(Env, Errors) {
  auto q = quenlo::New();
  auto st = q->BindEnv(std::vector<std::string>{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "missing key to bind to");
  auto nil = q->BindFlagValue("Some\"Key", nullptr);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().message, "flag for \"Some\\\"Key\" is nil");
}

TEST(Alias, ReadsAndWritesActOnRealKey) {
  testsupport::TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write("s.json", R"({"event": "e.json"})"));
  ASSERT_TRUE(q->ReadInConfig().ok());
  q->RegisterAlias("Event", "input-file");
  EXPECT_EQ(q->GetString("input-file"), "e.json");
  EXPECT_EQ(q->GetString("event"), "e.json");
  q->Set("event", "other.json");
  EXPECT_EQ(q->GetString("INPUT-FILE"), "other.json");
  // Chains resolve to the end.
  q->RegisterAlias("ev", "event");
  EXPECT_EQ(q->GetString("ev"), "other.json");
}

TEST(Alias, SelfAndCircularAliasesAreRefused) {
  auto q = quenlo::New();
  q->Set("a", "va");
  q->Set("b", "vb");
  q->RegisterAlias("a", "A");
  EXPECT_EQ(q->GetString("a"), "va");
  q->RegisterAlias("a", "b");
  // the value held under a moved onto b, replacing b's own
  EXPECT_EQ(q->GetString("a"), "va");
  EXPECT_EQ(q->GetString("b"), "va");
  q->RegisterAlias("b", "a");  // would close a loop
  q->Set("b", "vb");
  EXPECT_EQ(q->GetString("a"), "vb");
  q->RegisterAlias("c", "b");
  q->RegisterAlias("b", "c");  // longer loop
  EXPECT_EQ(q->GetString("c"), "vb");
  EXPECT_EQ(q->GetString("b"), "vb");
  // An alias already registered keeps its target.
  q->RegisterAlias("a", "z");
  EXPECT_EQ(q->GetString("a"), "vb");
}

TEST(DefaultRegistry, FreeFunctionsActOnV) {
  quenlo::SetDefault("quenloTestKey", "x");
  EXPECT_EQ(quenlo::GetString("QUENLOTESTKEY"), "x");
  EXPECT_EQ(quenlo::v().GetString("quenlotestkey"), "x");
}

}  // namespace
