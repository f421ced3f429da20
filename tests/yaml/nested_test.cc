/*
 * Writes small trees of templates to a temporary directory, walks them with
 * yaml::ForEachNestedStack and compares the resource and template paths handed to the visitor. The
 * string builders at the top yield indented resources that are joined under one Resources: key.
 * The NestedWalk fixture can run the walk from inside the directory, so relative paths are
 * compared as they stand. The tests cover visiting order, which locations are followed, path
 * joining, visitor errors and cycles, and a table at the end checks yaml::cleanPath alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "cli_runner.h"
#include "helpers.h"
#include "yaml/nested.h"
#include "yaml/internal.h"
#include "yaml/template.h"

namespace {

// The location is pasted in as raw YAML, so a test can pass a mapping, null, a number or a tagged
// value as well as a path. The two-space indent has to match that of the other resources joined
// with it.
std::string app(const std::string& id, const std::string& location) {
  return "  " + id + ":\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: " + location + "\n";
}
std::string stack(const std::string& id, const std::string& url) {
  return "  " + id + ":\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: " + url + "\n";
}
// A resource that has no nested template; the walk has to pass over it.
const std::string kFn = "  Fn:\n    Type: AWS::Serverless::Function\n    Properties: {Handler: a.b}\n";

struct Visit {
  std::string resourcePath, templatePath;
  bool operator==(const Visit&) const = default;
};

class NestedWalk : public testing::Test {
 protected:
  // Runs the walk from dir with the template path given relatively.
  platform::Status Walk(const std::string& top, bool topFirst) {
    // Clearing first lets one test walk twice and compare the two orders.
    visits.clear();
    // The working directory belongs to the whole process, so it is saved here and put back before
    // returning. Otherwise later tests would start in a temporary directory.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd");
    if (chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir");
    // This visitor returns nothing, while the one in VisitorErrorEndsTheWalk returns a Status; the
    // walk accepts both.
    auto st = yaml::ForEachNestedStack(top, topFirst, [this](const std::string& r, const std::string& t) {
      visits.push_back({r, t});
    });
    if (chdir(cwd) != 0) throw std::runtime_error("chdir");
    return st;
  }
  // A path that wasn't visited gives visits.size(), so comparing with that size tests presence.
  // The value isn't a valid index then.
  size_t IndexOf(const std::string& resourcePath) const {
    for (size_t i = 0; i < visits.size(); ++i)
      if (visits[i].resourcePath == resourcePath) return i;
    return visits.size();
  }
  testsupport::TempDir dir;
  std::vector<Visit> visits;
};

// A has a child C and B has none. C's location ../c/c.yaml is taken from a/, the directory of its
// parent, so a/../c/c.yaml becomes c/c.yaml. The order of A and B between themselves is left open.
TEST_F(NestedWalk, OrderTopFirstAndBottomFirst) {
  dir.Write("template.yaml", "Resources:\n" + kFn + app("A", "./a/template.yaml") + stack("B", "b.yaml"));
  dir.Write("a/template.yaml", "Resources:\n" + stack("C", "../c/c.yaml"));
  dir.Write("b.yaml", "Resources: {}\n");
  dir.Write("c/c.yaml", "Resources:\n" + kFn);

  ASSERT_TRUE(Walk("template.yaml", true).ok());
  ASSERT_EQ(visits.size(), 4u);
  EXPECT_EQ(visits[0], (Visit{"/", "template.yaml"}));
  EXPECT_LT(IndexOf("/A"), IndexOf("/A/C"));
  EXPECT_LT(IndexOf("/B"), visits.size());
  EXPECT_EQ(visits[IndexOf("/A")].templatePath, "a/template.yaml");
  EXPECT_EQ(visits[IndexOf("/A/C")].templatePath, "c/c.yaml");
  EXPECT_EQ(visits[IndexOf("/B")].templatePath, "b.yaml");

  ASSERT_TRUE(Walk("template.yaml", false).ok());
  ASSERT_EQ(visits.size(), 4u);
  // Bottom first, a child comes before its parent, which leaves the top template for last.
  EXPECT_LT(IndexOf("/A/C"), IndexOf("/A"));
  EXPECT_EQ(visits.back(), (Visit{"/", "template.yaml"}));
}

TEST_F(NestedWalk, WhichLocationsAreWalked) {
  // Of these resources, three name local files directly. Mappings, URLs, null, a number, a !Sub
  // value and missing or null properties have to be skipped without an error.
  dir.Write("template.yaml", "Resources:\n" + app("App", "./app/template.yaml") + app("Nested", "nested/app.yaml") +
                                 app("Repo", "{ApplicationId: arn:aws:serverlessrepo:x, SemanticVersion: 1.0.0}") +
                                 app("Remote", "https://example.com/template.yaml") + app("NullLocation", "null") +
                                 app("Number", "5") + stack("S3", "s3://bucket/child.yaml") +
                                 stack("Http", "http://example.com/t.yaml") +
                                 stack("Sub", "!Sub 'https://${Bucket}.s3.amazonaws.com/t.yaml'") +
                                 stack("Child", "./child.yaml") +
                                 "  NoProps:\n    Type: AWS::CloudFormation::Stack\n  NullProps:\n"
                                 "    Type: AWS::Serverless::Application\n    Properties: null\n  Empty: null\n");
  // A null Resources, like the missing one in shared/db.yaml, means no children and isn't an
  // error.
  dir.Write("app/template.yaml", "Resources: null\n");
  // In the file this reads ..\shared\db.yaml. Backslashes count as separators, so from nested/ it
  // leads to shared/db.yaml.
  dir.Write("nested/app.yaml", "Resources:\n" + app("Db", "..\\shared\\db.yaml"));
  dir.Write("shared/db.yaml", "AWSTemplateFormatVersion: 2010-09-09\n");
  dir.Write("child.yaml", "Resources: {}\n");

  auto st = Walk("template.yaml", true);
  ASSERT_TRUE(st.ok()) << st.error().message;
  std::vector<Visit> sorted = visits;
  std::sort(sorted.begin(), sorted.end(),
            [](const Visit& a, const Visit& b) { return a.resourcePath < b.resourcePath; });
  EXPECT_EQ(sorted, (std::vector<Visit>{{"/", "template.yaml"},
                                        {"/App", "app/template.yaml"},
                                        {"/Child", "child.yaml"},
                                        {"/Nested", "nested/app.yaml"},
                                        {"/Nested/Db", "shared/db.yaml"}}));
}

TEST_F(NestedWalk, PathsAreJoinedUnderTheParentAndCleaned) {
  // A leading slash doesn't make the location absolute: it is joined under top/, and cleaning
  // drops the doubled slash and the dot, giving top/x/y/z.yaml. The top path keeps its ./ because
  // it is passed on unchanged.
  dir.Write("top/template.yaml", "Resources:\n" + stack("Abs", "/x//y/./z.yaml"));
  dir.Write("top/x/y/z.yaml", "Resources: {}\n");
  ASSERT_TRUE(Walk("./top/template.yaml", true).ok());
  EXPECT_EQ(visits, (std::vector<Visit>{{"/", "./top/template.yaml"}, {"/Abs", "top/x/y/z.yaml"}}));
}

TEST_F(NestedWalk, OneFileThroughTwoResourcesIsVisitedForEach) {
  dir.Write("template.yaml", "Resources:\n" + stack("One", "shared.yaml") + stack("Two", "./shared.yaml"));
  dir.Write("shared.yaml", "Resources: {}\n");
  ASSERT_TRUE(Walk("template.yaml", false).ok());
  // The top template and two visits of shared.yaml make three. Both spellings lead to one file,
  // but neither visit lies inside the other, so this isn't a cycle.
  EXPECT_EQ(visits.size(), 3u);
  EXPECT_LT(IndexOf("/One"), visits.size());
  EXPECT_LT(IndexOf("/Two"), visits.size());
}

TEST_F(NestedWalk, TopFirstVisitorDecidesTheChildren) {
  dir.Write("template.yaml", "Resources: {}\n");
  dir.Write("late.yaml", "Resources: {}\n");
  std::vector<std::string> seen;
  std::string top = dir.path() + "/template.yaml";
  auto st = yaml::ForEachNestedStack(top, true, [&](const std::string& r, const std::string& t) {
    seen.push_back(r);
    // The template has no children until the visitor rewrites it. /Late can be found only if the
    // walk reads a template after its visitor returns, so loading it earlier would break visitors
    // that generate templates.
    if (r == "/") yamltest::WriteFile(t, "Resources:\n" + stack("Late", "late.yaml"));
  });
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/Late"}));
}

TEST_F(NestedWalk, VisitorErrorEndsTheWalk) {
  dir.Write("template.yaml", "Resources:\n" + stack("A", "a.yaml"));
  dir.Write("a.yaml", "Resources:\n" + stack("B", "b.yaml"));
  dir.Write("b.yaml", "Resources: {}\n");
  std::vector<std::string> seen;
  auto st = yaml::ForEachNestedStack(dir.path() + "/template.yaml", false,
                                     [&](const std::string& r, const std::string&) -> platform::Status {
                                       seen.push_back(r);
                                       // Bottom first, /A/B is the first visit. Its failure has to
                                       // come back unchanged as the result of the walk, with /A
                                       // and / left unvisited.
                                       if (r == "/A/B") return platform::Status::Fail("build failed");
                                       return platform::Status::Ok();
                                     });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "build failed");
  EXPECT_EQ(seen, (std::vector<std::string>{"/A/B"}));
}

TEST_F(NestedWalk, Failures) {
  struct Case {
    std::string top;
    // Files from earlier cases stay in the directory, so a case whose top template names a.yaml
    // has to set this.
    std::string child;  // a.yaml, when set
    std::string want;
  } cases[] = {
      {"Resources:\n" + stack("A", "missing.yaml"), "",
       "Error loading template: Failed to load template: open missing.yaml: No such file or directory\n"},
      {"Resources:\n" + stack("A", "a.yaml"), "Resources: [x]\n",
       "Failed to find resources in template: key 'Resources' is not a map from string"},
      {"- a\n", "", "Failed to find resources in template: input is not map from string, but []interface {}"},
      {"Resources:\n  A: [x]\n", "", "Failed to get resource 'A': key 'A' is not a map from string"},
      {"Resources:\n  A:\n    Type: AWS::CloudFormation::Stack\n    Properties: [x]\n", "",
       "Failed to get 'A' Properties: key 'Properties' is not a map from string"},
      {"Resources:\n" + stack("A", "a.yaml"), "a: [\n", "Error loading template: Failed to process template intrinsics: yaml: "},
      // cycles
      {"Resources:\n" + stack("Self", "./template.yaml"), "",
       "Nested stack '/Self' leads back to template 'template.yaml', which contains it"},
      {"Resources:\n" + stack("A", "a.yaml"), "Resources:\n" + app("Back", "template.yaml"),
       "Nested stack '/A/Back' leads back to template 'template.yaml', which contains it"},
  };
  for (const auto& c : cases) {
    dir.Write("template.yaml", c.top);
    if (!c.child.empty()) dir.Write("a.yaml", c.child);
    // The error must be the same in both orders, since the visitor takes no part in it.
    for (bool topFirst : {true, false}) {
      auto st = Walk("template.yaml", topFirst);
      ASSERT_FALSE(st.ok()) << c.top;
      // Cutting the message to the length of want makes this a prefix test that still prints both
      // texts when they differ.
      EXPECT_EQ(st.error().message.substr(0, c.want.size()), c.want) << c.top;
    }
  }
}

TEST_F(NestedWalk, CycleThroughALinkedDirectory) {
  dir.Write("t/template.yaml", "Resources:\n" + stack("Loop", "link/template.yaml"));
  // The link points to its own directory, so t/link/template.yaml is t/template.yaml under another
  // name. Cleaned paths alone would differ at each turn (t/link/link/ and so on), so the walk has
  // to see through the link to stop at the first step.
  ASSERT_EQ(symlink(".", (dir.path() + "/t/link").c_str()), 0);
  auto st = Walk("t/template.yaml", true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "Nested stack '/Loop' leads back to template 't/template.yaml', which contains it");
}

// A .. removes the name before it, but leading ones stay when there is nothing to remove:
// ../../a/.. loses a and gives ../.. as its result. Above the root there is nothing, so /../a
// becomes /a, and an empty path becomes a dot.
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."}, {".", "."}, {"a//b", "a/b"}, {"a/./b/", "a/b"}, {"a/../b", "b"}, {"../a", "../a"},
      {"../../a/..", "../.."}, {"/../a", "/a"}, {"/", "/"}, {"./a/../..", ".."}, {"nested/../shared/db.yaml", "shared/db.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml::cleanPath(c.in), c.want) << c.in;
}

}  // namespace
