// The mirror that keeps the work folder out of a function's code: made once
// per build, again by the next build.
#include "buildutils/code_mirror.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli_runner.h"
#include "fork_runner.h"

namespace {

namespace fs = std::filesystem;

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
