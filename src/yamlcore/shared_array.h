// The storage of FlatMap and BasicList: an array of items that is either
// the container's own allocation or, for a container made with
// MakeShared, the room after it in its shared_ptr's block.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/hot.h"

namespace yamlcore {

namespace flatmapdetail {

// Where the storage made with a shared container's own allocation starts;
// set when the block is allocated, before the container is made in it.
struct trailing {
  void* at = nullptr;
  std::size_t bytes = 0;
};

// The block being made on this thread: the allocator holds no state, so
// that the shared_ptr's block does not keep a copy of it.
inline thread_local trailing pending;

// The containers and long texts of one decoded document, cut from a few
// large blocks: a decoded document makes tens of thousands of small maps,
// lists and texts, which then cost no allocator call each and lie packed in
// the order they were made. Memory is not reused while the arena lives; the
// blocks go back when the last of what it holds goes, on whichever thread
// that happens.
//
// Every page of a block starts with the arena's address and no allocation
// crosses into the next page, so that a container's or a text's arena is
// found from its own address: the shared_ptr's block then keeps no
// allocator state, 8 bytes less for each of the document's maps and lists.
class arena {
 public:
  // Blocks grow up to this size.
  static constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
  static constexpr std::size_t kPage = 4096;
  // The most one allocation takes: a page, but for its heads (the arena's
  // address, and in a block's first page the block before it).
  static constexpr std::size_t kMost = kPage - 2 * sizeof(void*);

  // The first block holds `firstBlock` bytes; later ones grow.
  static arena* Open(std::size_t firstBlock) { return new arena(firstBlock); }

  // Makes no more containers; the arena goes with its last one, or now if
  // none is left.
  void Seal() noexcept {
    const int64_t delta = made_ - kOpen;
    if (live_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
  }

  // 8-aligned bytes, at most kMost; only on the thread that opened the
  // arena, before Seal.
  PLATFORM_HOT void* Allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > left_) more(bytes);
    void* p = at_;
    at_ += bytes;
    left_ -= bytes;
    ++made_;
    return p;
  }
  void Release() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The arena an allocation came from.
  static arena* Of(const void* p) noexcept {
    arena* a;
    std::memcpy(&a, reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1)), sizeof a);
    return a;
  }

 private:
  // Until Seal the count starts this high, so that the containers freed
  // while the document is made never bring it to zero; the allocations
  // themselves are counted without atomics and added once.
  static constexpr int64_t kOpen = int64_t{1} << 62;
  // A block's first page: the arena's address, as on every page, then the
  // block before it.
  struct block {
    arena* owner;
    block* prev;
  };

  explicit arena(std::size_t firstBlock) : next_(firstBlock) {}
  ~arena();
  // Room for `bytes` more from at_ on, resident.
  PLATFORM_HOT void more(std::size_t bytes);

  std::atomic<int64_t> live_{kOpen};
  int64_t made_ = 0;
  char* at_ = nullptr;
  std::size_t left_ = 0;  // before the end of at_'s page, or ready_
  char* ready_ = nullptr;  // the end of the pages made resident
  char* end_ = nullptr;    // of the block
  std::size_t next_;
  block* last_ = nullptr;
};

// The arena the shared containers made on this thread come from, if any.
inline thread_local arena* currentArena = nullptr;

// Opens an arena for the containers made on this thread while it lives,
// and seals it at its end.
class arenaScope {
 public:
  explicit arenaScope(std::size_t firstBlock) : prev_(currentArena), a_(arena::Open(firstBlock)) { currentArena = a_; }
  ~arenaScope() {
    currentArena = prev_;
    a_->Seal();
  }
  arenaScope(const arenaScope&) = delete;
  arenaScope& operator=(const arenaScope&) = delete;

 private:
  arena* prev_;
  arena* a_;
};

// Allocates the shared object and pending.bytes more after it in one block.
template <typename U>
struct trailingAllocator {
  using value_type = U;
  trailingAllocator() noexcept = default;
  template <typename W>
  trailingAllocator(const trailingAllocator<W>&) noexcept {}
  U* allocate(std::size_t n) {
    constexpr std::size_t align = alignof(std::max_align_t);
    const std::size_t head = (n * sizeof(U) + align - 1) / align * align;
    trailing& t = pending;
    char* p = static_cast<char*>(::operator new(head + t.bytes));
    t.at = p + head;
    t.bytes = 0;
    return reinterpret_cast<U*>(p);
  }
  void deallocate(U* p, std::size_t) noexcept { ::operator delete(p); }
  template <typename W>
  bool operator==(const trailingAllocator<W>&) const noexcept {
    return true;
  }
};

// The same from this thread's arena; the allocation itself names its
// arena when it goes.
template <typename U>
struct arenaAllocator {
  using value_type = U;
  arenaAllocator() noexcept = default;
  template <typename W>
  arenaAllocator(const arenaAllocator<W>&) noexcept {}
  PLATFORM_HOT U* allocate(std::size_t n) {
    static_assert(alignof(U) <= 8);
    const std::size_t head = (n * sizeof(U) + 7) & ~std::size_t{7};
    trailing& t = pending;
    char* p = static_cast<char*>(currentArena->Allocate(head + t.bytes));
    t.at = p + head;
    t.bytes = 0;
    return reinterpret_cast<U*>(p);
  }
  void deallocate(U* p, std::size_t) noexcept { arena::Of(p)->Release(); }
  template <typename W>
  bool operator==(const arenaAllocator<W>&) const noexcept {
    return true;
  }
};

