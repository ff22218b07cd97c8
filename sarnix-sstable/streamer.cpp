/*
 * Steps a delta reader through whole table blocks, counting each key's ordinal and yielding only
 * keys inside the lower and upper bounds. The lower bound is checked until one key passes it and
 * then dropped. The upper bound ends the stream at the first key beyond it. A read error is stored
 * so every later call returns it again.
 */
#include "sarnix-sstable/streamer.h"

#include <algorithm>
#include <compare>

namespace sarnix::sstable {

namespace {

std::strong_ordering compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

SSTableStreamer::SSTableStreamer(common::OwnedBytes blocks, ValueKind kind, std::optional<TermOrdinal> ordinal,
                                 KeyBound lower, KeyBound upper)
    : reader_(std::move(blocks), kind), ordinal_(ordinal), lower_(std::move(lower)), upper_(std::move(upper)) {}

SSTableStreamer SSTableStreamer::empty(ValueKind kind) {
  SSTableStreamer stream(common::OwnedBytes::empty(), kind, std::nullopt, KeyBound::unbounded(),
                         KeyBound::unbounded());
  stream.done_ = true;
  return stream;
}

common::IoResult<bool> SSTableStreamer::advance() {
  if (error_) return std::unexpected(*error_);
  if (done_) return false;
  while (true) {
    auto moved = reader_.advance();
    if (!moved) {
      error_ = moved.error();
      return std::unexpected(*error_);
    }
    if (!*moved) {
      done_ = true;
      return false;
    }
    // With no starting ordinal the first key gets 0; a starting ordinal of 41 makes the first key
    // 42.
    ordinal_ = ordinal_ ? *ordinal_ + 1 : 0;
    if (!lower_.is_unbounded()) {
      const auto cmp = compare(lower_.key(), reader_.key());
      // An included bound skips only keys below it; an excluded bound also skips a key equal to
      // it.
      const bool skip = lower_.kind() == KeyBound::Kind::Included ? cmp > 0 : cmp >= 0;
      if (skip) continue;
      // Keys only increase, so once one key passes the bound every later key does too.
      lower_ = KeyBound::unbounded();
    }
    break;
  }
  if (!upper_.is_unbounded()) {
    const auto cmp = compare(reader_.key(), upper_.key());
    const bool past = upper_.kind() == KeyBound::Kind::Included ? cmp > 0 : cmp >= 0;
    if (past) {
      done_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace sarnix::sstable
