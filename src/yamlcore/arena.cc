// The slow paths of the containers' arena (shared_array.h).
#include <cstdint>
#include <cstdlib>

#include "platform/prefault.h"
#include "yamlcore/shared_array.h"

namespace yamlcore::flatmapdetail {

namespace {

// Pages are made resident this many bytes ahead of the allocations: one
// call instead of a fault per page, and little more resident than used.
constexpr std::size_t kWindow = std::size_t{16} << 10;

}  // namespace

arena::~arena() {
  for (block* b = last_; b;) {
    block* prev = b->prev;
    std::free(b);
    b = prev;
  }
}

void arena::more(std::size_t bytes) {
  // The next page: of this block, or of a new one.
  char* page = at_ ? reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(at_) + kPage - 1) & ~(kPage - 1))
                   : nullptr;
  std::size_t head = sizeof(arena*);
  if (!page || page >= end_) {
    const std::size_t size = (std::max(next_, kPage) + kPage - 1) & ~(kPage - 1);
    auto* b = static_cast<block*>(std::aligned_alloc(kPage, size));
    if (!b) throw std::bad_alloc();
    b->prev = last_;
    last_ = b;
    page = ready_ = reinterpret_cast<char*>(b);
    end_ = page + size;
    next_ = std::min(size * 2, kLargestBlock);
    head = sizeof(block);
  }
  if (ready_ < page + kPage) {
    const std::size_t w = std::min(kWindow, static_cast<std::size_t>(end_ - ready_));
    platform::PrefaultWrite(ready_, w);
    ready_ += w;
  }
  arena* self = this;
  std::memcpy(page, &self, sizeof self);
  at_ = page + head;
  left_ = kPage - head;
  (void)bytes;  // at most kMost, which a fresh page holds
}

}  // namespace yamlcore::flatmapdetail
