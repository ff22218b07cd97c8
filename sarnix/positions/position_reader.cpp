#include "sarnix/positions/position_reader.h"

#include <algorithm>
#include <string>

#include "sarnix-common/vint.h"

namespace sarnix {

namespace {

using block_codec::kBlockLen;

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
}

template <bool kRunningSum>
Result<void> PositionReader::read_blocks(uint64_t first, uint32_t offset, std::span<uint32_t> out) {
  if (first > total_ || out.size() > total_ - first) {
    return std::unexpected(corrupt("asked for deltas " + std::to_string(first) + " to " +
                                   std::to_string(first + out.size()) + " of " + std::to_string(total_)));
  }
  uint64_t block = first / kBlockLen;
  if (block < anchor_block_) {
    anchor_block_ = 0;
    anchor_byte_ = 0;
    decoded_block_ = UINT64_MAX;
  }
  size_t done = 0;
  size_t in_block = first % kBlockLen;
  uint32_t position = offset;
  while (done < out.size()) {
    if (decoded_block_ != block) decode_block(block);
    const size_t take = std::min(out.size() - done, kBlockLen - in_block);
    // Usually a handful of values: a plain loop beats a block copy call.
    for (size_t i = 0; i < take; ++i) {
      if constexpr (kRunningSum) {
        position += buffer_[in_block + i];
        out[done + i] = position;
      } else {
        out[done + i] = buffer_[in_block + i];
      }
    }
    done += take;
    in_block = 0;
    ++block;
  }
  return {};
}

Result<void> PositionReader::read(uint64_t first, std::span<uint32_t> out) { return read_blocks<false>(first, 0, out); }

Result<void> PositionReader::read_positions_other_block(uint64_t first, uint32_t offset, std::span<uint32_t> out) {
  return read_blocks<true>(first, offset, out);
}

void DocPositionCursor::start(PositionReader& reader, uint64_t first, uint32_t count, uint32_t offset) {
  reader_ = &reader;
  next_ = first;
  end_ = first + count;
  last_ = offset;
  at_ = len_ = 0;
}

Result<void> DocPositionCursor::refill() {
  // Within one block, the reader's inline path once the block is decoded.
  const uint64_t to_block_end = kBlockLen - next_ % kBlockLen;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - next_, to_block_end));
  if (auto read = reader_->read_positions(next_, last_, std::span<uint32_t>(buffer_.data(), take)); !read) {
    next_ = end_;
    at_ = len_ = 0;
    return read;
  }
  next_ += take;
  last_ = buffer_[take - 1];
  at_ = 0;
  len_ = take;
  return {};
}

Result<void> DocPositionCursor::collect(uint64_t low, uint64_t high, std::vector<uint32_t>& out) {
  if (low > high) return {};
  for (;;) {
    if (at_ == len_) {
      if (next_ == end_) return {};
      if (auto read = refill(); !read) return read;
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

}  // namespace sarnix
