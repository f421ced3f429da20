#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include "cli_runner.h"
#include "helpers.h"
#include "yaml/template.h"

namespace {

using yaml::Document;
using yamltest::Doc;

const char* kSample = R"(
Resources:
  Fn10: {Type: AWS::Serverless::Function}
  Fn2:
    Type: AWS::Serverless::Function
    Properties:
      Handler: app.handler
      Tags: {"<b>": "a & b"}
      Timeout: 30
      MemorySize: 1.5
      Tiny: 0.0000001
      Huge: 1.0e+21
      Big: 123456789.0
      Flag: true
      Nothing: null
      Empty: {}
      None: []
      Version: "2010-09-09"
      Num: "5"
      "Yes": "yes"
      Multi: "line one\nline two\n"
      Tab: "a\tb\u0001"
AWSTemplateFormatVersion: "2010-09-09"
)";

TEST(WriteTemplate, JSONLayout) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/out.json";
  EXPECT_TRUE(yaml::WriteTemplate(Doc(kSample), path).ok());
  EXPECT_EQ(yamltest::ReadFile(path), R"({
	"AWSTemplateFormatVersion": "2010-09-09",
	"Resources": {
		"Fn10": {
			"Type": "AWS::Serverless::Function"
		},
		"Fn2": {
			"Properties": {
				"Big": 123456789.0,
				"Empty": {},
				"Flag": true,
				"Handler": "app.handler",
				"Huge": 1.0e+21,
				"MemorySize": 1.5,
				"Multi": "line one\nline two\n",
				"None": [],
				"Nothing": null,
				"Num": "5",
				"Tab": "a\tb\u0001",
				"Tags": {
					"\u003cb\u003e": "a \u0026 b"
				},
				"Timeout": 30,
				"Tiny": 0.0000001,
				"Version": "2010-09-09",
				"Yes": "yes"
			},
			"Type": "AWS::Serverless::Function"
		}
	}
}
)");
}

TEST(WriteTemplate, YAMLLayout) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/out.yaml";
  EXPECT_TRUE(yaml::WriteTemplate(Doc(kSample), path).ok());
  EXPECT_EQ(yamltest::ReadFile(path), R"(AWSTemplateFormatVersion: "2010-09-09"
Resources:
  Fn2:
    Properties:
      Big: 123456789.0
      Empty: {}
      Flag: true
      Handler: app.handler
      Huge: 1.0e+21
      MemorySize: 1.5
      Multi: |
        line one
        line two
      None: []
      Nothing: null
      Num: "5"
      Tab: "a\tb\x01"
      Tags:
        <b>: a & b
      Timeout: 30
      Tiny: 0.0000001
      Version: "2010-09-09"
      "Yes": "yes"
    Type: AWS::Serverless::Function
  Fn10:
    Type: AWS::Serverless::Function
)");
}

TEST(WriteTemplate, JSONTextEscapes) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/t.json";
  Document d = Document::NewMap();
  d.AsMap()["ctl"] = Document(std::string("\b\f\r\"\\\x1f"));
  d.AsMap()["big"] = Document(uint64_t(18446744073709551615ULL));
  d.AsMap()["neg"] = Document(-0.0);
  d.AsMap()["sep"] = Document("x\u2028y\u2029");
  EXPECT_TRUE(yaml::WriteTemplate(d, path).ok());
  EXPECT_EQ(yamltest::ReadFile(path),
            "{\n\t\"big\": 18446744073709551615,\n\t\"ctl\": \"\\b\\f\\r\\\"\\\\\\u001f\",\n"
            "\t\"neg\": -0,\n\t\"sep\": \"x\\u2028y\\u2029\"\n}\n");
}

TEST(WriteTemplate, ExtensionChoosesTheFormat) {
  testsupport::TempDir dir;
  mkdir((dir.path() + "/v1.json").c_str(), 0755);
  struct Case {
    const char* name;
    bool json;
  } cases[] = {
      {"t.json", true}, {"t.JSON", false}, {"t.yml", false}, {"t", false},
      {"v1.json/t", false}, {"t.json.yaml", false}, {"t.yaml.json", true},
  };
  for (const auto& c : cases) {
    std::string path = dir.path() + "/" + c.name;
    EXPECT_TRUE(yaml::WriteTemplate(Doc("{a: 1}"), path).ok());
    EXPECT_EQ(yamltest::ReadFile(path), c.json ? "{\n\t\"a\": 1\n}\n" : "a: 1\n") << c.name;
  }
}

TEST(WriteTemplate, ModeIsTheCreationMaskOrTheReplacedFiles) {
  testsupport::TempDir dir;
  mode_t old = umask(022);
  std::string path = dir.path() + "/new.yaml";
  EXPECT_TRUE(yaml::WriteTemplate(Doc("{a: 1}"), path).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(yaml::WriteTemplate(Doc("{a: 2}"), path).ok());
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old);
}

TEST(WriteTemplate, ThroughASymbolicLinkTheLinkStays) {
  testsupport::TempDir dir;
  std::string real = dir.Write("real/template.yaml", "old: 1\n");
  std::string link = dir.path() + "/template.yaml";
  ASSERT_EQ(symlink("real/template.yaml", link.c_str()), 0);
  EXPECT_TRUE(yaml::WriteTemplate(Doc("{new: 2}"), link).ok());
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(yamltest::ReadFile(real), "new: 2\n");

  // A link to a file not yet there: the file is made where it points.
  std::string dangling = dir.path() + "/out.json";
  ASSERT_EQ(symlink("real/out.json", dangling.c_str()), 0);
  EXPECT_TRUE(yaml::WriteTemplate(Doc("{a: 1}"), dangling).ok());
  ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(yamltest::ReadFile(dir.path() + "/real/out.json"), "{\n\t\"a\": 1\n}\n");
}

