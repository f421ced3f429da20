#include "platform/file_view.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

using testsupport::TempDir;

std::string patterned(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; i += 4099) s[i] = static_cast<char>(i);
  return s;
}

TEST(FileView, GivesTheFileReadOrMapped) {
  TempDir dir;
  struct Case {
    size_t size;
    bool mapped;
  };
  const Case cases[] = {{0, false}, {10, false}, {platform::kMapFrom - 1, false}, {platform::kMapFrom, true},
                        {3 * 65536 + 17, true}};
  for (const Case& c : cases) {
    const std::string content = patterned(c.size);
    const std::string path = dir.Write("f", content);
    auto view = platform::FileView::Open(path);
    ASSERT_TRUE(view.ok()) << view.error().message;
    EXPECT_EQ(view->Mapped(), c.mapped) << c.size;
    EXPECT_EQ(view->bytes(), content) << c.size;
    EXPECT_FALSE(view->Torn());
    auto used = platform::UseRegularFile(path, [](std::string_view b) { return std::string(b); });
    ASSERT_TRUE(used.ok());
    EXPECT_EQ(*used, content);
  }
  // The errors are the reader's.
  for (const std::string& path : {dir.path(), dir.path() + "/none"}) {
    auto view = platform::FileView::Open(path);
    auto read = platform::ReadRegularFile(path);
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error().message, read.error().message);
    EXPECT_EQ(view.error().code, read.error().code);
  }
}

// More views at once than mappings are watched over: the rest are read.
TEST(FileView, ViewsBeyondTheWatchedMappingsAreRead) {
  TempDir dir;
  const std::string content = patterned(platform::kMapFrom * 2);
  const std::string path = dir.Write("big", content);
  std::vector<platform::FileView> views;
  int read = 0;
  for (int i = 0; i < 80; ++i) {
    auto view = platform::FileView::Open(path);
    ASSERT_TRUE(view.ok());
    read += view->Mapped() ? 0 : 1;
    views.push_back(std::move(*view));
  }
  EXPECT_GT(read, 0);
  for (const auto& v : views) EXPECT_EQ(v.bytes(), content);
  views.clear();
  auto again = platform::FileView::Open(path);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Mapped());
}

// A file cut short while its mapping is read: the pages past its new end
// read as zeros rather than ending the process, and the use runs again on
// the file as it is then.
TEST(FileView, AFileCutShortWhileMappedIsReadAgain) {
  TempDir dir;
  const std::string path = dir.Write("t.yaml", std::string(4 * platform::kMapFrom, 'a'));
  std::vector<std::string> seen;
  auto used = platform::UseRegularFile(path, [&](std::string_view b) {
    if (seen.empty()) {
      dir.Write("t.yaml", "b: 1\n");
    }
    seen.push_back(std::string(1, b.front()) + std::string(1, b.back()) + "/" + std::to_string(b.size()));
    return std::string(b);
  });
  ASSERT_TRUE(used.ok()) << used.error().message;
  EXPECT_EQ(*used, "b: 1\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::string("b") + '\0' + "/" + std::to_string(4 * platform::kMapFrom));
  EXPECT_EQ(seen[1], "b\n/5");
}

// Written in place while its mapping is read, the file is read again: the
// bytes the use checked could change under it.
TEST(FileView, AFileWrittenWhileMappedIsReadAgain) {
  TempDir dir;
  const std::string path = dir.Write("t.yaml", std::string(2 * platform::kMapFrom, 'a'));
  // Its time well before the write's, whatever the file system's clock tick.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
  std::vector<char> firsts;
  auto used = platform::UseRegularFile(path, [&](std::string_view b) {
    if (firsts.empty()) {
      int fd = ::open(path.c_str(), O_WRONLY);
      EXPECT_EQ(::pwrite(fd, "b", 1, 0), 1);
      ::close(fd);
    }
    firsts.push_back(b.front());
    return b.size();
  });
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, 2 * platform::kMapFrom);
  EXPECT_EQ(std::string(firsts.begin(), firsts.end()), "bb");
}

// Only the views' own pages are caught: any other SIGBUS goes to the
// handler that was there before, here one that ends the process with 42.
TEST(FileViewDeathTest, AnotherMappingCutShortGoesToTheHandlerBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no view opened yet
  TempDir dir;
  const std::string mine = dir.Write("mine", std::string(platform::kMapFrom, 'a'));
  const std::string other = dir.Write("other", std::string(platform::kMapFrom, 'a'));
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_handler = [](int) { _exit(42); };
        ::sigaction(SIGBUS, &sa, nullptr);
        auto view = platform::FileView::Open(mine);
        int fd = ::open(other.c_str(), O_RDONLY);
        auto* p = static_cast<volatile const char*>(::mmap(nullptr, platform::kMapFrom, PROT_READ, MAP_PRIVATE, fd, 0));
        if (!view.ok() || !view->Mapped() || ::truncate(other.c_str(), 0) != 0) _exit(3);
        _exit(p[platform::kMapFrom - 1]);
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
