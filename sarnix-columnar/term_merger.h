#pragma once
// The k-way merge of the sorted term dictionaries of several segments: walks
// the union of their terms in order, each distinct term once, with the
// segments that hold it and its ordinal in each. Merging a dictionary column
// builds its new dictionary from this walk.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-sstable/streamer.h"

namespace sarnix::columnar {

// A k-way merge of the sorted term streams of several segments. Streamer i
// belongs to segment i; equal terms are gathered into one step.
class TermMerger {
 public:
  // Takes one streamer per segment (an empty one for a segment without the
  // column); none is positioned yet.
  explicit TermMerger(std::vector<sstable::SSTableStreamer> streamers);

  // Moves to the next distinct term: true, false once every streamer is
  // exhausted, or the first error of a streamer (which fails the merge). A
  // segment whose terms do not strictly increase is InvalidData: the merged
  // terms would not either.
  common::IoResult<bool> advance();
  // The current term's bytes (after advance gave true).
  std::span<const std::uint8_t> key() const;
  // (segment ordinal, term ordinal in that segment) of every streamer on the
  // current term, in ascending segment order.
  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& current_segments() const { return current_segments_; }

 private:
  // Heap order: the greater (term, segment) pair sinks.
  bool greater(std::uint32_t a, std::uint32_t b) const;

  std::vector<sstable::SSTableStreamer> streamers_;
  std::vector<std::uint32_t> heap_;
  std::vector<std::uint32_t> current_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> current_segments_;
  std::vector<std::uint8_t> previous_key_;  // the term before the current one
  bool has_previous_ = false;
};

}  // namespace sarnix::columnar
