// scripts/check-layers on small source trees: the components and their
// order come from the tree's src/CMakeLists.txt.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "build_paths.h"
#include "cli_runner.h"

namespace {

using testsupport::TempDir;

const char* const kComponents =
    "# lowest first\n"
    "set(CORBELIX_COMPONENTS\n  base util # the helpers\n  cmd/build cmd main)\n";

testsupport::RunResult checkLayers(const std::map<std::string, std::string>& files) {
  TempDir root;
  root.Write("src/CMakeLists.txt", kComponents);
  for (const auto& [path, text] : files) root.Write(path, text);
  testsupport::RunOptions o;
  o.program = CORBELIX_SOURCE_DIR "/scripts/check-layers";
  o.args = {root.path()};
  return testsupport::Run(o);
}

TEST(CheckLayers, IncludesBelowTheirComponentPass) {
  auto r = checkLayers({
      {"src/base/a.h", "#pragma once\n#include <string>\n#include \"missing/elsewhere.h\"\n"},
      {"src/util/b.h", "#include \"base/a.h\"\n#include \"b_internal.h\"\n"},
      {"src/util/b_internal.h", "#include \"../base/a.h\"\n"},
      {"src/cmd/build/c.cc", "#include \"util/b.h\"\n"},
      {"src/cmd/d.cc", "#include \"cmd/build/c.h\"\n  #  include \"base/a.h\"\n"},
      {"src/cmd/build/c.h", ""},
      {"src/main/main.cc", "#include \"cmd/d.h\"\n"},
      {"src/cmd/d.h", ""},
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(CheckLayers, UpwardIncludesAndCyclesFail) {
  const std::string footer = "check-layers: the components are listed lowest first in src/CMakeLists.txt\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string err;
  } cases[] = {
      {"an include of the component above",
       {{"src/base/a.cc", "#include \"base/a.h\"\n\n#include \"util/b.h\"\n"}, {"src/base/a.h", ""}, {"src/util/b.h", ""}},
       "src/base/a.cc:3: base includes util/b.h of util, which sits above it\n"},
      {"the deepest folder names the component: cmd/build sits below cmd",
       {{"src/cmd/build/c.cc", "#include \"cmd/d.h\"\n"}, {"src/cmd/d.h", ""}},
       "src/cmd/build/c.cc:1: cmd/build includes cmd/d.h of cmd, which sits above it\n"},
      {"an include relative to the file's folder",
       {{"src/util/b.cc", "#include \"../cmd/d.h\"\n"}, {"src/cmd/d.h", ""}},
       "src/util/b.cc:1: util includes cmd/d.h of cmd, which sits above it\n"},
      {"two components that include each other",
       {{"src/base/a.h", "#include \"util/b.h\"\n"}, {"src/util/b.h", "#pragma once\n#include \"base/a.h\"\n"}},
       "src/base/a.h:1: base includes util/b.h of util, which sits above it\n"
       "cycle between base, util:\n"
       "    src/base/a.h:1: base includes util/b.h\n"
       "    src/util/b.h:2: util includes base/a.h\n"},
  };
  for (const Case& c : cases) {
    auto r = checkLayers(c.files);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err + footer) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(CheckLayers, ATreeWithoutTheComponentListIsRefused) {
  TempDir root;
  root.Write("src/CMakeLists.txt", "add_subdirectory(base)\n");
  testsupport::RunOptions o;
  o.program = CORBELIX_SOURCE_DIR "/scripts/check-layers";
  o.args = {root.path()};
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "check-layers: no CORBELIX_COMPONENTS list in " + root.path() + "/src/CMakeLists.txt\n");
}

}  // namespace
