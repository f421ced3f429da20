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
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hot.h"
#include "yamlcore/shared_array.h"
#include "yamlcore/text_cell.h"

namespace yamlcore {

// A map key: its text, and whether the source wrote it as a plain scalar,
// so that it is written again as the source had it (a plain "on" stays
// plain, a quoted "012" quoted). Copies keep the mark; a key made from text
// has none. Comparisons and equality are the text's. It reads as a
// std::string_view, and gives a std::string where one is asked for.
class Key {
 public:
  Key() noexcept { c_.len = 0, c_.spare = 0; }
  Key(std::string_view s) { c_.init(s), c_.spare = 0; }
  Key(const std::string& s) : Key(std::string_view(s)) {}
  Key(const char* s) : Key(std::string_view(s)) {}
  Key(std::string_view s, bool plain) : Key(s) { c_.spare = plain; }
  Key(const Key& o) noexcept { c_.initCopy(o.c_), c_.spare = o.c_.spare; }
  [[gnu::always_inline]] Key(Key&& o) noexcept { c_.initMove(o.c_), c_.spare = o.c_.spare; }
  Key& operator=(const Key& o) noexcept {
    if (this != &o) {
      keyCell t;
      t.initCopy(o.c_);
      c_.end();
      c_.initMove(t);
      c_.spare = o.c_.spare;
    }
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      c_.end();
      c_.initMove(o.c_);
      c_.spare = o.c_.spare;
    }
    return *this;
  }
  [[gnu::always_inline]] ~Key() { c_.end(); }

  bool Plain() const { return c_.spare != 0; }
  void MarkPlain() { c_.spare = 1; }

  std::string_view view() const noexcept { return c_.view(); }
  operator std::string_view() const noexcept { return c_.view(); }
  explicit operator std::string() const { return std::string(c_.view()); }
  std::string str() const { return std::string(c_.view()); }
  const char* data() const noexcept { return c_.data(); }
  std::size_t size() const noexcept { return c_.size(); }
  std::size_t length() const noexcept { return c_.size(); }
  bool empty() const noexcept { return c_.len == 0; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::size_t find(std::string_view s, std::size_t from = 0) const noexcept { return view().find(s, from); }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
  std::size_t rfind(char c, std::size_t from = std::string_view::npos) const noexcept {
    return view().rfind(c, from);
  }
  std::size_t rfind(std::string_view s, std::size_t from = std::string_view::npos) const noexcept {
    return view().rfind(s, from);
  }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Key& a, const Key& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const Key& a, const std::string& b) noexcept { return a.view() <=> std::string_view(b); }
  friend auto operator<=>(const Key& a, const char* b) noexcept { return a.view() <=> std::string_view(b); }
  friend std::string operator+(const Key& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const Key& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const Key& a, char b) { return std::string(a.view()) += b; }
  friend std::string operator+(std::string a, const Key& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const Key& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(char a, const Key& b) { return std::string(1, a).append(b.view()); }
  friend std::ostream& operator<<(std::ostream& o, const Key& k) { return o << k.view(); }

 private:
  friend class Value;
  keyCell c_;
};

template <typename V>
class FlatMap : public sharedArray<std::pair<Key, V>, FlatMap<V>> {
  using base = sharedArray<std::pair<Key, V>, FlatMap<V>>;
  using base::cap_, base::d_, base::n_;

 public:
  using key_type = Key;
  using mapped_type = V;
  // What a dependent base does not lend by itself.
  using typename base::const_iterator, typename base::difference_type, typename base::iterator,
      typename base::size_type, typename base::value_type;
  using base::begin, base::end, base::reserve, base::size, base::clear;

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
  // A map moved from is empty, as a std::map is.
  FlatMap(FlatMap&& o) noexcept { this->take(o); }
  FlatMap& operator=(FlatMap&& o) noexcept {
    this->moveAssign(o);
    return *this;
  }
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
  FlatMap(flatmapdetail::trailing* t, size_type room) noexcept : base(t, room) {}

  // A new shared map with room for `room` entries in its own allocation.
  PLATFORM_HOT static std::shared_ptr<FlatMap> MakeShared(size_type room) {
    return flatmapdetail::makeShared<FlatMap>(room);
  }

  // A new shared map of the one entry, made in place.
  template <typename K, typename... A>
  PLATFORM_HOT static std::shared_ptr<FlatMap> MakeSharedOne(K&& k, A&&... args) {
    auto m = MakeShared(1);
    new (m->d_) value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                           std::forward_as_tuple(std::forward<A>(args)...));
    m->n_ = 1;
    return m;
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
    m.appendMoved(first, last);
    return m;
  }
  // The same as a shared map, entries and storage in one allocation.
  template <typename It>
  PLATFORM_HOT static std::shared_ptr<FlatMap> MoveSortedShared(It first, It last) {
    auto m = MakeShared(static_cast<size_type>(std::distance(first, last)));
    m->appendMoved(first, last);
    return m;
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
    return {this->placeAt(i, std::move(made)), true};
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
  iterator erase(const_iterator first, const_iterator last) { return this->eraseRange(first, last); }
  size_type erase(std::string_view k) {
    const_iterator it = find(k);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  bool operator==(const FlatMap& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator!=(const FlatMap& o) const { return !(*this == o); }

 private:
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
};

template <typename V>
void swap(FlatMap<V>& a, FlatMap<V>& b) noexcept {
  a.swap(b);
}

}  // namespace yamlcore
