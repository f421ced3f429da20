// The long texts' blocks.
#include "yamlcore/text_cell.h"

#include <cstdlib>
#include <new>

#include "yamlcore/shared_array.h"

namespace yamlcore::textdetail {

// A text too long for one arena page goes to the heap even while an arena is open; pooled records
// which, since releaseSlow must give the block back the same way.
PLATFORM_HOT block* newBlock(std::string_view s) {
  const std::size_t bytes = sizeof(block) + s.size() + 1;
  flatmapdetail::arena* a = flatmapdetail::currentArena;
  const bool pooled = a && bytes <= flatmapdetail::arena::kMost;
  void* p = pooled ? a->Allocate(bytes) : std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  auto* b = new (p) block{{1}, pooled, s.size()};
  std::memcpy(b->data(), s.data(), s.size());
  b->data()[s.size()] = '\0';
  return b;
}

PLATFORM_HOT void releaseSlow(block* b) noexcept {
  // The arena is read from the block's page, not from currentArena.
  if (b->pooled) flatmapdetail::arena::Of(b)->Release();
  else std::free(b);
}

}  // namespace yamlcore::textdetail
