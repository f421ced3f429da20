/*
 * Checks ReadRegularFile on real paths: whole contents up to a limit, files whose reported size
 * says nothing, and refusals with their exact message and code. The limit is passed in, so its
 * edge can be tried with ten bytes, while a sparse file tries the default one.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cli_runner.h"

namespace {

using testsupport::TempDir;

// A file of this many bytes without writing them.
std::string sparseFile(const TempDir& dir, const std::string& name, off_t size) {
  std::string path = dir.Write(name, "");
  // Growing a file this way leaves a hole that reads as zeros. EXPECT is used because ASSERT needs
  // a function returning void.
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

TEST(ReadRegularFile, ReadsTheWholeFileAtItsSize) {
  TempDir dir;
  // The length is given because the text holds a NUL, at which a plain literal would end.
  const std::string binary("a: 1\n\0b\xff", 8);
  std::string big(3 * 65536 + 17, 'x');
  // Marks every 4099th byte with the low byte of its index (4099 gives 3, 8198 gives 6), so a
  // block lost, repeated or out of place shows up.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>(i);
  struct Case {
    std::string content;
    size_t limit;
  };
  const Case cases[] = {
      {"", platform::kReadFileLimit},
      {binary, platform::kReadFileLimit},
      {big, platform::kReadFileLimit},
      {"0123456789", 10},  // exactly at the limit
  };
  for (const Case& c : cases) {
    auto r = platform::ReadRegularFile(dir.Write("f", c.content), c.limit);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, c.content);
  }
}

// /proc reports a size of 0 for text it makes when read.
TEST(ReadRegularFile, ReadsPastAReportedSizeOfZero) {
  auto r = platform::ReadRegularFile("/proc/self/status");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->rfind("Name:", 0), 0u) << *r;
  // With no useful size reported, the limit has to act on the bytes actually read.
  auto small = platform::ReadRegularFile("/proc/self/status", 8);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().code, "TooLarge");
}

// Each refusal comes at once: nothing is waited on or read to its end.
TEST(ReadRegularFile, RefusesWhatIsNoRegularFileOrTooLarge) {
  TempDir dir;
  // A plain open of a fifo for reading waits for a writer, and none comes here, so a blocking open
  // would hang the test.
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = dir.path() + "/zero.yaml";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  // One byte over the default limit, the smallest size it must refuse.
  std::string huge = sparseFile(dir, "huge", static_cast<off_t>(platform::kReadFileLimit) + 1);
  std::string eleven = dir.Write("eleven", "01234567890");
  struct Case {
    std::string path;
    size_t limit;
    std::string message, code;
  };
  const Case cases[] = {
      {fifo, platform::kReadFileLimit, "open " + fifo + ": not a regular file", "NotRegular"},
      {"/dev/zero", platform::kReadFileLimit, "open /dev/zero: not a regular file", "NotRegular"},
      {zero, platform::kReadFileLimit, "open " + zero + ": not a regular file", "NotRegular"},
      {dir.path(), platform::kReadFileLimit, "read " + dir.path() + ": Is a directory", ""},
      {dir.path() + "/none", platform::kReadFileLimit, "open " + dir.path() + "/none: No such file or directory",
       "ENOENT"},
      {huge, platform::kReadFileLimit, "read " + huge + ": file is larger than 256 MiB", "TooLarge"},
      {eleven, 10, "read " + eleven + ": file is larger than 10 bytes", "TooLarge"},
  };
  for (const Case& c : cases) {
    auto r = platform::ReadRegularFile(c.path, c.limit);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().code, c.code) << c.path;
    // Only the missing file counts as not existing; other refusals must not be taken for absence.
    EXPECT_EQ(platform::IsNotExist(r.error()), c.code == "ENOENT") << c.path;
  }
}

}  // namespace
