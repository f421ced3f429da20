#include "platform/path.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanPath, ResolvesEveryPartLexically) {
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
  for (const auto& c : cases) EXPECT_EQ(platform::CleanPath(c.in), c.want) << c.in;
}

}  // namespace
