/*
 * Checks CleanPath against a table by text alone, with no file system behind it, and holds
 * IsCleanPath to the same rows.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, ResolvesEveryPartLexically) {
  // A ".." removes the part before it, stays when a relative path has none left, and vanishes at
  // the root. So abc/def/../../../ghi/jkl/../../../mno goes to "..", then ../ghi/jkl, then ../..
  // and ends as ../../mno.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"/abc/def", "/abc/def"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"//abc//def//", "/abc/def"},
      {"./abc", "abc"},
      {"abc/./def/.", "abc/def"},
      {"/./", "/"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"abc/..", "."},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"abc/def/../../..", ".."},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/..", "/"},
      {"/../abc", "/abc"},
      {"/abc/../..", "/"},
      {"/abc/def/ghi/../jkl", "/abc/def/jkl"},
      {"abc/./../def", "def"},
      {"..a/.b/...", "..a/.b/..."},
      {"/a/b/c/../../..", "/"},
      {"a/../..", ".."},
      {"../a/..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::CleanPath(c.in), c.want) << c.in;
    // A path told clean is one the cleaning leaves; a cleaned one is clean
    // but where it keeps a "..".
    if (platform::IsCleanPath(c.in)) EXPECT_EQ(c.in, std::string(c.want)) << c.in;
    std::string_view want = c.want;
    // Of the results tested here, only "." must be told not clean; "..a/.b/..." is tested too, as
    // its first part merely begins with dots.
    if (want != ".." && want.substr(0, 3) != "../") EXPECT_EQ(platform::IsCleanPath(want), want != ".") << want;
  }
}

}  // namespace
