// What the tools read from the files the program writes: sam reads YAML 1.1
// (PyYAML), this program YAML 1.2. A written text reads back as that text in
// both, and a plain scalar of the user's file that the program left alone
// reads back in each as it read from the user's file. PyYAML's safe_load is
// the oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "peers.h"
#include "helpers.h"
#include "yaml/template.h"

namespace {

using yaml::Document;
using nlohmann::json;

// The Python whose PyYAML stands in for sam.
std::string pyyamlPython() { return testsupport::TestPython(); }

// Each file's document as PyYAML's safe_load gives it, every scalar with
// its Python type: ["str", "yes"], ["bool", "True"], ["float", "1.0"]; a
// mapping as its [key, value] pairs in sorted order.
const char* kOracle = R"(
import datetime, json, sys, yaml
def typed(v):
    if isinstance(v, dict):
        return sorted(([typed(k), typed(e)] for k, e in v.items()), key=json.dumps)
    if isinstance(v, list):
        return [typed(e) for e in v]
    return [type(v).__name__, repr(v) if isinstance(v, float) else str(v)]
def intrinsic(loader, suffix, node):  # as sam reads short forms
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    if suffix == "GetAtt" and isinstance(value, str):
        value = value.split(".", 1)
    return {suffix if suffix in ("Ref", "Condition") else "Fn::" + suffix: value}
yaml.SafeLoader.add_multi_constructor("!", intrinsic)
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        print(json.dumps(typed(yaml.safe_load(f))))
)";

std::vector<json> pyyamlRead(const std::vector<std::string>& paths) {
  testsupport::RunOptions o;
  o.program = pyyamlPython();
  o.args = {"-c", kOracle};
  o.args.insert(o.args.end(), paths.begin(), paths.end());
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  out.resize(paths.size());
  return out;
}

Document load(const std::string& path) {
  auto doc = yaml::LoadTemplate(path);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return doc.ok() ? *doc : Document();
}

// The source, loaded and written again unchanged: the copy reads here and
// in PyYAML as the source does.
void expectCopyReadsAsTheSource(const std::string& source) {
  testsupport::TempDir dir;
  std::string original = dir.Write("template.yaml", source);
  Document doc = load(original);
  std::string copy = dir.path() + "/copy.yaml";
  ASSERT_TRUE(yaml::WriteTemplate(doc, copy).ok());
  std::string written = yamltest::ReadFile(copy);
  EXPECT_EQ(load(copy), doc) << written;
  auto theirs = pyyamlRead({original, copy});
  EXPECT_EQ(theirs[1], theirs[0]) << source << "written as\n" << written;
}

// Texts that some YAML reader takes for another type, and look-alikes.
const std::vector<std::string> kTexts = {
    // booleans of YAML 1.1 in every case, and what stays a word
    "y", "Y", "n", "N", "yes", "Yes", "YES", "yEs", "no", "No", "NO", "on", "On", "ON", "oN", "off", "Off", "OFF",
    "true", "True", "TRUE", "false", "False", "FALSE", "yesterday", "on-call", "note",
    // nulls, the merge key and the value key
    "", "~", "null", "Null", "NULL", "nULL", "<<", "=", "==", "<",
    // integers: leading zeros, bases, "_" between digits, signs
    "012345678901", "08002", "0777", "09", "0", "-0", "+12", "-12", "0b101", "0b1_0", "-0b101", "0x1F", "0x_1f",
    "0o17", "1_000", "1__0", "0_", "12345678901234567890123", "0xZZ", "0b2",
    // base 60
    "1:20", "190:20:30", "-1:20.5", "1:20:", "12:60",
    // floats
    "1.5", "1.", ".5", "-.5", ".", "..", "1e3", "1.0e+3", "6.8523015e+5", "685.230_15e+03", "1.2.3", ".inf", ".Inf",
    "-.INF", "+.inf", ".nan", ".NaN", ".iNf", "1.5e",
    // timestamps
    "2001-12-14", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "2002-1-2 3:04:05", "2001-1-2",
    "2001-12-14T21:59:43Z", "build 2010-09-09 10:00:00",
};

