#include "sarnix/positions/position_reader.h"

#include <algorithm>
#include <string>

#include "sarnix-common/scratch_list.h"
#include "sarnix-common/sorted_search.h"
#include "sarnix-common/vint.h"

namespace sarnix {

namespace {

using block_codec::kBlockLen;

// The widest packed block whose kBlockLen deltas cannot sum past 2^32 - 1.
constexpr uint8_t kNarrowWidth = 25;
static_assert(kBlockLen * ((uint64_t{1} << kNarrowWidth) - 1) <= UINT32_MAX);

EngineError corrupt(const std::string& what) {
  return EngineError::data_corruption_comment("positions: " + what);
}

}  // namespace

Result<PositionReader> PositionReader::open(const common::FileSlice& positions) {
  auto bytes = positions.read_bytes();
  if (!bytes) return std::unexpected(EngineError(bytes.error()));
  return open(std::move(*bytes));
}

Result<PositionReader> PositionReader::open(common::OwnedBytes positions) {
  PositionReader reader;
  std::span<const uint8_t> rest = positions.as_span();
  auto num_blocks = common::VInt::deserialize(rest);
  if (!num_blocks) return std::unexpected(EngineError(num_blocks.error()));
  if (*num_blocks > rest.size()) return std::unexpected(corrupt("block widths beyond the term's positions"));
  reader.widths_ = rest.data();
  reader.num_blocks_ = *num_blocks;
  rest = rest.subspan(*num_blocks);
  uint64_t packed = 0;
  for (uint64_t i = 0; i < *num_blocks; ++i) {
    if (reader.widths_[i] > 32) return std::unexpected(corrupt("block width above 32 bits"));
    packed += block_codec::packed_len(reader.widths_[i]);
  }
  if (packed > rest.size()) return std::unexpected(corrupt("blocks beyond the term's positions"));
  reader.data_ = rest.data();
  reader.data_len_ = rest.size();
  std::span<const uint8_t> tail = rest.subspan(packed);
  while (!tail.empty()) {
    uint32_t value;
    if (!common::VInt::read_u32(tail, value)) return std::unexpected(corrupt("position tail cut short"));
    if (++reader.tail_len_ >= kBlockLen) return std::unexpected(corrupt("position tail of 128 or more values"));
  }
  reader.total_ = reader.num_blocks_ * kBlockLen + reader.tail_len_;
  reader.bytes_ = std::move(positions);
  return reader;
}

void PositionReader::decode_block(uint64_t block) {
  // Move the anchor forward to `block`, stepping over whole blocks by width.
  for (; anchor_block_ < block; ++anchor_block_) anchor_byte_ += block_codec::packed_len(widths_[anchor_block_]);
  if (block < num_blocks_) {
    block_codec::unpack(data_ + anchor_byte_, widths_[block], buffer_.get());
  } else {
    std::span<const uint8_t> tail(data_ + anchor_byte_, data_len_ - anchor_byte_);
    for (uint64_t i = 0; i < tail_len_; ++i) common::VInt::read_u32(tail, buffer_[i]);
  }
  decoded_block_ = block;
  decoded_first_ = block * kBlockLen;
  decoded_len_ = std::min<uint64_t>(kBlockLen, total_ - std::min(total_, decoded_first_));
}

template <bool kRunningSum>
Result<size_t> PositionReader::read_blocks(uint64_t first, uint32_t offset, std::span<uint32_t> out,
                                           bool continued) {
  if (first > total_ || out.size() > total_ - first) {
    return std::unexpected(corrupt("asked for deltas " + std::to_string(first) + " to " +
                                   std::to_string(first + out.size()) + " of " + std::to_string(total_)));
  }
  uint64_t block = first / kBlockLen;
  if (block < anchor_block_) {
    anchor_block_ = 0;
    anchor_byte_ = 0;
    decoded_block_ = UINT64_MAX;
    decoded_len_ = 0;
  }
  size_t done = 0;     // deltas read
  size_t written = 0;  // values written
  size_t in_block = first % kBlockLen;
  // In 64 bits, so that a damaged delta shows as a sum past 2^32 - 1 rather
  // than as positions that wrap and go down.
  uint64_t position = offset;
  while (done < out.size()) {
    if (decoded_block_ != block) decode_block(block);
    const size_t take = std::min(out.size() - done, kBlockLen - in_block);
    const uint32_t* deltas = buffer_.get() + in_block;
    if constexpr (kRunningSum) {
      const bool keep_first = done == 0 && !continued;
      written += collapse_ ? add_running_sum<true>(deltas, take, keep_first, position, out.data() + written)
                           : add_running_sum<false>(deltas, take, keep_first, position, out.data() + written);
    } else {
      // Usually a handful of values: a plain loop beats a block copy call.
      for (size_t i = 0; i < take; ++i) out[done + i] = deltas[i];
      written += take;
    }
    done += take;
    in_block = 0;
    ++block;
  }
  if (kRunningSum && position > limit_for(offset)) {
    return std::unexpected(positions_past_last(first, out.size(), limit_for(offset)));
  }
  return written;
}

EngineError PositionReader::positions_past_last(uint64_t first, size_t count, uint64_t limit) {
  return corrupt("a document's positions pass " + std::to_string(limit) + " at deltas " + std::to_string(first) +
                 " to " + std::to_string(first + count));
}

Result<uint64_t> PositionReader::sum_deltas(uint64_t first, size_t count) {
  if (first > total_ || count > total_ - first || first % kBlockLen + count > kBlockLen) {
    return std::unexpected(corrupt("asked for deltas " + std::to_string(first) + " to " +
                                   std::to_string(first + count) + " of " + std::to_string(total_)));
  }
  const uint64_t block = first / kBlockLen;
  if (block < anchor_block_) {
    anchor_block_ = 0;
    anchor_byte_ = 0;
    decoded_block_ = UINT64_MAX;
    decoded_len_ = 0;
  }
  if (decoded_block_ != block) decode_block(block);
  // No sum waits on the one before: the loop runs several lanes at once.
  const uint32_t* deltas = buffer_.get() + first % kBlockLen;
  if (block < num_blocks_ && widths_[block] <= kNarrowWidth) {
    // Every delta is below 2^kNarrowWidth, so a block's sum stays below
    // 2^32: 32-bit lanes, twice as many as 64-bit ones, hold it exactly.
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += deltas[i];
    return uint64_t{sum};
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += deltas[i];
  return sum;
}

size_t PositionReader::drop_repeats(const uint32_t* deltas, uint32_t* out, size_t count, size_t from) {
  size_t kept = std::min(from, count);
  for (size_t i = kept; i < count; ++i) {
    out[kept] = out[i];
    kept += deltas[i] != 0 ? 1 : 0;
  }
  return kept;
}

Result<void> PositionReader::read(uint64_t first, std::span<uint32_t> out) {
  auto read = read_blocks<false>(first, 0, out, false);
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

Result<size_t> PositionReader::read_positions_other_block(uint64_t first, uint32_t offset, std::span<uint32_t> out,
                                                          bool continued) {
  return read_blocks<true>(first, offset, out, continued);
}

void DocPositionCursor::start(PositionReader& reader, uint64_t first, uint32_t count, uint32_t offset) {
  reader_ = &reader;
  begin_ = first;
  next_ = first;
  end_ = first + count;
  last_ = offset;
  limit_ = reader.limit_for(offset);
  at_ = len_ = 0;
  decoded_ = summed_ = 0;
}

Result<void> DocPositionCursor::refill(uint64_t low) {
  // Within one block, the reader's inline path once the block is decoded.
  uint64_t to_block_end = kBlockLen - next_ % kBlockLen;
  size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - next_, to_block_end));
  // Positions that all stay below what is asked for move the cursor by
  // their sum alone, which costs a fraction of the running sum.
  while (low > last_ && next_ + take < end_) {
    auto sum = reader_->sum_deltas(next_, take);
    if (!sum) {
      next_ = end_;
      at_ = len_ = 0;
      return std::unexpected(std::move(sum.error()));
    }
    summed_ += take;
    const uint64_t block_last = uint64_t{last_} + *sum;
    if (block_last > limit_) {
      const uint64_t first = next_;
      next_ = end_;
      at_ = len_ = 0;
      return std::unexpected(PositionReader::positions_past_last(first, take, limit_));
    }
    if (block_last >= low) break;
    next_ += take;
    last_ = static_cast<uint32_t>(block_last);
    to_block_end = kBlockLen - next_ % kBlockLen;
    take = static_cast<size_t>(std::min<uint64_t>(end_ - next_, to_block_end));
  }
  // The reader keeps the sums from wrapping; the cursor's own limit (its
  // offset's) may be lower. Past the document's first delta the positions
  // are read on from the last one (which a repeat collapses into).
  auto read = reader_->read_positions(next_, last_, std::span<uint32_t>(buffer_.data(), take), next_ != begin_);
  if (!read) {
    next_ = end_;
    at_ = len_ = 0;
    return std::unexpected(std::move(read.error()));
  }
  // Every value not written repeats the one before it: the last one
  // written, or last_ itself when none was.
  const size_t written = *read;
  if (written != 0 && buffer_[written - 1] > limit_) {
    const uint64_t first = next_;
    next_ = end_;
    at_ = len_ = 0;
    return std::unexpected(PositionReader::positions_past_last(first, take, limit_));
  }
  decoded_ += take;
  next_ += take;
  if (written != 0) last_ = buffer_[written - 1];
  at_ = 0;
  len_ = written;
  return {};
}

Result<void> DocPositionCursor::collect(uint64_t low, uint64_t high, std::vector<uint32_t>& out) {
  if (low > high) return {};
  for (;;) {
    if (at_ == len_) {
      if (next_ == end_) return {};
      if (auto read = refill(low); !read) return read;
      if (len_ == 0) continue;  // every position read repeated the last
    }
    const uint32_t* values = buffer_.data();
    if (values[len_ - 1] < low) {
      at_ = len_;
      continue;
    }
    at_ = static_cast<size_t>(std::lower_bound(values + at_, values + len_, low) - values);
    while (at_ < len_ && values[at_] <= high) out.push_back(values[at_++]);
    if (at_ < len_) return {};
  }
}

Result<void> DocPositionCursor::collect_each(std::span<const PositionStretch> stretches, std::vector<uint32_t>& out) {
  // A block that many stretches meet is merged with them without branches
  // on the data; one that few meet is searched for each.
  constexpr size_t kMany = 8;
  size_t s = 0;
  const size_t count = stretches.size();
  while (s < count) {
    if (at_ == len_) {
      if (next_ == end_) return {};
      if (auto read = refill(stretches[s].low); !read) return read;
      if (len_ == 0) continue;  // every position read repeated the last
    }
    const uint32_t* values = buffer_.data();
    const uint32_t block_last = values[len_ - 1];
    if (s + kMany < count && stretches[s + kMany].low <= block_last) {
      const size_t before = out.size();
      common::resize_scratch(out, before + (len_ - at_));
      uint32_t* kept = out.data() + before;
      size_t i = at_, n = 0;
      while (i < len_ && s < count) {
        const uint32_t v = values[i];
        const PositionStretch stretch = stretches[s];
        const bool in_stretch = v >= stretch.low && v <= stretch.high;
        const bool next_value = v <= stretch.high;
        kept[n] = v;
        n += in_stretch ? 1 : 0;
        i += next_value ? 1 : 0;
        s += next_value ? 0 : 1;
      }
      out.resize(before + n);
      at_ = i;
      continue;
    }
    const PositionStretch stretch = stretches[s];
    if (stretch.high < values[at_]) {
      ++s;
      continue;
    }
    if (block_last < stretch.low) {
      at_ = len_;
      continue;
    }
    // The stretch's first value, a few steps from the last one read. It is
    // in this block (the block's last value is not below it).
    at_ = static_cast<size_t>(
        common::gallop_not_below(values + at_, len_ - at_, static_cast<uint32_t>(stretch.low)) - values);
    while (at_ < len_ && values[at_] <= stretch.high) out.push_back(values[at_++]);
    if (at_ < len_) ++s;
  }
  return {};
}

Result<size_t> DocPositionCursor::keep_positions(std::span<uint32_t> targets) {
  // As collect_each: a block that many targets meet is merged with them
  // without branches on the data, one that few meet is searched for each.
  constexpr size_t kMany = 8;
  uint32_t* kept_targets = targets.data();
  const size_t count = targets.size();
  size_t t = 0, kept = 0;
  while (t < count) {
    if (at_ == len_) {
      if (next_ == end_) break;
      if (auto read = refill(kept_targets[t]); !read) return std::unexpected(std::move(read.error()));
      if (len_ == 0) continue;  // every position read repeated the last
    }
    const uint32_t* values = buffer_.data();
    const uint32_t block_last = values[len_ - 1];
    if (t + kMany < count && kept_targets[t + kMany] <= block_last) {
      size_t i = at_;
      while (i < len_ && t < count) {
        const uint32_t v = values[i];
        const uint32_t x = kept_targets[t];
        // kept <= t: the value written is never one still to be read.
        kept_targets[kept] = x;
        kept += v == x ? 1 : 0;
        i += v <= x ? 1 : 0;
        t += x <= v ? 1 : 0;
      }
      at_ = i;
      continue;
    }
    const uint32_t x = kept_targets[t];
    if (x < values[at_]) {
      ++t;
      continue;
    }
    if (block_last < x) {
      at_ = len_;
      continue;
    }
    at_ = static_cast<size_t>(common::gallop_not_below(values + at_, len_ - at_, x) - values);
    kept_targets[kept] = x;
    kept += values[at_] == x ? 1 : 0;
    ++t;
  }
  return kept;
}

}  // namespace sarnix
