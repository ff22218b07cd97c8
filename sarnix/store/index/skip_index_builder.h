#pragma once
// Builds the layered skip index of a document store.
//
//   VInt L (number of layers, 0 without blocks)
//   L x VInt: cumulative end of each layer's bytes, counted from the first
//             byte after these VInts, top layer first
//   L byte runs: the layers' bytes, top layer first, layer 0 last
//
// A layer is a run of checkpoint blocks (see block.h). Layer 0 holds one
// checkpoint per stored block; layer k+1 holds one checkpoint per block of
// layer k, whose byte range is that block's position in layer k's bytes. A
// layer writes a block at its 8th pending checkpoint; closing flushes every
// layer bottom-up, carrying each flushed block's checkpoint one layer up, so
// the top layer is a single block.

#include <cstdint>
#include <optional>
#include <vector>

#include "sarnix/store/index/block.h"

namespace sarnix {

class SkipIndexLayer {
 public:
  // Appends a checkpoint; it must follow the last pending one (broken
  // invariant "assertion failed: checkpoint.follows(prev_checkpoint)").
  void push(const Checkpoint& checkpoint);
  // Number of pending checkpoints.
  size_t num_pending() const { return pending_.size(); }
  // Writes the pending checkpoints as one block and returns the checkpoint
  // covering them (byte range: the block's position in this layer); nothing
  // when none is pending.
  std::optional<Checkpoint> flush_block();
  // The blocks written so far.
  const std::vector<uint8_t>& bytes() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<Checkpoint> pending_;
};

class SkipIndexBuilder {
 public:
  // Registers the checkpoint of the next stored block (it must follow the
  // previous one).
  void insert(const Checkpoint& checkpoint);
  // Flushes every layer and appends the finished skip index to `out`.
  void write(std::vector<uint8_t>& out);

 private:
  std::vector<SkipIndexLayer> layers_;  // layer 0 first
};

}  // namespace sarnix
