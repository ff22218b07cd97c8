#pragma once
// Scratch lists refilled again and again (per document, per piece, per
// word read): they grow to at least twice their capacity when they must
// grow, and never shrink, so that a list a little longer each time does not
// allocate each time. A vector grown by std::vector alone from empty takes
// exactly what is asked, and allocates again for one more element.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace sarnix::common {

// Makes room for `n` elements in `list`, at least doubling its capacity
// when it grows.
template <class T>
void reserve_scratch(std::vector<T>& list, size_t n) {
  if (n > list.capacity()) list.reserve(std::max(n, 2 * list.capacity()));
}

// Resizes `list` to `n` elements, growing as reserve_scratch does.
template <class T>
void resize_scratch(std::vector<T>& list, size_t n) {
  reserve_scratch(list, n);
  list.resize(n);
}

// Replaces the elements of `list` with those of `values`, growing as
// reserve_scratch does.
template <class T>
void assign_scratch(std::vector<T>& list, std::span<const T> values) {
  reserve_scratch(list, values.size());
  list.assign(values.begin(), values.end());
}

// Appends `values` to `list`, growing as reserve_scratch does.
template <class T>
void append_scratch(std::vector<T>& list, std::span<const T> values) {
  reserve_scratch(list, list.size() + values.size());
  list.insert(list.end(), values.begin(), values.end());
}

// Gives `a` and `b`, two lists that trade places, the capacity of the
// larger: neither then grows again for what the other held.
template <class T>
void match_capacity(std::vector<T>& a, std::vector<T>& b) {
  const size_t capacity = std::max(a.capacity(), b.capacity());
  a.reserve(capacity);
  b.reserve(capacity);
}

}  // namespace sarnix::common
