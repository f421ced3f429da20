// A map with string keys held in one sorted array: the part of the
// std::map interface the program uses, in the same key order (byte order),
// with one allocation per map instead of one per entry. A shared map made
// with MakeShared holds its first entries in the same allocation as itself.
//
// Unlike std::map, inserting or erasing moves the entries: iterators and
// references into the map do not survive a change of its keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yamlcore {

namespace flatmapdetail {

// Where the storage made with a shared map's own allocation starts; set
// when the block is allocated, before the map is made in it.
struct trailing {
  void* at = nullptr;
  std::size_t bytes = 0;
};

// Allocates the shared object and `bytes` more after it in one block.
template <typename U>
struct trailingAllocator {
  using value_type = U;
  trailing* t;
  explicit trailingAllocator(trailing* t) noexcept : t(t) {}
  template <typename W>
  trailingAllocator(const trailingAllocator<W>& o) noexcept : t(o.t) {}
  U* allocate(std::size_t n) {
    constexpr std::size_t align = alignof(std::max_align_t);
    const std::size_t head = (n * sizeof(U) + align - 1) / align * align;
    char* p = static_cast<char*>(::operator new(head + t->bytes));
    t->at = p + head;
    return reinterpret_cast<U*>(p);
  }
  void deallocate(U* p, std::size_t) noexcept { ::operator delete(p); }
  template <typename W>
  bool operator==(const trailingAllocator<W>&) const noexcept {
    return true;
  }
};

}  // namespace flatmapdetail

