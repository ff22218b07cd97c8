/*
 * Gathers a term's position deltas in a 128-value buffer, bit-packing each full buffer into
 * blocks_ and its width into widths_. close_term appends the leftover deltas as VInts and writes
 * the block count, widths and blocks in one vectored write.
 */
#include "sarnix/positions/position_serializer.h"

#include <algorithm>

#include "sarnix-common/vint.h"

namespace sarnix {

void PositionSerializer::write_positions_delta(std::span<const uint32_t> deltas) {
  while (!deltas.empty()) {
    // Fills the buffer only up to 128, so a 300-delta span into an empty buffer packs two blocks
    // and leaves 44 buffered.
    const size_t take = std::min(deltas.size(), block_codec::kBlockLen - buffered_);
    std::copy_n(deltas.begin(), take, buffer_ + buffered_);
    buffered_ += take;
    deltas = deltas.subspan(take);
    if (buffered_ == block_codec::kBlockLen) flush_block();
  }
}

void PositionSerializer::flush_block() {
  const uint8_t num_bits = block_codec::num_bits(buffer_);
  const size_t start = blocks_.size();
  blocks_.resize(start + block_codec::packed_len(num_bits));
  block_codec::pack(buffer_, num_bits, blocks_.data() + start);
  widths_.push_back(num_bits);
  buffered_ = 0;
}

common::IoResult<void> PositionSerializer::close_term() {
  for (size_t i = 0; i < buffered_; ++i) common::VInt::serialize_into_vec(buffer_[i], blocks_);
  buffered_ = 0;
  std::vector<uint8_t> header;
  common::VInt::serialize_into_vec(widths_.size(), header);
  const common::ByteSpan pieces[] = {header, widths_, blocks_};
  auto written = sink_->write_all_vectored(pieces);
  if (written) written_ += header.size() + widths_.size() + blocks_.size();
  widths_.clear();
  blocks_.clear();
  return written;
}

}  // namespace sarnix
