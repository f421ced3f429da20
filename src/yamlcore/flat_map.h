// A map with string keys held in one sorted vector: the part of the
// std::map interface the program uses, in the same key order (byte order),
// with one allocation per map instead of one per entry. A map of one entry,
// the most common in templates, holds it in place and allocates nothing.
//
// Unlike std::map, inserting or erasing moves the entries: iterators and
// references into the map do not survive a change of its keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yamlcore {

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
  FlatMap(const FlatMap&) = default;
  FlatMap& operator=(const FlatMap&) = default;
  // A map moved from is empty, as a std::map is.
  FlatMap(FlatMap&& o) noexcept : one_(std::move(o.one_)), e_(std::move(o.e_)) { o.one_.reset(); }
  FlatMap& operator=(FlatMap&& o) noexcept {
    if (this != &o) {
      one_ = std::move(o.one_);
      e_ = std::move(o.e_);
      o.one_.reset();
    }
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
  static FlatMap FromSorted(std::vector<value_type> entries) {
    FlatMap m;
    if (entries.size() == 1) m.one_.emplace(std::move(entries.front()));
    else m.e_ = std::move(entries);
    return m;
  }
  // The entries of [first, last), in strictly increasing key order, moved in.
  template <typename It>
  static FlatMap MoveSorted(It first, It last) {
    FlatMap m;
    const auto n = std::distance(first, last);
    if (n == 1) {
      m.one_.emplace(std::move(*first));
    } else {
      m.e_.reserve(static_cast<size_type>(n));
      for (; first != last; ++first) m.e_.push_back(std::move(*first));
    }
    return m;
  }

  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  bool empty() const noexcept { return size() == 0; }
  size_type size() const noexcept { return one_ ? 1 : e_.size(); }
  void clear() noexcept {
    one_.reset();
    e_.clear();
  }
  void reserve(size_type n) {
    if (n <= 1) return;
    e_.reserve(n);
    spill();
  }
  void swap(FlatMap& o) noexcept {
    one_.swap(o.one_);
    e_.swap(o.e_);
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
    if (i < size() && begin()[i].first == kv) return {begin() + i, false};
    if (empty() && e_.capacity() == 0) {
      one_.emplace(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                   std::forward_as_tuple(std::forward<A>(args)...));
      return {begin(), true};
    }
    // Made first: the arguments may refer to an entry that moves.
    value_type made(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(k)),
                    std::forward_as_tuple(std::forward<A>(args)...));
    spill();
    e_.insert(e_.begin() + static_cast<difference_type>(i), std::move(made));
    return {begin() + i, true};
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
    if (first == last) return begin() + i;
    if (one_) {
      one_.reset();
      return begin();
    }
    e_.erase(e_.begin() + i, e_.begin() + (last - begin()));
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
  value_type* data() noexcept { return one_ ? &*one_ : e_.data(); }
  const value_type* data() const noexcept { return one_ ? &*one_ : e_.data(); }

  // Moves the entry held in place, if any, to the vector.
  void spill() {
    if (one_) {
      e_.reserve(std::max<size_type>(e_.capacity(), 2));
      e_.push_back(std::move(*one_));
      one_.reset();
    }
  }

  size_type lowerIndex(std::string_view k) const {
    const value_type* d = data();
    size_type lo = 0, hi = size();
    while (lo < hi) {
      size_type mid = lo + (hi - lo) / 2;
      if (std::string_view(d[mid].first) < k) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // Keys mostly come in order: appending is checked first.
  size_type insertIndex(std::string_view k) const {
    if (empty() || std::string_view(data()[size() - 1].first) < k) return size();
    return lowerIndex(k);
  }

  // At most one of them holds entries.
  std::optional<value_type> one_;
  std::vector<value_type> e_;
};

template <typename V>
void swap(FlatMap<V>& a, FlatMap<V>& b) noexcept {
  a.swap(b);
}

}  // namespace yamlcore
