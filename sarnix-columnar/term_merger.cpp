/*
 * Merges per-segment term streams through a heap of segment indexes, smallest (term, segment) on
 * top. Each advance moves on only the streamers in current_, which sat on the previous term, and
 * pushes back those not exhausted. It then pops the top, plus every further top with an equal
 * term, into current_. The constructor seeds current_ with every segment, so the first advance
 * positions all streamers. previous_key_ keeps a copy of the last term, so a segment whose term
 * does not exceed it is caught.
 */
#include "sarnix-columnar/term_merger.h"

#include <algorithm>
#include <string>

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

TermMerger::TermMerger(std::vector<sstable::SSTableStreamer> streamers) : streamers_(std::move(streamers)) {
  for (std::uint32_t s = 0; s < streamers_.size(); ++s) current_.push_back(s);
  heap_.reserve(streamers_.size());
}

// The std heap functions keep the greatest element under the comparator at the front, so ordering
// by "greater" brings the smallest term up. Equal terms tie-break on segment index: with segments
// 0 and 2 both on one term, 0 pops first, which keeps current_segments ascending.
bool TermMerger::greater(std::uint32_t a, std::uint32_t b) const {
  const auto ka = streamers_[a].key();
  const auto kb = streamers_[b].key();
  const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
  if (order != 0) return order > 0;
  return a > b;
}

IoResult<bool> TermMerger::advance() {
  auto heap_order = [this](std::uint32_t a, std::uint32_t b) { return greater(a, b); };
  // The streamers of the first call are not positioned yet.
  if (!current_segments_.empty()) {
    // The streamers advanced below replace the bytes key() returns, so the term is copied before
    // they move.
    const auto key = this->key();
    previous_key_.assign(key.begin(), key.end());
    has_previous_ = true;
  }
  // Segments not in current_ still wait in the heap on larger terms and must not move.
  for (std::uint32_t s : current_) {
    auto more = streamers_[s].advance();
    if (!more) return std::unexpected(more.error());
    if (*more) {
      heap_.push_back(s);
      std::push_heap(heap_.begin(), heap_.end(), heap_order);
    }
  }
  current_.clear();
  current_segments_.clear();
  // current_ is now empty, so key() must not be called after a false.
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), heap_order);
  current_.push_back(heap_.back());
  heap_.pop_back();
  const auto first_key = streamers_[current_.front()].key();
  // Every segment's terms ascend strictly exactly when the merged ones do: a
  // term at or below its segment's previous one surfaces here at once.
  if (has_previous_ && !std::ranges::lexicographical_compare(previous_key_, first_key)) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData,
        "Dictionary of segment " + std::to_string(current_.front()) + " holds its terms out of order"));
  }
  // Every heap top equal to the first term belongs to this step; tie order makes them leave in
  // ascending segment order.
  while (!heap_.empty() && std::ranges::equal(streamers_[heap_.front()].key(), first_key)) {
    std::pop_heap(heap_.begin(), heap_.end(), heap_order);
    current_.push_back(heap_.back());
    heap_.pop_back();
  }
  for (std::uint32_t s : current_) current_segments_.emplace_back(s, streamers_[s].ordinal());
  return true;
}

std::span<const std::uint8_t> TermMerger::key() const { return streamers_[current_.front()].key(); }

}  // namespace sarnix::columnar