// Every text written by the program comes back as that text through both
// readers, as a value and as a key.
TEST(YAML11Reading, TextsReadBackAsTextInBothReaders) {
  testsupport::TempDir dir;
  yaml::List values;
  yaml::Map keys;
  for (const std::string& t : kTexts) {
    values.emplace_back(t);
    keys[t] = Document("k");
  }
  std::string path = dir.path() + "/texts.yaml";
  ASSERT_TRUE(yaml::WriteTemplate(Document(yaml::Map{{"keys", Document(keys)}, {"values", Document(values)}}), path).ok());
  std::string written = yamltest::ReadFile(path);

  Document ours = load(path);
  ASSERT_TRUE(ours.IsMap()) << written;
  const yaml::List& back = ours.AsMap().at("values").AsList();
  ASSERT_EQ(back.size(), kTexts.size()) << written;
  for (size_t i = 0; i < kTexts.size(); ++i)
    EXPECT_TRUE(back[i].IsString() && back[i].AsString() == kTexts[i]) << kTexts[i] << " read as " << back[i].String();

  json theirs = pyyamlRead({path})[0];
  std::map<std::string, json> byKey;
  for (const json& pair : theirs) byKey[pair[0][1].get<std::string>()] = pair[1];
  const json& theirValues = byKey["values"];
  ASSERT_EQ(theirValues.size(), kTexts.size()) << written;
  for (size_t i = 0; i < kTexts.size(); ++i)
    EXPECT_EQ(theirValues[i], json::array({"str", kTexts[i]})) << kTexts[i] << " in\n" << written;
  std::vector<json> theirKeys;
  for (const json& pair : byKey["keys"]) theirKeys.push_back(pair[0]);
  ASSERT_EQ(theirKeys.size(), kTexts.size()) << written;
  for (const json& k : theirKeys) EXPECT_EQ(k[0], "str") << k << " in\n" << written;
}

// Floats the program makes read back as floats of the same value in both.
TEST(YAML11Reading, FloatsTheProgramMakesAreFloatsInBothReaders) {
  testsupport::TempDir dir;
  const std::vector<double> floats = {1.0, 1e6, 1e21, 1e-7, 0.1, -2.5e-10, 123456789.0, 1.5e300};
  yaml::List values;
  for (double f : floats) values.emplace_back(f);
  std::string path = dir.path() + "/floats.yaml";
  ASSERT_TRUE(yaml::WriteTemplate(Document(yaml::Map{{"v", Document(values)}}), path).ok());
  std::string written = yamltest::ReadFile(path);
  Document back = load(path);
  const yaml::List& ours = back.AsMap().at("v").AsList();
  json theirs = pyyamlRead({path})[0][0][1];
  ASSERT_EQ(ours.size(), floats.size()) << written;
  ASSERT_EQ(theirs.size(), floats.size()) << written;
  for (size_t i = 0; i < floats.size(); ++i) {
    EXPECT_TRUE(ours[i].IsFloat() && ours[i].AsFloat() == floats[i]) << floats[i] << " in\n" << written;
    EXPECT_EQ(theirs[i][0], "float") << floats[i] << " in\n" << written;
    EXPECT_EQ(std::stod(theirs[i][1].get<std::string>()), floats[i]) << written;
  }
}

// A template's plain scalars, loaded and written again unchanged: the copy
// reads in each reader as the user's file does, numbers keeping their
// spelling (sam reads 012345678901 and 08002 as texts, this program as
// numbers), and texts that sam reads as booleans, base-60 numbers or dates
// staying plain.
TEST(YAML11Reading, PlainScalarsOfTheUsersFileKeepTheirReadingInBoth) {
  testsupport::TempDir dir;
  const std::vector<std::string> plain = {
      "012345678901", "08002", "0777", "1.0", "1e3", "0x1F", "0o17", "1_000", "+12", ".5", "1.", "09", "-0b101",
      ".Inf", "-.inf", "12345678901234567890", "18446744073709551616", "6.8523015e+5", "1.5", "42", "-7",
      "1:20", "190:20:30", "yes", "On", "n", "Off", "~", "null", "2010-09-09", "2001-12-14 21:59:43.10 -5",
      "plain text", "\"yes\"", "'on'", "\"012345678901\""};
  std::string source = "Values:\n";
  for (const std::string& s : plain) source += "  - " + s + "\n";
  source += "Keys:\n  012345678901: account\n  0x1F: hex\n  1.0: one\n  7: seven\n";
  std::string original = dir.Write("template.yaml", source);
  Document doc = load(original);
  std::string copy = dir.path() + "/copy.yaml";
  ASSERT_TRUE(yaml::WriteTemplate(doc, copy).ok());
  std::string written = yamltest::ReadFile(copy);

  Document again = load(copy);
  const yaml::List& before = doc.AsMap().at("Values").AsList();
  const yaml::List& after = again.AsMap().at("Values").AsList();
  ASSERT_EQ(after.size(), before.size()) << written;
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << plain[i] << ": " << before[i].GoString() << " came back as "
                                   << after[i].GoString() << " from\n"
                                   << written;
  EXPECT_EQ(again.AsMap().at("Keys"), doc.AsMap().at("Keys")) << written;

  auto theirs = pyyamlRead({original, copy});
  ASSERT_EQ(theirs[0].size(), theirs[1].size());
  for (size_t i = 0; i < theirs[0].size(); ++i) EXPECT_EQ(theirs[1][i], theirs[0][i]) << "from\n" << written;
}