// A new shared container with room for `room` items in its own block.
template <typename C>
PLATFORM_HOT std::shared_ptr<C> makeShared(std::size_t room) {
  static_assert(alignof(typename C::value_type) <= 8);
  // What the shared_ptr's block adds to the container, and more.
  constexpr std::size_t kBlockHead = 32;
  if (currentArena && room <= (arena::kMost - sizeof(C) - kBlockHead) / sizeof(typename C::value_type)) {
    trailing& t = pending;
    t.bytes = room * sizeof(typename C::value_type);
    return std::allocate_shared<C>(arenaAllocator<C>(), &t, room);
  }
  if (room == 0) return std::make_shared<C>();
  if (room > 0x7FFFFFFF) throw std::length_error("too many items");
  trailing& t = pending;
  t.bytes = room * sizeof(typename C::value_type);
  return std::allocate_shared<C>(trailingAllocator<C>(), &t, room);
}

}  // namespace flatmapdetail

// Self: the container (for swap, which may need a move through it).
template <typename T, typename Self>
class sharedArray {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  iterator begin() noexcept { return d_; }
  iterator end() noexcept { return d_ + n_; }
  const_iterator begin() const noexcept { return d_; }
  const_iterator end() const noexcept { return d_ + n_; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  bool empty() const noexcept { return n_ == 0; }
  size_type size() const noexcept { return n_; }
  // Last item first: a decoded container's parts were made before it,
  // first to last, so freeing runs down through memory in one sweep.
  PLATFORM_HOT void clear() noexcept {
    for (uint32_t i = n_; i > 0; --i) d_[i - 1].~T();
    n_ = 0;
  }
  void reserve(size_type n) {
    if (n > cap_) grow(n);
  }
  void swap(Self& o) noexcept {
    if (this == &o) return;
    sharedArray& b = o;
    if ((owned_ || cap_ == 0) && (b.owned_ || b.cap_ == 0)) {
      std::swap(d_, b.d_);
      std::swap(n_, b.n_);
      const uint32_t cap = cap_, owned = owned_;
      cap_ = b.cap_;
      owned_ = b.owned_;
      b.cap_ = cap;
      b.owned_ = owned;
      return;
    }
    Self t(std::move(static_cast<Self&>(*this)));
    static_cast<Self&>(*this) = std::move(o);
    o = std::move(t);
  }

 protected:
  sharedArray() = default;
  // Made in the block of a shared container: the storage after it.
  sharedArray(flatmapdetail::trailing* t, size_type room) noexcept
      : d_(static_cast<T*>(t->at)), cap_(static_cast<uint32_t>(room)), owned_(0) {}
  sharedArray(const sharedArray&) = delete;
  sharedArray& operator=(const sharedArray&) = delete;
  PLATFORM_HOT ~sharedArray() { release(); }

  // A container moved from is empty. Storage that came with a shared
  // container's allocation stays with it: its items are moved out.
  void moveAssign(sharedArray& o) noexcept {
    if (this == &o) return;
    if (o.owned_) {
      release();
    } else {
      clear();
    }
    take(o);
  }
  // From an empty container: o's items, its storage too when it is its own.
  PLATFORM_HOT void take(sharedArray& o) noexcept {
    if (o.owned_) {
      d_ = o.d_;
      n_ = o.n_;
      cap_ = o.cap_;
      owned_ = true;
      o.d_ = nullptr;
      o.n_ = 0;
      o.cap_ = 0;
      o.owned_ = false;
      return;
    }
    reserve(o.n_);
    for (uint32_t i = 0; i < o.n_; ++i) new (d_ + i) T(std::move(o.d_[i]));
    n_ = o.n_;
    o.clear();
  }
  // Moves the items to storage of its own for n of them.
  PLATFORM_HOT void grow(size_type n) {
    if (n > maxItems) throw std::length_error("too many items");
    auto* d = static_cast<T*>(::operator new(n * sizeof(T)));
    for (uint32_t i = 0; i < n_; ++i) {
      new (d + i) T(std::move(d_[i]));
      d_[i].~T();
    }
    if (owned_) ::operator delete(d_);
    d_ = d;
    cap_ = static_cast<uint32_t>(n);
    owned_ = true;
  }
  PLATFORM_HOT void release() noexcept {
    clear();
    if (owned_) ::operator delete(d_);
    d_ = nullptr;
    cap_ = 0;
    owned_ = false;
  }
  // `made` put at index i, the items from i on moved up one.
  iterator placeAt(size_type i, T&& made) {
    if (n_ == cap_) grow(cap_ ? 2 * size_type(cap_) : 1);
    if (i == n_) {
      new (d_ + n_) T(std::move(made));
    } else {
      new (d_ + n_) T(std::move(d_[n_ - 1]));
      std::move_backward(d_ + i, d_ + n_ - 1, d_ + n_);
      d_[i] = std::move(made);
    }
    ++n_;
    return d_ + i;
  }
  // The items of [first, last) moved in after the last one.
  template <typename It>
  [[gnu::flatten]] PLATFORM_HOT void appendMoved(It first, It last) {
    reserve(n_ + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) new (d_ + n_++) T(std::move(*first));
  }
  iterator eraseRange(const_iterator first, const_iterator last) {
    const difference_type i = first - begin();
    const difference_type j = last - begin();
    if (i == j) return begin() + i;
    iterator tail = std::move(d_ + j, d_ + n_, d_ + i);
    for (iterator p = d_ + n_; p != tail; --p) (p - 1)->~T();
    n_ = static_cast<uint32_t>(tail - d_);
    return begin() + i;
  }

  static constexpr size_type maxItems = 0x7FFFFFFF;

  T* d_ = nullptr;
  uint32_t n_ = 0;
  uint32_t cap_ : 31 = 0;
  uint32_t owned_ : 1 = 0;  // d_ is this container's own allocation, else none or its block's
};

}  // namespace yamlcore