TEST(WriteTemplate, Records) {
  struct ChangeSetInfo {
    std::string Id;
    std::string StackId;
    static void YamlFields(yamlcore::Fields<ChangeSetInfo>& f) {
      f.Field("Id", &ChangeSetInfo::Id, "yaml:\"Id\"");
      f.Field("StackId", &ChangeSetInfo::StackId, "yaml:\"StackId\"");
    }
  };
  testsupport::TempDir dir;
  std::string path = dir.path() + "/changeset-info.yaml";
  EXPECT_TRUE(yaml::WriteTemplate(ChangeSetInfo{"arn:cs", "arn:stack"}, path).ok());
  EXPECT_EQ(yamltest::ReadFile(path), "Id: arn:cs\nStackId: arn:stack\n");
  std::vector<ChangeSetInfo> list{{"b", "a"}};
  EXPECT_TRUE(yaml::WriteTemplate(list, path).ok());
  EXPECT_EQ(yamltest::ReadFile(path), "- Id: b\n  StackId: a\n");
  EXPECT_TRUE(yaml::WriteTemplate(list, dir.path() + "/l.json").ok());
  EXPECT_EQ(yamltest::ReadFile(dir.path() + "/l.json"), "[\n\t{\n\t\t\"Id\": \"b\",\n\t\t\"StackId\": \"a\"\n\t}\n]\n");
}

TEST(WriteTemplate, FailuresAreErrorsAndKeepTheOldFile) {
  testsupport::TempDir dir;
  std::string path = dir.Write("t.json", "old contents\n");
  auto failsWith = [&](const platform::Status& st, const std::string& pattern) {
    ASSERT_FALSE(st.ok()) << pattern;
    EXPECT_TRUE(std::regex_match(st.error().message, std::regex(pattern))) << st.error().message;
    EXPECT_EQ(yamltest::ReadFile(path), "old contents\n");
  };
  Document anyKeys = Doc("Resources: {Codes: {200: ok}}");
  failsWith(yaml::WriteTemplate(anyKeys, path),
            "Failed to marshal json data: json: unsupported type: map\\[interface \\{\\}\\]interface \\{\\}\n");
  Document nan = Document::NewMap();
  nan.AsMap()["x"] = Document(std::nan(""));
  failsWith(yaml::WriteTemplate(nan, path), "Failed to marshal json data: json: unsupported value: NaN\n");
  failsWith(yaml::WriteTemplate(Doc("{a: 1}"), dir.path() + "/missing/t.json"),
            "Failed to create json file at '.*/missing/t.json': .*No such file or directory\n");
  failsWith(yaml::WriteTemplate(Doc("{a: 1}"), dir.path() + "/missing/t.yaml"),
            "Failed to create yaml file at '.*/missing/t.yaml': .*No such file or directory\n");
}

TEST(LoadFile, ReadsJSONAndYAMLMaps) {
  testsupport::TempDir dir;
  auto json = yaml::LoadFile(dir.Write("env.json", R"({"Fn": {"A": 1, "B": "x"}})"));
  ASSERT_TRUE(json.ok() && *json);
  EXPECT_EQ(Document(*json), Doc("{Fn: {A: 1.0, B: x}}"));
  EXPECT_TRUE((**json)["Fn"].AsMap()["A"].IsFloat());
  // no tag rewriting in these files
  auto y = yaml::LoadFile(dir.Write("env.yaml", "Fn:\n  A: 1\n  D: 2010-09-09\n"));
  ASSERT_TRUE(y.ok());
  EXPECT_TRUE((**y)["Fn"].AsMap()["A"].IsInt());
}

TEST(LoadFile, FailuresAreErrors) {
  testsupport::TempDir dir;
  struct Case {
    std::string name, text, message;
  } cases[] = {
      {"empty.yaml", "", "Failed to unmarshal file '.*/empty.yaml' as map\\[string\\]\n"},
      {"keys.yaml", "1: a\n", "Failed to unmarshal file '.*/keys.yaml' as map\\[string\\]\n"},
      {"list.json", "[1]", "Failed to unmarshal file '.*/list.json' as map\\[string\\]\n"},
      {"bad.json", "{", "Failed to unmarshal '.*/bad.json' as json: .*\n"},
      {"bad.yaml", "a: [", "Failed to unmarshal '.*/bad.yaml' as yaml: yaml: .*\n"},
  };
  auto failsWith = [](const platform::Result<yaml::MapRef>& r, const std::string& pattern) {
    ASSERT_FALSE(r.ok()) << pattern;
    EXPECT_TRUE(std::regex_match(r.error().message, std::regex(pattern))) << r.error().message;
  };
  for (const auto& c : cases) failsWith(yaml::LoadFile(dir.Write(c.name, c.text)), c.message);
  failsWith(yaml::LoadFile(dir.path() + "/none.json"),
            "Failed to load file: open .*/none.json: No such file or directory\n");
}

TEST(QuotedString, Styles) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"hello", "hello"},
      {"true", "\"true\""},
      {"2019-01-01", "\"2019-01-01\""},
      {"123", "\"123\""},
      {"", "\"\""},
      {"a: b", "'a: b'"},
      {"line1\nline2", "|-\n    line1\n    line2"},
      // The empty line is the text's own: only the document's line end goes.
      {"kept\n\n", "|+\n    kept\n"},
  };
  for (const auto& c : cases) {
    auto r = yaml::QuotedString(c.in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

}  // namespace