// A map key keeps its style: in the copy of a user's file every key reads,
// in PyYAML and here, as it read from the user's file, whatever kinds of
// key share its map, in block and flow maps, through the event reader and
// through the node tree (a merge key sends the whole document there).
TEST(YAML11Reading, KeysKeepTheirReadingInBoth) {
  struct Case {
    const char* name;
    const char* map;  // the entries of a map under "M:"
  } cases[] = {
      {"texts", "  Name: a\n  \"Quoted\": b\n  'Single': c\n"},
      {"plain look-alikes", "  Yes: a\n  No: b\n  on: c\n  Off: d\n  y: e\n"},
      {"quoted look-alikes", "  \"Yes\": a\n  'No': b\n  \"on\": c\n  \"012345670123\": d\n  \"1.0\": e\n"},
      {"plain and quoted look-alikes", "  Yes: a\n  \"No\": b\n  'on': c\n  off: d\n  Name: e\n"},
      {"quoted before a number", "  \"012345670123\": a\n  \"on\": b\n  Yes: c\n  123456789012: d\n"},
      {"number before quoted", "  123456789012: d\n  \"012345670123\": a\n  \"on\": b\n  off: c\n"},
      {"plain numbers", "  012345670123: a\n  0x1F: b\n  1.0: c\n  7: d\n  \"8\": e\n  Name: f\n"},
      {"booleans", "  true: a\n  \"false\": b\n  on: c\n  'True': d\n"},
      {"flow, quoted before a number", "  {\"012345670123\": a, \"on\": b, Yes: c, 123456789012: d}\n"},
      {"flow, look-alikes", "  {Yes: a, \"No\": b, on: c, 'off': d, Name: e}\n"},
  };
  for (bool tree : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tree ? ", node tree" : ", events"));
      std::string source = std::string("M:\n") + c.map;
      if (tree) source += "Merged:\n  <<: {on: a, \"Yes\": b}\n  off: c\n  \"No\": d\n";
      expectCopyReadsAsTheSource(source);
    }
  }
}

// sam reads the scalar behind a short form as text: the copy's long form
// reads as that text too.
TEST(YAML11Reading, ShortFormsReadAsSamReadsThem) {
  expectCopyReadsAsTheSource("A: !Ref Yes\nB: !Sub on\nC: !Sub 2010-09-09\nD: !Join [\"=\", [a, !Ref On]]\n"
                             "E: !GetAtt Fn.Arn\nF: !If [Cond, yes, \"no\"]\nG: !Ref Name\n");
}

// The JSON writer keeps a number's spelling wherever JSON can hold it.
TEST(YAML11Reading, JSONCopiesKeepNumberSpellings) {
  testsupport::TempDir dir;
  std::string original = dir.Write("template.json",
                                   "{\"a\": 1.0, \"b\": 1e3, \"c\": 6.8523015E+5, \"d\": 123456789012345678901234567890,"
                                   " \"e\": -0.0, \"f\": 30, \"g\": 1.5}\n");
  std::string copy = dir.path() + "/copy.json";
  ASSERT_TRUE(yaml::WriteTemplate(load(original), copy).ok());
  EXPECT_EQ(yamltest::ReadFile(copy),
            "{\n\t\"a\": 1.0,\n\t\"b\": 1e3,\n\t\"c\": 6.8523015E+5,\n\t\"d\": 123456789012345678901234567890,\n"
            "\t\"e\": -0.0,\n\t\"f\": 30,\n\t\"g\": 1.5\n}\n");
}

}  // namespace
