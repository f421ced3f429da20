// A growable array with the part of the std::vector interface the program
// uses. A shared list made with MakeShared holds its first items in the same
// allocation as itself, so a decoded list costs one allocation, not two.
//
// As with std::vector, inserting or erasing moves the items: iterators and
// references into the list do not survive a change of its size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "yamlcore/flat_map.h"

namespace yamlcore {

template <typename T>
class BasicList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  BasicList() = default;
  BasicList(std::initializer_list<T> init) : BasicList(init.begin(), init.end()) {}
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  BasicList(It first, It last) {
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
      reserve(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  explicit BasicList(size_type n) { resize(n); }
  BasicList(size_type n, const T& v) { resize(n, v); }
  BasicList(const BasicList& o) : BasicList(o.begin(), o.end()) {}
  BasicList& operator=(const BasicList& o) {
    if (this != &o) {
      BasicList t(o);
      *this = std::move(t);
    }
    return *this;
  }
  BasicList& operator=(std::initializer_list<T> init) { return *this = BasicList(init); }
  // A list moved from is empty. Storage that came with a shared list's
  // allocation stays with that list: its items are moved out.
  BasicList(BasicList&& o) noexcept { take(o); }
  BasicList& operator=(BasicList&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~BasicList() { release(); }
  // Made in the block of a shared list (MakeShared): the storage after it.
  BasicList(flatmapdetail::trailing* t, size_type room) noexcept
      : d_(static_cast<T*>(t->at)), cap_(static_cast<uint32_t>(room)) {}

  // A new shared list with room for `room` items in its own allocation.
  static std::shared_ptr<BasicList> MakeShared(size_type room) {
    if (room == 0) return std::make_shared<BasicList>();
    flatmapdetail::trailing t;
    t.bytes = room * sizeof(T);
    return std::allocate_shared<BasicList>(flatmapdetail::trailingAllocator<BasicList>(&t), &t, room);
  }
  // The items of [first, last) moved into a new shared list.
  template <typename It>
  static std::shared_ptr<BasicList> MoveShared(It first, It last) {
    auto l = MakeShared(static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) new (l->d_ + l->n_++) T(std::move(*first));
    return l;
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
  size_type capacity() const noexcept { return cap_; }
  T* data() noexcept { return d_; }
  const T* data() const noexcept { return d_; }

  T& operator[](size_type i) { return d_[i]; }
  const T& operator[](size_type i) const { return d_[i]; }
  T& at(size_type i) {
    if (i >= n_) throw std::out_of_range("list::at");
    return d_[i];
  }
  const T& at(size_type i) const {
    if (i >= n_) throw std::out_of_range("list::at");
    return d_[i];
  }
  T& front() { return d_[0]; }
  const T& front() const { return d_[0]; }
  T& back() { return d_[n_ - 1]; }
  const T& back() const { return d_[n_ - 1]; }

  // Last item first: a decoded list's items were made before it, first to
  // last, so freeing runs down through memory in one sweep.
  void clear() noexcept {
    for (uint32_t i = n_; i > 0; --i) d_[i - 1].~T();
    n_ = 0;
  }
  void reserve(size_type n) {
    if (n > cap_) grow(n);
  }
  void shrink_to_fit() {}
  void resize(size_type n) {
    if (n < n_) {
      erase(begin() + n, end());
      return;
    }
    reserve(n);
    while (n_ < n) new (d_ + n_++) T();
  }
  void resize(size_type n, const T& v) {
    if (n < n_) {
      erase(begin() + n, end());
      return;
    }
    T copy(v);  // v may be an item that moves
    reserve(n);
    while (n_ < n) new (d_ + n_++) T(copy);
  }

  template <typename... A>
  T& emplace_back(A&&... args) {
    if (n_ == cap_) {
      T made(std::forward<A>(args)...);  // the arguments may refer to an item
      grow(cap_ ? 2 * size_type(cap_) : 1);
      return *new (d_ + n_++) T(std::move(made));
    }
    return *new (d_ + n_++) T(std::forward<A>(args)...);
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() noexcept { d_[--n_].~T(); }

  template <typename... A>
  iterator emplace(const_iterator pos, A&&... args) {
    const size_type i = static_cast<size_type>(pos - begin());
    T made(std::forward<A>(args)...);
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
  iterator insert(const_iterator pos, const T& v) { return emplace(pos, v); }
  iterator insert(const_iterator pos, T&& v) { return emplace(pos, std::move(v)); }
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator pos, It first, It last) {
    const size_type i = static_cast<size_type>(pos - begin());
    BasicList tail(first, last);  // the range may be in this list
    const size_type k = tail.size();
    reserve(n_ + k);
    for (size_type j = 0; j < k; ++j) new (d_ + n_ + j) T();
    std::move_backward(d_ + i, d_ + n_, d_ + n_ + k);
    std::move(tail.begin(), tail.end(), d_ + i);
    n_ += static_cast<uint32_t>(k);
    return d_ + i;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> init) { return insert(pos, init.begin(), init.end()); }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const difference_type i = first - begin();
    const difference_type j = last - begin();
    if (i == j) return begin() + i;
    iterator tail = std::move(d_ + j, d_ + n_, d_ + i);
    for (iterator p = d_ + n_; p != tail; --p) (p - 1)->~T();
    n_ = static_cast<uint32_t>(tail - d_);
    return begin() + i;
  }

  void swap(BasicList& o) noexcept {
    if (this == &o) return;
    if ((owned_ || cap_ == 0) && (o.owned_ || o.cap_ == 0)) {
      std::swap(d_, o.d_);
      std::swap(n_, o.n_);
      std::swap(cap_, o.cap_);
      std::swap(owned_, o.owned_);
      return;
    }
    BasicList t(std::move(*this));
    *this = std::move(o);
    o = std::move(t);
  }

  bool operator==(const BasicList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator!=(const BasicList& o) const { return !(*this == o); }

 private:
  // Moves the items to storage of its own for n of them.
  void grow(size_type n) {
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
  void release() noexcept {
    clear();
    if (owned_) ::operator delete(d_);
    d_ = nullptr;
    cap_ = 0;
    owned_ = false;
  }
  // Into an empty list without storage: o's items, its storage too when it
  // is its own; o is left empty.
  void take(BasicList& o) noexcept {
    if (o.owned_) {
      d_ = o.d_;
      n_ = o.n_;
      cap_ = o.cap_;
      owned_ = true;
      o.d_ = nullptr;
      o.n_ = o.cap_ = 0;
      o.owned_ = false;
      return;
    }
    reserve(o.n_);
    for (uint32_t i = 0; i < o.n_; ++i) new (d_ + i) T(std::move(o.d_[i]));
    n_ = o.n_;
    o.clear();
  }

  T* d_ = nullptr;
  uint32_t n_ = 0;
  uint32_t cap_ = 0;
  bool owned_ = false;  // d_ is this list's own allocation, else none or its block's
};

template <typename T>
void swap(BasicList<T>& a, BasicList<T>& b) noexcept {
  a.swap(b);
}

}  // namespace yamlcore
