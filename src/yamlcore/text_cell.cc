// The long texts' blocks.
#include "yamlcore/text_cell.h"

#include <cstdlib>
#include <new>

namespace yamlcore::textdetail {

PLATFORM_HOT block* newBlock(std::string_view s) {
  void* p = std::malloc(sizeof(block) + s.size() + 1);
  if (!p) throw std::bad_alloc();
  auto* b = new (p) block{{1}, s.size()};
  std::memcpy(b->data(), s.data(), s.size());
  b->data()[s.size()] = '\0';
  return b;
}

PLATFORM_HOT void releaseSlow(block* b) noexcept { std::free(b); }

}  // namespace yamlcore::textdetail
