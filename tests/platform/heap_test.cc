#include "platform/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The bytes of the ranges at or above `from` whose flags hold "hg" (huge
// pages asked for).
std::size_t adviseHuge(std::uintptr_t from) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  std::uintptr_t start = 0, end = 0;
  std::size_t total = 0;
  while (std::getline(in, line)) {
    unsigned long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2) {
      start = a;
      end = b;
      continue;
    }
    if (line.rfind("VmFlags:", 0) == 0 && start >= from && (line + " ").find(" hg ") != std::string::npos)
      total += end - start;
  }
  return total;
}

// The room is there at once, free, and asked to be backed by huge pages;
// small blocks then come from it.
TEST(ReserveHeap, GrowsTheHeapOnceAndAsksForHugePages) {
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  platform::ReserveHeap(64 * kMiB);
  EXPECT_GE(mallinfo2().fordblks, 64 * kMiB);
  if (firstLine("/sys/kernel/mm/transparent_hugepage/enabled").find("[never]") == std::string::npos) {
    EXPECT_GE(adviseHuge(before & ~(2 * kMiB - 1)), 60 * kMiB);
  }

  // A second call with the room still free grows nothing.
  const std::size_t free = mallinfo2().fordblks;
  platform::ReserveHeap(32 * kMiB);
  EXPECT_EQ(mallinfo2().fordblks, free);

  // Blocks of up to 32 MiB come from the heap, not from a mapping of their own.
  const std::size_t mapped = mallinfo2().hblks;
  void* big = std::malloc(8 * kMiB);
  EXPECT_EQ(mallinfo2().hblks, mapped);
  std::free(big);
}

}  // namespace
