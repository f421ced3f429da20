// Text in a few bytes, as map keys (16) and string values (24) hold it: up
// to two bytes fewer than that in place, a longer text in a block of its
// own that copies share (texts are never changed in place, so sharing is
// safe). A decoded template's texts are nearly all short: its keys, names
// and types take no allocation, and an entry of a map is half the size a
// std::string key and value make it. The last byte is left to the holder
// (a value's type, a key's mark).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/hot.h"

namespace yamlcore {

namespace textdetail {

// A long text: counted, and freed with its last holder. Its `size` bytes,
// and a NUL after them, follow the head. One made while a document is
// decoded comes from the document's arena, as its containers do.
struct block {
  std::atomic<uint32_t> refs;
  bool pooled;  // in an arena's page, not the heap
  std::size_t size;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// A new block of the text, held once.
PLATFORM_HOT block* newBlock(std::string_view s);
inline void retain(block* b) noexcept { b->refs.fetch_add(1, std::memory_order_relaxed); }
PLATFORM_HOT void releaseSlow(block* b) noexcept;
inline void release(block* b) noexcept {
  // The last holder needs no atomic step to know it is the last.
  if (b->refs.load(std::memory_order_acquire) == 1 || b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    releaseSlow(b);
}

}  // namespace textdetail

// The storage itself, Size bytes; a holder makes and ends it with the calls
// below, as it does the other kinds its bytes may hold.
template <std::size_t Size>
struct basicTextCell {
  static constexpr std::size_t kInPlace = Size - 2;
  static constexpr uint8_t kBlock = 0xFF;  // in `len`: the text is a block's

  alignas(8) char b[kInPlace];
  uint8_t len;    // of the text in place, or kBlock
  uint8_t spare;  // the holder's

  // n bytes, at most 24, in a few fixed-size moves that may overlap (the
  // C library's copy is a call, and most texts here are a word or two).
  [[gnu::always_inline]] static void copyShort(char* d, const char* s, std::size_t n) noexcept {
    if (n >= 8) {
      if (n > 16) std::memcpy(d, s, 16);
      else std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

  [[gnu::always_inline]] textdetail::block* blockOf() const noexcept {
    textdetail::block* p;
    std::memcpy(&p, b, sizeof p);
    return p;
  }

  // Into a cell that holds no text.
  [[gnu::always_inline]] PLATFORM_HOT void init(std::string_view s) {
    if (s.size() <= kInPlace) {
      copyShort(b, s.data(), s.size());
      len = static_cast<uint8_t>(s.size());
      return;
    }
    textdetail::block* p = textdetail::newBlock(s);
    std::memcpy(b, &p, sizeof p);
    len = kBlock;
  }
  [[gnu::always_inline]] void initCopy(const basicTextCell& o) noexcept {
    std::memcpy(b, o.b, kInPlace);
    len = o.len;
    if (len == kBlock) textdetail::retain(blockOf());
  }
  // From a cell of another size: a block is shared, a text in place copied.
  template <std::size_t Other>
  void initCopy(const basicTextCell<Other>& o) {
    if (o.len != kBlock && o.len > kInPlace) return init(o.view());
    if (o.len == kBlock) {
      textdetail::block* p = o.blockOf();
      textdetail::retain(p);
      std::memcpy(b, &p, sizeof p);
    } else {
      copyShort(b, o.b, o.len);
    }
    len = o.len;
  }
  // o is left the empty text.
  [[gnu::always_inline]] void initMove(basicTextCell& o) noexcept {
    std::memcpy(b, o.b, kInPlace);
    len = o.len;
    o.len = 0;
  }
  [[gnu::always_inline]] void end() noexcept {
    if (len == kBlock) textdetail::release(blockOf());
    len = 0;
  }

  [[gnu::always_inline]] const char* data() const noexcept { return len == kBlock ? blockOf()->data() : b; }
  [[gnu::always_inline]] std::size_t size() const noexcept { return len == kBlock ? blockOf()->size : len; }
  [[gnu::always_inline]] std::string_view view() const noexcept {
    if (len == kBlock) {
      const textdetail::block* p = blockOf();
      return {p->data(), p->size};
    }
    return {b, len};
  }
};

using textCell = basicTextCell<24>;  // a value's
using keyCell = basicTextCell<16>;   // a map key's
static_assert(sizeof(textCell) == 24 && sizeof(keyCell) == 16);

}  // namespace yamlcore