template <typename V>
class FlatMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  FlatMap() = default;
  FlatMap(const FlatMap& o) {
    reserve(o.size());
    for (const value_type& e : o) new (d_ + n_++) value_type(e);
  }
  FlatMap& operator=(const FlatMap& o) {
    if (this != &o) {
      FlatMap t(o);
      *this = std::move(t);
    }
    return *this;
  }
  // A map moved from is empty, as a std::map is. Storage that came with a
  // shared map's allocation stays with that map: its entries are moved out.
  FlatMap(FlatMap&& o) noexcept { take(o); }
  FlatMap& operator=(FlatMap&& o) noexcept {
    if (this != &o) {
      if (o.owned_) {
        release();
        d_ = o.d_;
        n_ = o.n_;
        cap_ = o.cap_;
        owned_ = true;
        o.d_ = nullptr;
        o.n_ = o.cap_ = 0;
        o.owned_ = false;
      } else {
        clear();
        moveFrom(o);
      }
    }
    return *this;
  }
  ~FlatMap() { release(); }
  // As std::map: of equal keys the first is kept.
  FlatMap(std::initializer_list<value_type> init) {
    reserve(init.size());
    for (const value_type& p : init) emplace(p.first, p.second);
  }
  template <typename It>
  FlatMap(It first, It last) {
    insert(first, last);
  }
  // Made in the block of a shared map (MakeShared): the storage after it.
  FlatMap(flatmapdetail::trailing* t, size_type room) noexcept
      : d_(static_cast<value_type*>(t->at)), cap_(static_cast<uint32_t>(room)) {}

  // A new shared map with room for `room` entries in its own allocation.
  static std::shared_ptr<FlatMap> MakeShared(size_type room) {
    if (room == 0) return std::make_shared<FlatMap>();
    flatmapdetail::trailing t;
    t.bytes = room * sizeof(value_type);
    return std::allocate_shared<FlatMap>(flatmapdetail::trailingAllocator<FlatMap>(&t), &t, room);
  }

  // Takes entries in any order; of equal keys the first is kept.
  static FlatMap FromEntries(std::vector<value_type> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                  entries.end());
    return FromSorted(std::move(entries));
  }

  // Takes entries already in strictly increasing key order.
  static FlatMap FromSorted(std::vector<value_type> entries) { return MoveSorted(entries.begin(), entries.end()); }
  // The entries of [first, last), in strictly increasing key order, moved in.
  template <typename It>
  static FlatMap MoveSorted(It first, It last) {
    FlatMap m;
    m.appendSorted(first, last);
    return m;
  }
  // The same as a shared map, entries and storage in one allocation.
  template <typename It>
  static std::shared_ptr<FlatMap> MoveSortedShared(It first, It last) {
    auto m = MakeShared(static_cast<size_type>(std::distance(first, last)));
    m->appendSorted(first, last);
    return m;
  }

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
  // Last entry first: a decoded map's parts were made before it, first to
  // last, so freeing runs down through memory in one sweep.
  void clear() noexcept {
    for (uint32_t i = n_; i > 0; --i) d_[i - 1].~value_type();
    n_ = 0;
  }
  void reserve(size_type n) {
    if (n > cap_) grow(n);
  }
  void swap(FlatMap& o) noexcept {
    if (this == &o) return;
    if ((owned_ || cap_ == 0) && (o.owned_ || o.cap_ == 0)) {
      std::swap(d_, o.d_);
      std::swap(n_, o.n_);
      std::swap(cap_, o.cap_);
      std::swap(owned_, o.owned_);
      return;
    }
    FlatMap t(std::move(*this));
    *this = std::move(o);
    o = std::move(t);
  }

  iterator lower_bound(std::string_view k) { return begin() + lowerIndex(k); }
  const_iterator lower_bound(std::string_view k) const { return begin() + lowerIndex(k); }
  iterator upper_bound(std::string_view k) {
    iterator it = lower_bound(k);
    return it != end() && it->first == k ? it + 1 : it;
  }
  const_iterator upper_bound(std::string_view k) const {
    const_iterator it = lower_bound(k);
    return it != end() && it->first == k ? it + 1 : it;
  }
  iterator find(std::string_view k) {
    iterator it = lower_bound(k);
    return it != end() && it->first == k ? it : end();
  }
  const_iterator find(std::string_view k) const {
    const_iterator it = lower_bound(k);
    return it != end() && it->first == k ? it : end();
  }
  size_type count(std::string_view k) const { return find(k) != end() ? 1 : 0; }
  bool contains(std::string_view k) const { return find(k) != end(); }

  V& at(std::string_view k) {
    iterator it = find(k);
    if (it == end()) throw std::out_of_range("map::at");
    return it->second;
  }
  const V& at(std::string_view k) const {
    const_iterator it = find(k);
    if (it == end()) throw std::out_of_range("map::at");
    return it->second;
  }

  V& operator[](const std::string& k) { return try_emplace(k).first->second; }
  V& operator[](std::string&& k) { return try_emplace(std::move(k)).first->second; }
  V& operator[](std::string_view k) { return try_emplace(k).first->second; }
  V& operator[](const char* k) { return try_emplace(std::string_view(k)).first->second; }

  // Inserts when the key is absent; the key is made only then.
  template <typename K, typename... A>
  std::pair<iterator, bool> try_emplace(K&& k, A&&... args) {
    std::string_view kv(k);
    size_type i = insertIndex(kv);
    if (i < n_ && d_[i].first == kv) return {d_ + i, false};
    // Made first: the arguments may refer to an entry that moves.
    value_type made(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                    std::forward_as_tuple(std::forward<A>(args)...));
    if (n_ == cap_) grow(cap_ ? 2 * size_type(cap_) : 1);
    if (i == n_) {
      new (d_ + n_) value_type(std::move(made));
    } else {
      new (d_ + n_) value_type(std::move(d_[n_ - 1]));
      std::move_backward(d_ + i, d_ + n_ - 1, d_ + n_);
      d_[i] = std::move(made);
    }
    ++n_;
    return {d_ + i, true};
  }
  template <typename K, typename... A>
  iterator try_emplace(const_iterator, K&& k, A&&... args) {
    return try_emplace(std::forward<K>(k), std::forward<A>(args)...).first;
  }
  template <typename K, typename M>
  std::pair<iterator, bool> insert_or_assign(K&& k, M&& v) {
    auto r = try_emplace(std::forward<K>(k), std::forward<M>(v));
    if (!r.second) r.first->second = std::forward<M>(v);
    return r;
  }
  template <typename K, typename M>
  std::pair<iterator, bool> emplace(K&& k, M&& v) {
    return try_emplace(std::forward<K>(k), std::forward<M>(v));
  }
  std::pair<iterator, bool> emplace(value_type&& p) { return try_emplace(std::move(p.first), std::move(p.second)); }
  std::pair<iterator, bool> emplace(const value_type& p) { return try_emplace(p.first, p.second); }
  template <typename K, typename M>
  iterator emplace_hint(const_iterator, K&& k, M&& v) {
    return try_emplace(std::forward<K>(k), std::forward<M>(v)).first;
  }
  std::pair<iterator, bool> insert(value_type&& p) { return try_emplace(std::move(p.first), std::move(p.second)); }
  std::pair<iterator, bool> insert(const value_type& p) { return try_emplace(p.first, p.second); }
  template <typename P>
  std::pair<iterator, bool> insert(P&& p) {
    return try_emplace(std::forward<P>(p).first, std::forward<P>(p).second);
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(iterator pos) { return erase(const_iterator(pos), const_iterator(pos + 1)); }
  iterator erase(const_iterator first, const_iterator last) {
    const difference_type i = first - begin();
    const difference_type j = last - begin();
    if (i == j) return begin() + i;
    iterator tail = std::move(d_ + j, d_ + n_, d_ + i);
    std::destroy(tail, d_ + n_);
    n_ = static_cast<uint32_t>(tail - d_);
    return begin() + i;
  }
  size_type erase(std::string_view k) {
    const_iterator it = find(k);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  bool operator==(const FlatMap& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator!=(const FlatMap& o) const { return !(*this == o); }

 private:
  // Moves the entries to storage of its own for n of them.
  void grow(size_type n) {
    auto* d = static_cast<value_type*>(::operator new(n * sizeof(value_type)));
    for (uint32_t i = 0; i < n_; ++i) {
      new (d + i) value_type(std::move(d_[i]));
      d_[i].~value_type();
    }
    if (owned_) ::operator delete(d_);
    d_ = d;
    cap_ = static_cast<uint32_t>(n);
    owned_ = true;
  }
  void release() noexcept {
    clear();
    if (owned_) ::operator delete(d_);
    d_ = nullptr;
    cap_ = 0;
    owned_ = false;
  }
  // From an empty map: o's entries, its storage too when it is its own.
  void take(FlatMap& o) noexcept {
    if (o.owned_) {
      d_ = o.d_;
      n_ = o.n_;
      cap_ = o.cap_;
      owned_ = true;
      o.d_ = nullptr;
      o.n_ = o.cap_ = 0;
      o.owned_ = false;
    } else {
      moveFrom(o);
    }
  }
  // Into an empty map: o's entries, one by one; o is left empty.
  void moveFrom(FlatMap& o) noexcept {
    reserve(o.n_);
    for (uint32_t i = 0; i < o.n_; ++i) new (d_ + i) value_type(std::move(o.d_[i]));
    n_ = o.n_;
    o.clear();
  }
  template <typename It>
  void appendSorted(It first, It last) {
    reserve(n_ + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) new (d_ + n_++) value_type(std::move(*first));
  }

  size_type lowerIndex(std::string_view k) const {
    size_type lo = 0, hi = n_;
    while (lo < hi) {
      size_type mid = lo + (hi - lo) / 2;
      if (std::string_view(d_[mid].first) < k) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // Keys mostly come in order: appending is checked first.
  size_type insertIndex(std::string_view k) const {
    if (n_ == 0 || std::string_view(d_[n_ - 1].first) < k) return n_;
    return lowerIndex(k);
  }

  value_type* d_ = nullptr;
  uint32_t n_ = 0;
  uint32_t cap_ = 0;
  bool owned_ = false;  // d_ is this map's own allocation, else none or its block's
};

template <typename V>
void swap(FlatMap<V>& a, FlatMap<V>& b) noexcept {
  a.swap(b);
}

}  // namespace yamlcore
