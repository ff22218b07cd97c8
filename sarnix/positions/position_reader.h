#pragma once
// Reads a term's position deltas (layout in position_serializer.h) by their
// number in the term's sequence. It remembers its place, so reading forward
// through documents never decodes an earlier block again; asking for an
// earlier position restarts it from the term's first block.
//
// A document's positions never go down as read: its running sum is taken in
// 64 bits, and one that passes 2^32 - 1 (a damaged delta, which would make
// the 32-bit list wrap and go down) is DataCorruption where it is read, so
// that every caller may index memory by the extent of a sorted list. Equal
// positions (a delta of 0) are valid. A caller that adds a shift of its own
// to positions read without it (a phrase's places) declares the largest
// with allow_shift(), and the ceiling comes down by as much, so that the
// positions it shifts cannot wrap either.
//
// A phrase takes a word at one position for one occurrence there, however
// many tokens put it there (a pre-tokenized value may repeat a position).
// Its readers call collapse_repeats(): from then on every read of running
// sums (whole, at hand, by a cursor) writes a document's repeated position
// once, so that every walk over the lists sees them without repeats. The
// deltas and the term frequency stay as written. A read looks for a delta
// of 0 with one compare a delta and no branch on them, and compacts only a
// list that has one: lists without repeats (all an analyzer makes) pay for
// the compares alone.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/core/error.h"
#include "sarnix/postings/block_codec.h"

namespace sarnix {

class PositionReader {
 public:
  // An empty reader (no positions).
  PositionReader() = default;
  // Opens the positions of one term: `positions` is the term's range of the
  // field's ".pos" section. A count VInt cut short is IoError ("Reach end of
  // buffer while reading VInt"); width bytes beyond the range, widths above
  // 32, blocks beyond the range, or a tail that is not fewer than 128 whole
  // VInts are DataCorruption.
  static Result<PositionReader> open(const common::FileSlice& positions);
  // As open, over bytes already read.
  static Result<PositionReader> open(common::OwnedBytes positions);

