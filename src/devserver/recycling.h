// Memory for the fields of the server's requests and answers. Each request
// makes and frees the same few small blocks (one per field, one for the
// request line); a freed block is kept by the thread that frees it, by its
// size, and handed out again to the next request of that thread instead of
// going back through the heap.
#pragma once

#include <cstddef>
#include <type_traits>

namespace devserver {

namespace recycling {
// A block of at least bytes, aligned as operator new aligns.
void* Take(std::size_t bytes);
// Gives back a block Take made for bytes, on any thread.
void Give(void* block, std::size_t bytes) noexcept;
}  // namespace recycling

template <class T>
struct Recycling {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  Recycling() = default;
  template <class U>
  Recycling(const Recycling<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(recycling::Take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { recycling::Give(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const Recycling<U>&) const noexcept {
    return true;
  }
};

}  // namespace devserver
