#pragma once
// Merging several ordered streams into one: a binary min-heap of the streams'
// current items, and the union that groups equal keys of different streams.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sarnix-fst/stream.h"

namespace sarnix::fst {

struct HeapEntry {
  std::vector<std::uint8_t> key;  // reused from one refill to the next
  std::size_t stream = 0;         // position of the member stream
  std::uint64_t output = 0;
};

// Orders entries by (key, output); the stream number plays no part.
class StreamHeap {
 public:
  // A heap over the member streams, numbered by position; no entry yet.
  explicit StreamHeap(std::vector<std::unique_ptr<OrderedStream>> streams);

  // Number of member streams; whether no entry is in the heap.
  std::size_t stream_count() const { return streams_.size(); }
  bool empty() const { return heap_.empty(); }
  // The smallest entry; the heap must not be empty.
  const HeapEntry& peek() const { return heap_.front(); }

  // Loads the next item of the entry's stream into it and inserts it; drops
  // the entry when the stream is over. A stream that failed records error().
  void refill(HeapEntry entry);
  // Removes and gives the smallest entry, or nothing when empty.
  std::optional<HeapEntry> pop();

  // The first error a member stream ended with, if any.
  const std::optional<common::IoError>& error() const { return error_; }

 private:
  static bool less(const HeapEntry& a, const HeapEntry& b);
  void sift_up(std::size_t pos);

  std::vector<std::unique_ptr<OrderedStream>> streams_;
  std::vector<HeapEntry> heap_;
  std::optional<common::IoError> error_;
};

// Output of one member stream for the union's current key.
struct StreamOutput {
  std::size_t stream = 0;
  std::uint64_t output = 0;
  bool operator==(const StreamOutput&) const = default;
};

// The union of ordered streams: each step gives one key with the outputs of
// every stream that holds it.
class StreamUnion {
 public:
  // Takes the first item of every member, in order of their numbers.
  explicit StreamUnion(std::vector<std::unique_ptr<OrderedStream>> streams);

  // Moves to the next key; false when every stream is over or one failed.
  bool advance();
  // Current key (valid until the next advance).
  std::span<const std::uint8_t> key() const { return current_ ? current_->key : std::span<const std::uint8_t>(); }
  // (stream, output) pairs of the current key: the first popped first.
  const std::vector<StreamOutput>& outputs() const { return outputs_; }
  // The error of a member stream that ended the union early, if any.
  const std::optional<common::IoError>& error() const { return heap_.error(); }

 private:
  StreamHeap heap_;
  std::optional<HeapEntry> current_;
  std::vector<StreamOutput> outputs_;
};

}  // namespace sarnix::fst
