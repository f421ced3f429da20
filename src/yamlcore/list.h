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

#include "platform/hot.h"
#include "yamlcore/shared_array.h"

namespace yamlcore {

template <typename T>
class BasicList : public sharedArray<T, BasicList<T>> {
  using base = sharedArray<T, BasicList<T>>;
  using base::cap_, base::d_, base::n_;

 public:
  using pointer = T*;
  using const_pointer = const T*;
  // What a dependent base does not lend by itself.
  using typename base::const_iterator, typename base::difference_type, typename base::iterator,
      typename base::size_type, typename base::value_type;
  using base::begin, base::end, base::reserve, base::size;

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
  BasicList(BasicList&& o) noexcept { this->take(o); }
  BasicList& operator=(BasicList&& o) noexcept {
    this->moveAssign(o);
    return *this;
  }
  // Made in the block of a shared list (MakeShared): the storage after it.
  BasicList(flatmapdetail::trailing* t, size_type room) noexcept : base(t, room) {}

  // A new shared list with room for `room` items in its own allocation.
  PLATFORM_HOT static std::shared_ptr<BasicList> MakeShared(size_type room) {
    return flatmapdetail::makeShared<BasicList>(room);
  }
  // The items of [first, last) moved into a new shared list.
  template <typename It>
  PLATFORM_HOT static std::shared_ptr<BasicList> MoveShared(It first, It last) {
    auto l = MakeShared(static_cast<size_type>(std::distance(first, last)));
    l->appendMoved(first, last);
    return l;
  }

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
  PLATFORM_HOT T& emplace_back(A&&... args) {
    if (n_ == cap_) {
      T made(std::forward<A>(args)...);  // the arguments may refer to an item
      this->grow(cap_ ? 2 * size_type(cap_) : 1);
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
    return this->placeAt(i, std::move(made));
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
  iterator erase(const_iterator first, const_iterator last) { return this->eraseRange(first, last); }

  bool operator==(const BasicList& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }
  bool operator!=(const BasicList& o) const { return !(*this == o); }

};

template <typename T>
void swap(BasicList<T>& a, BasicList<T>& b) noexcept {
  a.swap(b);
}

}  // namespace yamlcore
