// The blocks a thread gave back, by size in steps of 16 bytes, a few of each
// size: a thread serves its connections' requests one after the other, so a
// request's fields find the blocks of the request before.
#include "devserver/recycling.h"

#include <new>

namespace devserver::recycling {

namespace {

constexpr std::size_t kStep = 16;
constexpr std::size_t kSizes = 32;  // up to 512 bytes; a larger block is the heap's
constexpr unsigned kKept = 128;     // of each size, so that what a burst freed goes back

struct Block {
  Block* next;
};

// Plain data, so that a thread reaches its own without a check of whether
// they were made yet.
struct Shelves {
  Block* top[kSizes];
  unsigned count[kSizes];
  bool drained;  // the thread ends: what it gives back now goes to the heap
  bool watched;  // the drain at the thread's end is set
};
thread_local Shelves shelves{};

struct Drain {
  ~Drain() {
    for (std::size_t i = 0; i < kSizes; ++i) {
      while (Block* b = shelves.top[i]) {
        shelves.top[i] = b->next;
        ::operator delete(b);
      }
      shelves.count[i] = 0;
    }
    shelves.drained = true;
  }
};
thread_local Drain drain;

std::size_t sizeIndex(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kStep; }

}  // namespace

void* Take(std::size_t bytes) {
  std::size_t i = sizeIndex(bytes);
  if (i >= kSizes) return ::operator new(bytes);
  Shelves& s = shelves;
  if (Block* b = s.top[i]) {
    s.top[i] = b->next;
    --s.count[i];
    return b;
  }
  return ::operator new((i + 1) * kStep);
}

void Give(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  std::size_t i = sizeIndex(bytes);
  Shelves& s = shelves;
  if (i >= kSizes || s.drained || s.count[i] >= kKept) {
    ::operator delete(block);
    return;
  }
  if (!s.watched) {
    // Made on first use, and with it the drain at the thread's end.
    static_cast<void>(&drain);
    s.watched = true;
  }
  Block* b = static_cast<Block*>(block);
  b->next = s.top[i];
  s.top[i] = b;
  ++s.count[i];
}

}  // namespace devserver::recycling
