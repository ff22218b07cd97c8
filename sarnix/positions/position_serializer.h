#pragma once
// Positions of one field in ".pos", terms in term order, no header. Per term
// the position deltas of all its documents (per document: the first position,
// then each position minus the one before) form one sequence, written as:
//
//   VInt(number of full blocks of 128 deltas)
//   one width byte per full block
//   the full blocks, each a plain packed 128-value block (block_codec.h)
//   the remaining deltas (fewer than 128), each as VInt
//
// A term without positions is the single byte 0x80.

#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-common/io_error.h"
#include "sarnix/postings/block_codec.h"

namespace sarnix {

class PositionSerializer {
 public:
  // Writes to `sink`, which must outlive the serializer.
  explicit PositionSerializer(common::ByteSink& sink) : sink_(&sink) {}

  // Appends deltas to the open term.
  void write_positions_delta(std::span<const uint32_t> deltas);
  // Writes the open term's positions to the sink and starts the next term.
  common::IoResult<void> close_term();
  // Bytes written to the sink so far (the offset of the next term).
  uint64_t written_bytes() const { return written_; }
  // Flushes the sink.
  common::IoResult<void> close() { return sink_->flush(); }

 private:
  void flush_block();

  common::ByteSink* sink_;
  uint32_t buffer_[block_codec::kBlockLen] = {};
  size_t buffered_ = 0;
  std::vector<uint8_t> widths_;
  std::vector<uint8_t> blocks_;
  uint64_t written_ = 0;
};

}  // namespace sarnix
