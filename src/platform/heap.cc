#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;  // the most glibc's own moving reaches
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;
constexpr std::size_t kMostReserved = std::size_t{512} << 20;  // twice it still fits glibc's int settings

std::mutex heapMu;
bool thresholdsFixed = false;
std::size_t trimThreshold = 2 * kMmapThreshold;  // only ever raised

}  // namespace

void ReserveHeap(std::size_t bytes) noexcept {
  // Below a few huge pages the faults saved are not worth fixing glibc's
  // thresholds for the rest of the process.
  if (bytes < 4 * kHugePage) return;
  bytes = std::min(bytes, kMostReserved);
  std::lock_guard lock(heapMu);
  if (!thresholdsFixed) {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimThreshold));
    thresholdsFixed = true;
  }
  // Free room the heap has already (its top among it) is used first.
  const struct mallinfo2 mi = mallinfo2();
  if (mi.fordblks >= bytes) return;
  // A request larger than every free block grows the heap by itself and the
  // padding; freed, it joins the room at the top, which the trim threshold
  // keeps.
  const std::size_t kick = mi.fordblks + 64;
  if (kick >= kMmapThreshold) return;
  auto* before = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  if (2 * bytes > trimThreshold) {
    trimThreshold = 2 * bytes;
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimThreshold));
  }
  void* p = std::malloc(kick);
  // Kept, though nothing reads it: a compiler may drop a block that is only
  // allocated and freed.
  __asm__ volatile("" : : "r"(p) : "memory");
  mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
  auto* after = static_cast<char*>(sbrk(0));
  if (p && before != reinterpret_cast<char*>(-1) && after > before) {
    auto start = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = reinterpret_cast<std::uintptr_t>(after);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  std::free(p);
}

}  // namespace platform
