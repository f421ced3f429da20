// Format rules of the settings readers, read through a registry.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_runner.h"
#include "helpers.h"
#include "quenlo/quenlo.h"

namespace {

using quenlo::Value;

std::unique_ptr<quenlo::Quenlo> readFile(const std::string& name, const std::string& text, platform::Status* st = nullptr) {
  static testsupport::TempDir dir;
  auto q = quenlo::New();
  q->SetConfigFile(dir.Write(name, text));
  auto s = q->ReadInConfig();
  if (st) *st = s;
  else EXPECT_TRUE(s.ok()) << name << ": " << s.error().message;
  return q;
}

TEST(YamlScalars, ResolvedByYaml11Rules) {
  const std::vector<std::pair<std::string, Value>> cases = {
      {"y", Value(true)},       {"Y", Value(true)},        {"yes", Value(true)},   {"Yes", Value(true)},
      {"YES", Value(true)},     {"on", Value(true)},       {"On", Value(true)},    {"ON", Value(true)},
      {"True", Value(true)},    {"n", Value(false)},       {"no", Value(false)},   {"NO", Value(false)},
      {"off", Value(false)},    {"OFF", Value(false)},     {"FALSE", Value(false)}, {"yEs", Value("yEs")},
      {"~", Value()},           {"null", Value()},         {"NULL", Value()},      {"", Value()},
      {"12", Value(12)},        {"-12", Value(-12)},       {"+7", Value(7)},       {"0x1F", Value(31)},
      {"017", Value(15)},       {"0b101", Value(5)},       {"-0b11", Value(-3)},   {"1_000", Value(1000)},
      {"1.5", Value(1.5)},      {".5", Value(0.5)},        {"1e3", Value(1000.0)}, {"-2.5E-1", Value(-0.25)},
      {"2001-12-14", Value("2001-12-14")}, {"12:30", Value("12:30")}, {"0.1.2", Value("0.1.2")},
      {"'yes'", Value("yes")},  {"\"12\"", Value("12")},   {"!!str 12", Value("12")}, {"!!int \"3\"", Value(3)},
      {"!!bool yes", Value(true)}, {"|\n    block", Value("block\n")}, {"08", Value(8.0)},
  };
  std::string doc;
  for (size_t i = 0; i < cases.size(); ++i) doc += "k" + std::to_string(i) + ": " + cases[i].first + "\n";
  auto q = readFile("scalars.yaml", doc);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(q->Get("k" + std::to_string(i)), cases[i].second) << cases[i].first;
  q = readFile("special.yaml", "inf: .inf\nneg: -.Inf\nnan: .NaN\n");
  EXPECT_TRUE(std::isinf(q->Get("inf").AsFloat()) && q->Get("inf").AsFloat() > 0);
  EXPECT_TRUE(std::isinf(q->Get("neg").AsFloat()) && q->Get("neg").AsFloat() < 0);
  EXPECT_TRUE(std::isnan(q->Get("nan").AsFloat()));
}

TEST(YamlScalars, NestedKeysTakeTheirTextForm) {
  auto q = readFile("keys.yaml", "outer:\n  1: int\n  1.5: float\n  yes: bool\n  Mixed: text\nyes: top\n");
  EXPECT_EQ(q->GetString("outer.1"), "int");
  EXPECT_EQ(q->GetString("outer.1.5"), "float");
  EXPECT_EQ(q->GetString("outer.true"), "bool");
  EXPECT_EQ(q->GetString("outer.mixed"), "text");
  EXPECT_EQ(q->GetString("yes"), "top");  // top-level keys keep their text
}

TEST(YamlScalars, DocumentsThatAreNotMappings) {
  platform::Status st;
  for (const char* text : {"- a\n- b\n", "just text\n", "k: [unclosed\n", "a: &x [*x]\n"}) {
    readFile("bad.yaml", text, &st);
    EXPECT_TRUE(quenlo::IsConfigParseError(st)) << text;
  }
  readFile("null.yaml", "~\n", &st);
  EXPECT_TRUE(st.ok());
}

TEST(Hcl, BlocksDecodeAsListsOfMaps) {
  auto q = readFile("blocks.hcl",
                    "service \"web\" \"blue\" { port = 80 }\n"
                    "service \"api\" { port = 81 }\n"
                    "object = { a = 1, b = \"x\" }\n"
                    "hex = 0x10\nneg = -3\nexp = 1e2\n"
                    "heredoc = <<-EOT\n    one\n      two\n    EOT\n"
                    "esc = \"q\\\"\\u00e9\\n\"\n"
                    "same = 1\nsame = 2\n");
  Value svc = q->Get("service");
  ASSERT_TRUE(svc.IsList());
  ASSERT_EQ(svc.AsList().size(), 2u);
  Value web = Value(Value::Map{
      {"web", Value(Value::List{Value(Value::Map{
                  {"blue", Value(Value::List{Value(Value::Map{{"port", Value(80)}})})}})})}});
  EXPECT_EQ(svc.AsList()[0], web);
  EXPECT_EQ(svc.AsList()[1],
            Value(Value::Map{{"api", Value(Value::List{Value(Value::Map{{"port", Value(81)}})})}}));
  EXPECT_EQ(q->Get("object"), Value(Value::List{Value(Value::Map{{"a", Value(1)}, {"b", Value("x")}})}));
  EXPECT_EQ(q->Get("hex"), Value(16));
  EXPECT_EQ(q->Get("neg"), Value(-3));
  EXPECT_EQ(q->Get("exp"), Value(100.0));
  EXPECT_EQ(q->GetString("heredoc"), "one\n  two\n");
  EXPECT_EQ(q->GetString("esc"), "q\"\xc3\xa9\n");
  EXPECT_EQ(q->GetInt("same"), 2);
}

TEST(Dotenv, StrictLines) {
  platform::Status st;
  for (const char* text : {"=v\n", "KEY\n", "KEY v\n", "K-EY=v\n", "K=\"unterminated\n", "K='a' trailing\n"}) {
    readFile("bad.env", text, &st);
    EXPECT_TRUE(quenlo::IsConfigParseError(st)) << text;
  }
  readFile("bad.env", "K=v\nnot valid\n", &st);
  EXPECT_EQ(st.error().message, "While parsing config: line `not valid` doesn't match format");
  auto q = readFile("ok.env", "\n  # c\nA.B = 1\nK=\"x\\\"y\" # c\n");
  EXPECT_EQ(q->GetString("a.b"), "1");
  EXPECT_EQ(q->GetString("k"), "x\"y");
}

TEST(Properties, LinesEscapesAndReferences) {
  quenlotest::ScopedEnv env;
  env.Set("QTEST_PROP_ENV", "fromenv");
  auto q = readFile("p.properties",
                    "key\\ with\\=sep = v1\n"
                    "spaced   value here\n"
                    "colon:v2\n"
                    "Upper.Path.Last = v3\n"
                    "Upper.path.other = v4\n"
                    "x = 1\nx.y = 2\n"
                    "chain = ${mid}\nmid = ${base}!\nbase = b\n"
                    "env = ${QTEST_PROP_ENV}\n"
                    "odd = a\\\\\n"
                    "after = c\n");
  EXPECT_EQ(q->GetString("key with=sep"), "v1");
  EXPECT_EQ(q->GetString("spaced"), "value here");
  EXPECT_EQ(q->GetString("colon"), "v2");
  EXPECT_EQ(q->GetString("upper.path.last"), "v3");
  EXPECT_EQ(q->GetString("upper.path.other"), "v4");  // maps differing in case are merged
  EXPECT_EQ(q->GetString("x.y"), "2");  // x became a map
  EXPECT_EQ(q->GetString("chain"), "b!");
  EXPECT_EQ(q->GetString("env"), "fromenv");
  EXPECT_EQ(q->GetString("odd"), "a\\");  // an even count of backslashes ends the line
  EXPECT_EQ(q->GetString("after"), "c");
}

TEST(Ini, SectionsAndValues) {
  auto q = readFile("s.ini", "; c\n# c\nlone = 1\n[Build]\nTarget = x86 ; note\nPath : /a/b\n[build]\nother = y\n");
  EXPECT_EQ(q->GetString("default.lone"), "1");
  EXPECT_EQ(q->GetString("build.target"), "x86");
  EXPECT_EQ(q->GetString("build.path"), "/a/b");
  EXPECT_EQ(q->GetString("build.other"), "y");
  platform::Status st;
  readFile("bad.ini", "[s]\nno separator\n", &st);
  EXPECT_TRUE(quenlo::IsConfigParseError(st));
}

TEST(Toml, TablesAndKinds) {
  auto q = readFile("t.toml",
                    "[a.B]\nc = 1\n[d]\nlocal = 1979-05-27\nt = 07:32:00\nbig = 9223372036854775807\n"
                    "f = inf\n");
  EXPECT_EQ(q->Get("a.b.c"), Value::Int64(1));
  EXPECT_FALSE(q->GetBool("a.b.c"));  // integers of a stated width are not truth values
  EXPECT_EQ(q->Get("d.local"), Value::Time("1979-05-27"));
  EXPECT_EQ(q->Get("d.t"), Value::Time("07:32:00"));
  EXPECT_EQ(q->GetInt("d.big"), INT64_MAX);
  EXPECT_EQ(q->GetString("d.f"), "+Inf");
}

}  // namespace
