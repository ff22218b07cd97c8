#pragma once
// A map of bounded size that forgets its least recently used entry first.
// Not synchronised: owners that share one put it behind their own lock.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

template <class K, class V>
class LruCache {
 public:
  // A cache of at most `capacity` entries (at least 1; 0 is a broken caller).
  explicit LruCache(size_t capacity) : capacity_(capacity) {
    if (capacity == 0) assertion_failed("assertion failed: capacity > 0");
  }

  // The value under `key`, made the most recently used; null when absent.
  // The pointer stays valid until the next put.
  const V* get(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->second;
  }

  // Stores `value` under `key` as the most recently used entry, replacing the
  // value of a present key; a full cache first forgets its least recently
  // used entry.
  void put(const K& key, V value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, found->second);
      return;
    }
    if (entries_.size() == capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
  }

  // Whether `key` is present (does not change the order).
  bool contains(const K& key) const { return index_.contains(key); }
  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  size_t capacity_;
  std::list<std::pair<K, V>> entries_;  // most recently used first
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace sarnix::common
