// The process heap, readied for a burst of small allocations.
#pragma once

#include <cstddef>

namespace platform {

// Grows the heap at once by about `bytes`, which small allocations to come
// (a document being decoded) will fill, and asks the system to back that
// room with huge pages where it offers them on request: a first touch then
// costs one fault per 2 MiB instead of one per page. Tuning the padding
// turns glibc's own moving of its thresholds off, so the first call fixes
// them where that moving ends up (blocks of up to 32 MiB come from the
// heap); the heap then keeps free room of up to twice the largest reserve
// at its top. Reserves at most 512 MiB; does nothing for less than 8 MiB,
// or where the heap cannot grow in place (a thread with an arena of its
// own, an allocator other than glibc's).
void ReserveHeap(std::size_t bytes) noexcept;

}  // namespace platform
