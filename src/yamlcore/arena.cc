// The slow paths of the containers' arena (shared_array.h).
#include <cstdlib>

#include "platform/prefault.h"
#include "yamlcore/shared_array.h"

namespace yamlcore::flatmapdetail {

namespace {

// Pages are made resident this many bytes ahead of the allocations: one
// call instead of a fault per page, and little more resident than used.
constexpr std::size_t kWindow = std::size_t{64} << 10;
constexpr std::size_t kSmallestBlock = 4096;

}  // namespace

arena::~arena() {
  for (block* b = last_; b;) {
    block* prev = b->prev;
    std::free(b);
    b = prev;
  }
}

void arena::more(std::size_t bytes) {
  while (static_cast<std::size_t>(ready_ - at_) < bytes) {
    if (ready_ < end_) {
      const std::size_t w = std::min(kWindow, static_cast<std::size_t>(end_ - ready_));
      platform::PrefaultWrite(ready_, w);
      ready_ += w;
      continue;
    }
    const std::size_t size = std::max({next_, kSmallestBlock, bytes + sizeof(block)});
    auto* b = static_cast<block*>(std::malloc(size));
    if (!b) throw std::bad_alloc();
    b->prev = last_;
    last_ = b;
    at_ = ready_ = reinterpret_cast<char*>(b) + sizeof(block);
    end_ = reinterpret_cast<char*>(b) + size;
    next_ = std::min(size * 2, kLargestBlock);
  }
  left_ = static_cast<std::size_t>(ready_ - at_);
}

}  // namespace yamlcore::flatmapdetail
