// The long texts' blocks.
#include "yamlcore/text_cell.h"

#include <cstdlib>
#include <new>

namespace yamlcore::textdetail {

PLATFORM_HOT block* newBlock(std::string_view s) {
  auto* b = static_cast<block*>(std::malloc(offsetof(block, data) + s.size() + 1));
  if (!b) throw std::bad_alloc();
  new (&b->refs) std::atomic<uint32_t>(1);
  b->size = s.size();
  std::memcpy(b->data, s.data(), s.size());
  b->data[s.size()] = '\0';
  return b;
}

PLATFORM_HOT void releaseSlow(block* b) noexcept { std::free(b); }

}  // namespace yamlcore::textdetail
