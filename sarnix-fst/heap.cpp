/*
 * Merges ordered streams in key order. StreamHeap keeps the pending item of each live member
 * stream in a binary min-heap ordered by key, then output. StreamUnion fills it with each stream's
 * first item. Each advance puts the previous winner's stream back, pops the smallest entry, and
 * drains every entry with the same key into outputs_. A failing stream records only the first
 * error, in the heap, and that error ends the union.
 */
#include "sarnix-fst/heap.h"

#include <algorithm>

namespace sarnix::fst {

StreamHeap::StreamHeap(std::vector<std::unique_ptr<OrderedStream>> streams)
    : streams_(std::move(streams)) {
  heap_.reserve(streams_.size());
}

bool StreamHeap::less(const HeapEntry& a, const HeapEntry& b) {
  auto cmp = std::lexicographical_compare_three_way(a.key.begin(), a.key.end(), b.key.begin(),
                                                    b.key.end());
  if (cmp != 0) return cmp < 0;
  // Equal keys are ordered by output, so the stream number never breaks ties.
  return a.output < b.output;
}

void StreamHeap::sift_up(std::size_t pos) {
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (!less(heap_[pos], heap_[parent])) break;  // stop at an equal or smaller parent
    std::swap(heap_[pos], heap_[parent]);
    pos = parent;
  }
}

void StreamHeap::refill(HeapEntry entry) {
  if (entry.stream >= streams_.size()) return;
  OrderedStream& stream = *streams_[entry.stream];
  auto item = stream.next();
  if (!item) {
    // The entry is dropped whether the stream ended or failed, so the heap loses that stream for
    // good.
    if (stream.error() && !error_) error_ = stream.error();
    return;
  }
  // The item's key is a view that the stream's next call invalidates, so it is copied into the
  // entry's reused buffer.
  entry.key.assign(item->key.begin(), item->key.end());
  entry.output = item->output;
  heap_.push_back(std::move(entry));
  sift_up(heap_.size() - 1);
}

std::optional<HeapEntry> StreamHeap::pop() {
  if (heap_.empty()) return std::nullopt;
  HeapEntry last = std::move(heap_.back());
  heap_.pop_back();
  if (heap_.empty()) return last;
  HeapEntry top = std::move(heap_[0]);
  heap_[0] = std::move(last);
  // Sink the moved entry all the way down along the smaller children, then
  // let it rise to its place.
  std::size_t pos = 0;
  const std::size_t n = heap_.size();
  while (true) {
    const std::size_t first = 2 * pos + 1;
    if (first >= n) break;
    std::size_t child = first;
    // On equal children the right one is taken; either keeps the heap order.
    if (first + 1 < n && !less(heap_[first], heap_[first + 1])) child = first + 1;
    std::swap(heap_[pos], heap_[child]);
    pos = child;
  }
  sift_up(pos);
  return top;
}

StreamUnion::StreamUnion(std::vector<std::unique_ptr<OrderedStream>> streams)
    : heap_(std::move(streams)) {
  for (std::size_t i = 0; i < heap_.stream_count(); ++i) {
    HeapEntry entry;
    // Reserved once here; later refills reuse this capacity.
    entry.key.reserve(64);
    entry.stream = i;
    heap_.refill(std::move(entry));
  }
}

bool StreamUnion::advance() {
  if (current_) {
    // Refilling is deferred until now because key() views current_->key, which a refill would
    // overwrite.
    heap_.refill(std::move(*current_));
    current_.reset();
  }
  outputs_.clear();
  if (heap_.error()) return false;
  auto smallest = heap_.pop();
  if (!smallest) return false;
  current_ = std::move(smallest);
  outputs_.push_back({current_->stream, current_->output});
  // Example: stream 0 holds {a:1}, stream 1 holds {a:5, b:2}; the first step gives key a with
  // outputs [(0,1),(1,5)], and stream 1 is refilled with b.
  while (!heap_.empty() && heap_.peek().key == current_->key) {
    HeapEntry same = *heap_.pop();
    outputs_.push_back({same.stream, same.output});
    heap_.refill(std::move(same));
  }
  if (heap_.error()) {
    current_.reset();
    outputs_.clear();
    return false;
  }
  return true;
}

}  // namespace sarnix::fst
