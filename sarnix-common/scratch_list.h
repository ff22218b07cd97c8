#pragma once
// Scratch lists refilled again and again (per document, per piece, per
// word read): they grow to at least twice their capacity when they must
// grow, and never shrink, so that a list a little longer each time does not
// allocate each time. A vector grown by std::vector alone from empty takes
// exactly what is asked, and allocates again for one more element.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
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

// Gives `lists` at least `n` inner lists, keeping every one it holds: a
// list of per-place lists serves a phrase of fewer places without giving
// up the memory of the lists past them.
template <class T>
void keep_lists(std::vector<std::vector<T>>& lists, size_t n) {
  if (lists.size() < n) lists.resize(n);
}

// A table whose cells are always written before they are read: growing it
// neither clears nor copies them. Its cells and how many it holds.
template <class T>
struct ScratchTable {
  std::unique_ptr<T[]> cells;
  size_t capacity = 0;

  // Makes room for `n` cells, at least half as many again as it held when
  // it grows (the cells held are then lost).
  void reserve_for_overwrite(size_t n) {
    if (n <= capacity) return;
    capacity = std::max(n, capacity + capacity / 2);
    cells = std::make_unique_for_overwrite<T[]>(capacity);
  }
};

// Measuring and giving back scratch kept from one user to the next. A
// list of lists counts its own array and its inner lists; each inner list
// is given back on its own (its array stays, as its users index it).

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// The bytes `list` holds: its capacity, and its inner lists'.
template <class T>
size_t scratch_bytes(const std::vector<T>& list) {
  size_t bytes = list.capacity() * sizeof(T);
  if constexpr (IsList<T>::value) {
    for (const T& inner : list) bytes += scratch_bytes(inner);
  }
  return bytes;
}
template <class T>
size_t scratch_bytes(const ScratchTable<T>& table) {
  return table.capacity * sizeof(T);
}

// Calls `f` on each part of `list` that can be given back alone: the list,
// or each of its inner lists.
template <class T, class F>
void each_releasable(std::vector<T>& list, F&& f) {
  if constexpr (IsList<T>::value) {
    for (T& inner : list) each_releasable(inner, f);
  } else {
    f(list);
  }
}
template <class T, class F>
void each_releasable(ScratchTable<T>& table, F&& f) {
  f(table);
}

// Gives the memory of `list` back to the system; it is left empty.
template <class T>
void release_scratch(std::vector<T>& list) {
  std::vector<T>().swap(list);
}
template <class T>
void release_scratch(ScratchTable<T>& table) {
  table.cells.reset();
  table.capacity = 0;
}

}  // namespace sarnix::common
