/*
 * Runs the setup action on small projects in temporary directories and checks which templates it
 * copies into .corbelix and how it rewrites code locations on the way. A test writes its
 * templates, fills in a stage record and hands both to runSetup, which runs the action in a forked
 * child with the project as its working directory. The results come back as exit status, output
 * and the files left in the project, read as raw bytes or by dotted path through at. UseSamNested
 * selects the mode: without it the copies keep their bytes, with it the locations in nested
 * templates are rebased.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "buildV2/actions.h"
#include "stage_support.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

namespace fs = std::filesystem;
using buildV2test::inProject;
using buildV2test::stageInfo;
using testsupport::TempDir;

// The rest text is appended straight after the Location line, so it must bring its own
// indentation: two spaces add another resource to Resources, none starts a new top-level key such
// as Globals.
std::string nestsAt(const std::string& location, const std::string& rest = "") {
  return "Resources:\n"
         "  Child:\n"
         "    Type: AWS::Serverless::Application\n"
         "    Properties:\n"
         "      Location: " + location + "\n" + rest;
}

std::string functionAt(const std::string& codeUri) {
  return "Resources:\n"
         "  Fn:\n"
         "    Type: AWS::Serverless::Function\n"
         "    Properties:\n"
         "      CodeUri: " + codeUri + "\n";
}

// The text at a dotted path of a copy.
std::string at(const std::string& file, const std::string& path) {
  // A failed load or lookup is recorded with EXPECT and still returns a string, so the test goes
  // on to report its other paths.
  auto doc = yaml::LoadTemplate(file);
  EXPECT_TRUE(doc.ok()) << file;
  if (!doc) return "";
  auto v = yaml::Get(*doc, path);
  EXPECT_TRUE(v.ok()) << path;
  // The marker keeps a missing value or a map apart from empty text. A CodeUri written as a map
  // would give it, which is why AsMap below is read through its Key.
  return v && v->IsString() ? std::string(v->AsString()) : "<not text>";
}

// The action gets the child's own copy of info, so changes it makes to the record are not seen
// here; only the files and the result are. The child returns 0 when setup returns, so status 1
// means that the action ended the process itself.
testsupport::RunResult runSetup(const std::string& project, const buildV2::StageInfo& info) {
  return inProject(project, info, [](buildV2::StageInfo& i) { buildV2::setup(i); });
}

TEST(CopyTemplates, OwnNestingCopiesEveryTemplateByteForByte) {
  TempDir project;
  // The comments, flow maps and uneven layout would not survive parsing and writing out again, so
  // equal bytes show that the text itself was copied. The nested location still has to be found
  // inside the flow map.
  const std::string root = "# the root\nResources:\n  Child: {Type: AWS::Serverless::Application,\n"
                           "    Properties: {Location: nested/child.yaml}}   # odd layout\n";
  const std::string child = "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                            "      CodeUri: src   # kept as written\n";
  project.Write("template.yaml", root);
  project.Write("nested/child.yaml", child);
  auto info = stageInfo("SAM", "template.yaml");
  // Debug turns on one line per copied file. The whole output is compared below, so the order is
  // fixed too: the root first, then the template it nests.
  info.Debug = true;
  auto r = runSetup(project.path(), info);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(project.Read(".corbelix/template.yaml"), root);
  EXPECT_EQ(project.Read(".corbelix/nested/child.yaml"), child);
  EXPECT_EQ(r.out,
            "[DEBUG] Copied template file template.yaml to .corbelix/template.yaml\n"
            "[DEBUG] Copied template file nested/child.yaml to .corbelix/nested/child.yaml\n");
}

// Each rebased location, resolved from the root template's directory, names
// what the original names from its own template's directory.
TEST(CopyTemplates, SamNestingRebasesNestedCodeUris) {
  struct Case {
    const char* rootPath;
    const char* location;   // of the nested template, from the root's directory
    const char* childPath;  // project-relative
    const char* codeUri;
    const char* rebased;
  };
  // In the second row, nested/ joined with ../shared gives shared. In the fourth, src means
  // app/nested/src in the project, and seen from app/ the expected text goes up to the project
  // root and down again: ../app/nested/src, not the shorter nested/src. Two directory levels above
  // the root template give two steps up, as in the last row.
  const Case cases[] = {
      {"template.yaml", "nested/child.yaml", "nested/child.yaml", "src", "nested/src"},
      {"template.yaml", "nested/child.yaml", "nested/child.yaml", "../shared", "shared"},
      {"template.yaml", "nested/child.yaml", "nested/child.yaml", "./src/", "nested/src"},
      {"app/template.yaml", "nested/child.yaml", "app/nested/child.yaml", "src", "../app/nested/src"},
      {"infra/app/template.yaml", "n/c.yaml", "infra/app/n/c.yaml", "src", "../../infra/app/n/src"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rootPath) + " " + c.codeUri);
    TempDir project;
    // The location is relative to the root template and childPath to the project, so both must
    // name one file: app/ plus nested/child.yaml is app/nested/child.yaml.
    project.Write(c.rootPath, nestsAt(c.location));
    project.Write(c.childPath, functionAt(c.codeUri));
    auto info = stageInfo("SAM", c.rootPath);
    info.UseSamNested = true;
    auto r = runSetup(project.path(), info);
    ASSERT_EQ(r.status, 0) << r.err;
    // A copy keeps its project-relative path below .corbelix, so app/nested/child.yaml is read
    // from .corbelix/app/nested/child.yaml.
    EXPECT_EQ(at(project.path() + "/.corbelix/" + c.childPath, "Resources.Fn.Properties.CodeUri"), c.rebased);
  }
}

TEST(CopyTemplates, SamNestingLeavesRootFunctionsAndRemoteLocations) {
  TempDir project;
  project.Write("template.yaml",
                nestsAt("nested/child.yaml",
                        "  RootFn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n"
                        "  BuiltLayer:\n    Type: AWS::Serverless::LayerVersion\n"
                        "    Metadata:\n      BuildMethod: nodejs20.x\n    Properties:\n      ContentUri: layer/\n"
                        "Globals:\n  Function:\n    CodeUri: root-src\n"));
  // Mixes locations that must be rebased with values that must stay: S3 URLs, a bucket and key
  // map, and a CodeUri on a resource type that holds no code.
  project.Write("nested/child.yaml",
                "Globals:\n  Function:\n    CodeUri: common\n"
                "Resources:\n"
                "  InS3:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: s3://b/k.zip\n"
                "  AsMap:\n    Type: AWS::Serverless::Function\n"
                "    Properties:\n      CodeUri: {Bucket: b, Key: k.zip}\n"
                "  Edge:\n    Type: Custom::CorbelixEdgeFunction\n    Properties:\n      CodeUri: edge\n"
                "  S3Layer:\n    Type: AWS::Serverless::LayerVersion\n"
                "    Metadata:\n      BuildMethod: python3.12\n    Properties:\n      ContentUri: s3://b/l.zip\n"
                "  PlainLayer:\n    Type: AWS::Serverless::LayerVersion\n    Properties:\n      ContentUri: lib\n"
                "  NullMethodLayer:\n    Type: AWS::Serverless::LayerVersion\n"
                "    Metadata:\n      BuildMethod: null\n    Properties:\n      ContentUri: lib\n"
                "  BuiltLayer:\n    Type: AWS::Serverless::LayerVersion\n"
                "    Metadata:\n      BuildMethod: makefile\n    Properties:\n      ContentUri: lib2\n"
                "  Table:\n    Type: AWS::DynamoDB::Table\n    Properties:\n      CodeUri: not-code\n");
  auto info = stageInfo("SAM", "template.yaml");
  info.UseSamNested = true;
  auto r = runSetup(project.path(), info);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string root = project.path() + "/.corbelix/template.yaml";
  EXPECT_EQ(at(root, "Resources.RootFn.Properties.CodeUri"), "src");
  EXPECT_EQ(at(root, "Globals.Function.CodeUri"), "root-src");
  // The value was written as layer/, so a location in the root keeps its target but loses the
  // trailing slash.
  EXPECT_EQ(at(root, "Resources.BuiltLayer.Properties.ContentUri"), "layer");

  std::string child = project.path() + "/.corbelix/nested/child.yaml";
  EXPECT_EQ(at(child, "Globals.Function.CodeUri"), "nested/common");
  EXPECT_EQ(at(child, "Resources.InS3.Properties.CodeUri"), "s3://b/k.zip");
  EXPECT_EQ(at(child, "Resources.AsMap.Properties.CodeUri.Key"), "k.zip");
  // The custom edge function type is rebased in the same way as a serverless function.
  EXPECT_EQ(at(child, "Resources.Edge.Properties.CodeUri"), "nested/edge");
  EXPECT_EQ(at(child, "Resources.S3Layer.Properties.ContentUri"), "s3://b/l.zip");
  // sam takes a layer it does not build from the copy's own folder.
  EXPECT_EQ(at(child, "Resources.PlainLayer.Properties.ContentUri"), "../../nested/lib");
  // A null BuildMethod counts as none, so this layer is treated like PlainLayer. The copy lies in
  // .corbelix/nested, two levels below the project, hence ../../ before nested/lib.
  EXPECT_EQ(at(child, "Resources.NullMethodLayer.Properties.ContentUri"), "../../nested/lib");
  // With a BuildMethod the path is taken from the root template's directory instead, so it has no
  // steps up.
  EXPECT_EQ(at(child, "Resources.BuiltLayer.Properties.ContentUri"), "nested/lib2");
  // The resource type decides, not the property name.
  EXPECT_EQ(at(child, "Resources.Table.Properties.CodeUri"), "not-code");
  // The project's own templates are not touched.
  EXPECT_EQ(at(project.path() + "/nested/child.yaml", "Resources.BuiltLayer.Properties.ContentUri"), "lib2");
}

TEST(CopyTemplates, Failures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool samNested;
    std::string message;
  };
  // Messages that end in a line break are complete; the others stop where a path or a parser's
  // text follows. The two malformed Resources cases need samNested, while the other failures are
  // expected without it.
  const Case cases[] = {
      {"missing template", {}, false, "ERROR: stage 'Generate Template' failed: Failed to open template: "},
      {"Resources not a map",
       {{"template.yaml", "Resources: [a, b]\n"}},
       true,
       "ERROR: stage 'Generate Template' failed: Failed to find 'Resources' in template: key 'Resources' is not a "
       "map from string\n"},
      {"resource not a map",
       {{"template.yaml", "Resources:\n  Fn: 3\n"}},
       true,
       "ERROR: stage 'Generate Template' failed: Failed to get resource 'Fn': key 'Fn' is not a map from string\n"},
      {"nested template that does not load",
       {{"template.yaml", nestsAt("nested/child.yaml")}, {"nested/child.yaml", "Resources: [\n"}},
       false,
       "ERROR: stage 'Generate Template' failed: : Error loading template: "},
      // Its copy would overwrite a file of the project outside the work
      // directory.
      {"nested template outside the work directory",
       {{"template.yaml", nestsAt("../../up.yaml")}},
       false,
       "ERROR: stage 'Generate Template' failed: Failed to write template: the path '../../up.yaml' leads out of "
       ".corbelix\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The project sits two levels down so that ../../up.yaml, taken from its root template, lands
    // on up.yaml in this temporary directory.
    TempDir parent;
    std::string project = parent.path() + "/a/project";
    // Made explicitly because the first case writes no files, and the child still needs a working
    // directory to start in.
    fs::create_directories(project);
    for (const auto& [path, text] : c.files) parent.Write("a/project/" + path, text);
    // The nested template has to exist, or the last case could fail on opening it and not on where
    // its copy would go.
    parent.Write("up.yaml", "Resources: {}\n");
    auto info = stageInfo("SAM", "template.yaml");
    info.UseSamNested = c.samNested;
    auto r = runSetup(project, info);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(parent.Read("up.yaml"), "Resources: {}\n");
  }
}

// The framework name is matched by case: 'sam' is not 'SAM'. That is a notice and not a failure,
// and no work directory may be left behind.
TEST(SetupAction, UnknownFrameworkOnlySaysSo) {
  TempDir project;
  project.Write("template.yaml", functionAt("src"));
  auto r = runSetup(project.path(), stageInfo("sam", "template.yaml"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Unknown framework 'sam' - no default actions available\n");
  EXPECT_FALSE(fs::exists(project.path() + "/.corbelix"));
}

}  // namespace
