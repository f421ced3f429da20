// The mirror that keeps the work folder out of a function's code: what it
// holds, made once per build, again by the next build.
#include "buildutils/code_mirror.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "fork_runner.h"

namespace {

namespace fs = std::filesystem;

// Every path below dir, relative and sorted; a directory's ends with '/'.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    paths.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The mirror of the project root, and of the folder above it, hold all but
// the project's own .corbelix and .aws-sam; a folder of those names deeper
// down is the code's.
TEST(CodeMirror, HoldsTheTreeWithoutTheProjectsWorkFolders) {
  testsupport::TempDir dir;
  dir.Write("proj/app.js", "exports.handler = 1;\n");
  dir.Write("proj/lib/.aws-sam/kept.txt", "kept");
  dir.Write("proj/.corbelix/deploy.json", "{}");
  dir.Write("proj/.aws-sam/build/template.yaml", "Resources: {}\n");
  dir.Write("beside.txt", "beside");
  fs::path previous = fs::current_path();
  fs::current_path(dir.path() + "/proj");
  buildutils::CodeMirrors mirrors;
  auto root = buildutils::MirrorWithoutWorkFolder(mirrors, ".");
  auto above = buildutils::MirrorWithoutWorkFolder(mirrors, "..");
  fs::current_path(previous);

  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(fs::path(*root), fs::canonical(dir.path()) / "proj/.corbelix/.mirror/root");
  EXPECT_EQ(tree(*root), (std::vector<std::string>{"app.js", "lib/", "lib/.aws-sam/", "lib/.aws-sam/kept.txt"}));
  ASSERT_TRUE(above) << above.error().message;
  EXPECT_EQ(fs::path(*above), fs::canonical(dir.path()) / "proj/.corbelix/.mirror/up-1");
  EXPECT_EQ(tree(*above), (std::vector<std::string>{"beside.txt", "proj/", "proj/app.js", "proj/lib/",
                                                    "proj/lib/.aws-sam/", "proj/lib/.aws-sam/kept.txt"}));
}

// Code changed between two builds of one process (local invoke --watch
// builds after every change) reaches the second build's mirror; within a
// build the first mirror of a directory serves every later use.
TEST(CodeMirror, OncePerBuildAndAgainForTheNext) {
  testsupport::TempDir dir;
  dir.Write("src/app.py", "one\n");
  dir.Write(".corbelix/template.yaml", "Resources: {}\n");
  auto r = testsupport::RunForked([&] {
    if (::chdir(dir.path().c_str()) != 0) return 10;
    buildutils::CodeMirrors first;
    auto mirror = buildutils::MirrorWithoutWorkFolder(first, ".");
    if (!mirror) return 11;
    if (!fs::exists(*mirror + "/src/app.py") || fs::exists(*mirror + "/.corbelix/template.yaml")) return 12;
    dir.Write("src/added.py", "two\n");
    auto again = buildutils::MirrorWithoutWorkFolder(first, ".");
    if (!again || *again != *mirror || fs::exists(*mirror + "/src/added.py")) return 13;
    buildutils::CodeMirrors second;
    auto next = buildutils::MirrorWithoutWorkFolder(second, ".");
    if (!next || *next != *mirror) return 14;
    return fs::exists(*mirror + "/src/added.py") ? 0 : 15;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