  // Number of deltas the term holds.
  uint64_t num_deltas() const { return total_; }
  // From now on a position that, plus `max_shift`, would pass 2^32 - 1 is
  // DataCorruption, whatever offset it is read with (an offset up to
  // max_shift counts as part of it): for callers that add up to max_shift to
  // the positions they read.
  void allow_shift(uint32_t max_shift) { max_shift_ = max_shift; }
  // The greatest value a read with `offset` may give: 2^32 - 1, less the
  // shift allowed beyond the offset.
  uint64_t limit_for(uint32_t offset) const {
    return uint64_t{UINT32_MAX} - max_shift_ + std::min(offset, max_shift_);
  }
  // From now on the reads of running sums write a document's position that
  // repeats the one before it (a delta of 0 after its first) only once.
  void collapse_repeats() { collapse_ = true; }
  // Writes deltas number `first` .. first+out.size()-1 to `out`. A range
  // beyond the term's deltas is DataCorruption (out is then left unspecified).
  Result<void> read(uint64_t first, std::span<uint32_t> out);
  // Writes the running sums of deltas number `first` .. first+out.size()-1,
  // starting from `offset`, to the front of `out` and returns how many: a
  // document's positions plus offset when `first` is its first delta, or,
  // with `continued`, its positions after the one at `offset` (read on
  // from there). All of them, or with collapse_repeats() each sum that
  // differs from the one before it (`offset` counts as the one before the
  // first when `continued`). A range beyond the term's deltas, or a sum
  // past limit_for(offset), is DataCorruption. Inline while the range lies
  // in the block decoded last, the usual case when reading forward through
  // documents.
  Result<size_t> read_positions(uint64_t first, uint32_t offset, std::span<uint32_t> out, bool continued = false) {
    const uint64_t in_block = first - decoded_first_;
    if (in_block < block_codec::kBlockLen && in_block + out.size() <= decoded_len_) {
      const uint64_t limit = limit_for(offset);
      uint64_t position = offset;
      const size_t written =
          collapse_ ? add_running_sum<true>(buffer_.get() + in_block, out.size(), !continued, position, out.data())
                    : add_running_sum<false>(buffer_.get() + in_block, out.size(), !continued, position, out.data());
      if (position <= limit) [[likely]] return written;
      return std::unexpected(positions_past_last(first, out.size(), limit));
    }
    return read_positions_other_block(first, offset, out, continued);
  }
  // The sum of deltas number `first` .. first+count-1, all in one block, in
  // 64 bits: how far a document's positions move over them, without writing
  // them out. A range beyond the term's deltas is DataCorruption.
  Result<uint64_t> sum_deltas(uint64_t first, size_t count);
  // read_positions of a document's `count` deltas (`first` its first) into
  // the front of `out`, their number returned, when they all lie in the
  // block decoded last and their sums stay within limit_for(offset); -1
  // otherwise, without moving the reader (read_positions then reads them,
  // or reports the damage). `room` (at least count) is how many values out
  // can hold: with room for kFewAtOnce, up to that many are read in one
  // unrolled step, the values past those returned being overwritten with
  // sums nobody reads.
  int cached_positions(uint64_t first, uint32_t offset, uint32_t* out, uint32_t count, uint32_t room) const {
    const uint64_t in_block = first - decoded_first_;
    if (in_block >= block_codec::kBlockLen || in_block + count > decoded_len_) return -1;
    if (count == 1) {
      // The usual case, without a loop.
      const uint64_t position = uint64_t{buffer_[in_block]} + offset;
      out[0] = static_cast<uint32_t>(position);
      return position <= limit_for(offset) ? 1 : -1;
    }
    // 2 .. kFewAtOnce (a frequency of 0, which only damage gives, wraps
    // past and reads nothing below).
    if (count - 1u < kFewAtOnce && room >= kFewAtOnce) {
      return collapse_ ? few_at_once<true>(buffer_.get() + in_block, offset, out, count)
                       : few_at_once<false>(buffer_.get() + in_block, offset, out, count);
    }
    uint64_t position = offset;
    const size_t written = collapse_ ? add_running_sum<true>(buffer_.get() + in_block, count, true, position, out)
                                     : add_running_sum<false>(buffer_.get() + in_block, count, true, position, out);
    return position <= limit_for(offset) ? static_cast<int>(written) : -1;
  }
  static constexpr uint32_t kFewAtOnce = 8;
  // Whether a delta of deltas[0 .. count) is 0 (a position that repeats
  // the one before): one compare each and no branch on them, so that lists
  // without repeats (every list an analyzer makes) pay only that.
  static bool any_zero(const uint32_t* deltas, size_t count) {
    uint32_t zero = 0;
    for (size_t i = 0; i < count; ++i) zero |= deltas[i] == 0 ? 1u : 0u;
    return zero != 0;
  }
  // any_zero(deltas + 1, count - 1) for 2 <= count <= kFewAtOnce, in two
  // vector compares over kFewAtOnce deltas (all readable), the lanes
  // outside 1 .. count-1 masked: a short document's check, without a loop
  // whose end waits on count.
  static bool any_zero_few(const uint32_t* deltas, uint32_t count) {
    using Lanes = int32_t __attribute__((vector_size(16)));
    static_assert(kFewAtOnce == 2 * sizeof(Lanes) / sizeof(int32_t));
    Lanes low, high;
    std::memcpy(&low, deltas, sizeof low);
    std::memcpy(&high, deltas + 4, sizeof high);
    const Lanes low_index = {0, 1, 2, 3}, high_index = {4, 5, 6, 7};
    const Lanes past_first = {0, -1, -1, -1};
    const int32_t n = static_cast<int32_t>(count);
    const Lanes zero = ((low == 0) & past_first & (low_index < n)) | ((high == 0) & (high_index < n));
    uint64_t halves[2];
    std::memcpy(halves, &zero, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  }
  // The DataCorruption of a document's positions, read from deltas number
  // `first` .. first+count-1, passing `limit`.
  static EngineError positions_past_last(uint64_t first, size_t count, uint64_t limit);

 private:
  // Adds `count` deltas to `position` (64 bits: the sum only grows, so its
  // last value tells whether any passes a limit), writing each sum to the
  // front of `out`; returns how many it kept. kCollapse: a sum whose delta
  // is 0 (it repeats the one before) is dropped, but for the first when
  // `keep_first` (a document's first position), as drop_repeats says.
  template <bool kCollapse>
  static size_t add_running_sum(const uint32_t* deltas, size_t count, bool keep_first, uint64_t& position,
                                uint32_t* out) {
    for (size_t i = 0; i < count; ++i) {
      position += deltas[i];
      out[i] = static_cast<uint32_t>(position);
    }
    if constexpr (kCollapse) {
      const size_t from = keep_first ? 1 : 0;
      if (any_zero(deltas + from, count - std::min(count, from))) [[unlikely]] {
        return drop_repeats(deltas, out, count, from);
      }
    }
    return count;
  }
  // Keeps at the front of out[0 .. count), the running sums of deltas[0 ..
  // count), those before `from` and those whose delta is not 0; returns
  // how many.
  static size_t drop_repeats(const uint32_t* deltas, uint32_t* out, size_t count, size_t from);
  // cached_positions of 2 .. kFewAtOnce deltas in a fixed number of steps: a
  // loop of `count` steps mispredicts its end. The buffer's padding keeps
  // the reads within it. The sums past `count` may pass the limit undamaged
  // (the next document's deltas): only the document's last one is checked.
  // kCollapse: as add_running_sum, the document's first kept.
  template <bool kCollapse>
  int few_at_once(const uint32_t* deltas, uint32_t offset, uint32_t* out, uint32_t count) const {
    uint64_t sums[kFewAtOnce];
    uint64_t position = offset;
    for (uint32_t i = 0; i < kFewAtOnce; ++i) {
      position += deltas[i];
      sums[i] = position;
      out[i] = static_cast<uint32_t>(position);
    }
    if (sums[count - 1] > limit_for(offset)) return -1;
    if constexpr (kCollapse) {
      if (any_zero_few(deltas, count)) [[unlikely]] return static_cast<int>(drop_repeats(deltas, out, count, 1));
    }
    return static_cast<int>(count);
  }
  Result<size_t> read_positions_other_block(uint64_t first, uint32_t offset, std::span<uint32_t> out, bool continued);
  // read (deltas, all kept) or read_positions (running sums from offset,
  // collapsed as read_positions says).
  template <bool kRunningSum>
  Result<size_t> read_blocks(uint64_t first, uint32_t offset, std::span<uint32_t> out, bool continued);
  void decode_block(uint64_t block);

  common::OwnedBytes bytes_;   // keeps the data alive
  const uint8_t* widths_ = nullptr;
  const uint8_t* data_ = nullptr;  // the packed blocks, then the tail
  uint64_t data_len_ = 0;
  uint64_t num_blocks_ = 0;
  uint64_t tail_len_ = 0;
  uint64_t total_ = 0;
  // The anchor: a block number and the byte offset of its data.
  uint64_t anchor_block_ = 0;
  uint64_t anchor_byte_ = 0;
  uint64_t decoded_block_ = UINT64_MAX;  // none
  // The deltas the buffer holds: decoded_len_ (none, or up to kBlockLen)
  // from number decoded_first_ on.
  uint64_t decoded_first_ = 0;
  uint64_t decoded_len_ = 0;
  uint32_t max_shift_ = 0;               // allow_shift()
  bool collapse_ = false;                // collapse_repeats()
  // The decoded block, then kFewAtOnce values of padding for cached_positions;
  // zeroed. On the heap: a reader is handed on by value several times, with
  // its postings, before its first read.
  std::unique_ptr<uint32_t[]> buffer_ = std::make_unique<uint32_t[]>(block_codec::kBlockLen + kFewAtOnce);
};

// The positions [low, high].
struct PositionStretch {
  uint64_t low, high;
};

// One document's positions of a term, read front to back a block at a
// time: a caller that needs only the positions in some stretches decodes
// nothing past the last of them, and keeps only what lies in them.
class DocPositionCursor {
 public:
  // Stands before `count` positions whose deltas start at number `first`
  // of `reader` (a range the caller checked against the term's data), each
  // read plus `offset`, none past reader.limit_for(offset), repeats
  // collapsed when the reader collapses them. The reader must outlive the
  // cursor's reads.
  void start(PositionReader& reader, uint64_t first, uint32_t count, uint32_t offset);
  // Appends to `out` the positions within [low, high], passing over those
  // below `low`; successive calls ask for ascending, disjoint stretches. A
  // damaged block, or positions past the reader's limit (read or passed over
  // by their sum), is DataCorruption.
  Result<void> collect(uint64_t low, uint64_t high, std::vector<uint32_t>& out);
  // collect() of each of `stretches` (ascending and apart, above any asked
  // for before) in one pass: however many stretches a block holds, it is
  // walked once.
  Result<void> collect_each(std::span<const PositionStretch> stretches, std::vector<uint32_t>& out);
  // Keeps at the front of `targets` (ascending, above any position asked
  // for before) those that are positions of the cursor; returns how many.
  // Reads no block past the last target.
  Result<size_t> keep_positions(std::span<uint32_t> targets);
  // Whether positions are left to read.
  bool done() const { return at_ == len_ && next_ == end_; }
  // The work of the reads since start(), in positions decoded: a delta
  // passed over by a block's sum counts an eighth of one decoded.
  uint64_t work() const { return decoded_ + summed_ / 8; }

 private:
  // Reads the next positions, at most up to the end of their block; those
  // of blocks whose positions all stay below `low` (but the last) are
  // passed over by their sum. It may leave none (len_ 0) with deltas left
  // to read, when every position it read repeated the last.
  Result<void> refill(uint64_t low);

  PositionReader* reader_ = nullptr;
  uint64_t begin_ = 0;  // the document's first delta
  uint64_t next_ = 0;   // the next delta to read
  uint64_t end_ = 0;    // past the document's last delta
  uint32_t last_ = 0;  // the last position read (the offset before any)
  uint64_t limit_ = UINT32_MAX;  // the greatest position it may read
  uint64_t decoded_ = 0, summed_ = 0;  // deltas decoded, and passed over by their sum
  std::array<uint32_t, block_codec::kBlockLen> buffer_{};
  size_t at_ = 0, len_ = 0;
};

}  // namespace sarnix
