#pragma once
// Reads the layered skip index written by SkipIndexBuilder (format in
// skip_index_builder.h). Opening checks the whole index once: the header,
// every block of every layer, layer 0 covering documents from 0 on and the
// data bytes exactly, in following, non-empty ranges, and each layer above holding exactly
// one checkpoint per block of the layer below. After that, walking it can
// neither leave a layer nor loop.

#include <cstdint>
#include <optional>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/store/index/block.h"

namespace sarnix {

// Walks the checkpoints of one layer from a block boundary on.
class CheckpointCursor {
 public:
  // A cursor over nothing.
  CheckpointCursor() = default;
  // A cursor over the blocks in `bytes`.
  explicit CheckpointCursor(common::OwnedBytes bytes) : bytes_(std::move(bytes)), rest_(bytes_.as_span()) {}
  // The next checkpoint; nothing at the end (or at a block that does not decode).
  std::optional<Checkpoint> next();

 private:
  common::OwnedBytes bytes_;
  std::span<const uint8_t> rest_;
  std::vector<Checkpoint> block_;
  size_t next_in_block_ = 0;
};

class SkipIndexReader {
 public:
  // An index without layers (a store without blocks).
  SkipIndexReader() = default;
  // Reads and checks the skip index in `bytes`; layer 0 must cover the
  // `data_len` bytes of blocks exactly. InvalidData errors for anything out
  // of shape.
  static common::IoResult<SkipIndexReader> open(const common::OwnedBytes& bytes, uint64_t data_len);

  // One past the last document of the top layer of the skip index in
  // `bytes` (0 without layers): the store's document count, read without
  // decoding the layers below it (open checks that they agree). InvalidData
  // errors for a header or top layer out of shape.
  static common::IoResult<uint32_t> top_layer_num_docs(const common::OwnedBytes& bytes);

  // The checkpoint of the block holding `doc`: one block decoded per layer,
  // top-down. Nothing when the store has no such document.
  std::optional<Checkpoint> seek(uint32_t doc) const;
  // The checkpoints of layer 0 (one per stored block), in order.
  CheckpointCursor checkpoints() const;
  // Number of layers.
  size_t num_layers() const { return layers_.size(); }
  // One past the last document of the store (0 without blocks).
  uint32_t num_docs() const { return num_docs_; }

 private:
  std::vector<common::OwnedBytes> layers_;  // top layer first, layer 0 last
  uint32_t num_docs_ = 0;
};

}  // namespace sarnix
