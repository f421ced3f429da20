/*
 * Rounds a buffer inward to whole pages and has the kernel populate them with one madvise call;
 * any failure is swallowed, since the pages can still fault in.
 */
#include "platform/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/hot.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace platform {

PLATFORM_HOT void PrefaultWrite(void* p, std::size_t n) noexcept {
  // Older kernels refuse the advice: asked once, then no more.
  static std::atomic<bool> refused{false};
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  // With 4096-byte pages, address 5000 and length 10000 give 8192 to 12288: one whole page,
  // neighbours left alone.
  const std::uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + n) & ~(page - 1);
  if (to <= from || refused.load(std::memory_order_relaxed)) return;
  if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    refused.store(true, std::memory_order_relaxed);
}

}  // namespace platform
