#include "sarnix/store/index/skip_index.h"

#include <string>

#include "sarnix-common/vint.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::OwnedBytes;

namespace {

std::unexpected<IoError> corrupt(const std::string& what) {
  return std::unexpected(IoError::with_message(IoErrorKind::InvalidData, "doc store skip index is corrupted: " + what));
}

// Decodes every block of a layer: its checkpoints, and one covering
// checkpoint per block (its document union and its position in the layer).
common::IoResult<void> decode_layer(const OwnedBytes& layer, std::vector<Checkpoint>& checkpoints,
                                    std::vector<Checkpoint>& blocks) {
  std::span<const uint8_t> cursor = layer.as_span();
  std::vector<Checkpoint> block;
  while (!cursor.empty()) {
    uint64_t start = layer.len() - cursor.size();
    auto decoded = read_checkpoint_block(cursor, block);
    if (!decoded) return decoded;
    uint64_t end = layer.len() - cursor.size();
    blocks.push_back(Checkpoint{block.front().doc_start, block.back().doc_end, start, end});
    checkpoints.insert(checkpoints.end(), block.begin(), block.end());
  }
  return {};
}

// The layer ends of the header at the front of `cursor` (which it leaves at
// the first layer's bytes), top layer first, each within the bytes after it.
common::IoResult<std::vector<uint64_t>> read_layer_ends(std::span<const uint8_t>& cursor) {
  auto num_layers = common::VInt::deserialize(cursor);
  if (!num_layers) return std::unexpected(num_layers.error());
  // Every layer end takes at least one byte: a larger count cannot be real.
  if (*num_layers > cursor.size()) return corrupt("more layers than bytes");
  std::vector<uint64_t> ends;
  ends.reserve(*num_layers);
  for (uint64_t i = 0; i < *num_layers; ++i) {
    auto end = common::VInt::deserialize(cursor);
    if (!end) return std::unexpected(end.error());
    if (!ends.empty() && *end < ends.back()) return corrupt("layer ends decrease");
    ends.push_back(*end);
  }
  if (!ends.empty() && ends.back() > cursor.size()) return corrupt("a layer ends past the skip index");
  return ends;
}

}  // namespace

std::optional<Checkpoint> CheckpointCursor::next() {
  if (next_in_block_ < block_.size()) return block_[next_in_block_++];
  if (rest_.empty()) return std::nullopt;
  if (!read_checkpoint_block(rest_, block_)) {
    rest_ = {};
    block_.clear();
    return std::nullopt;
  }
  next_in_block_ = 1;
  return block_.front();
}

common::IoResult<SkipIndexReader> SkipIndexReader::open(const OwnedBytes& bytes, uint64_t data_len) {
  std::span<const uint8_t> cursor = bytes.as_span();
  auto ends = read_layer_ends(cursor);
  if (!ends) return std::unexpected(ends.error());
  OwnedBytes body = bytes.slice_from(bytes.len() - cursor.size());

  SkipIndexReader reader;
  uint64_t start = 0;
  for (uint64_t end : *ends) {
    reader.layers_.push_back(body.slice(start, end));
    start = end;
  }

  // Bottom-up: layer 0 against the data, every other layer against the
  // blocks of the layer below it.
  std::vector<Checkpoint> below_blocks;
  for (size_t i = reader.layers_.size(); i-- > 0;) {
    std::vector<Checkpoint> checkpoints;
    std::vector<Checkpoint> blocks;
    auto decoded = decode_layer(reader.layers_[i], checkpoints, blocks);
    if (!decoded) return std::unexpected(decoded.error());
    bool is_layer0 = i + 1 == reader.layers_.size();
    if (is_layer0) {
      Checkpoint previous;  // the first block starts at document 0, byte 0
      for (const Checkpoint& checkpoint : checkpoints) {
        if (!checkpoint.follows(previous)) return corrupt("block checkpoints do not follow each other");
        if (checkpoint.doc_end == checkpoint.doc_start) return corrupt("a block without documents");
        if (checkpoint.byte_end > data_len) return corrupt("a block ends past the data");
        previous = checkpoint;
      }
      if (previous.byte_end != data_len) return corrupt("the blocks do not cover the data");
      reader.num_docs_ = previous.doc_end;
    } else if (checkpoints != below_blocks) {
      return corrupt("a layer does not index the blocks of the layer below it");
    }
    below_blocks = std::move(blocks);
  }
  if (reader.layers_.empty() && data_len != 0) return corrupt("data without blocks");
  return reader;
}

common::IoResult<uint32_t> SkipIndexReader::top_layer_num_docs(const OwnedBytes& bytes) {
  std::span<const uint8_t> cursor = bytes.as_span();
  auto ends = read_layer_ends(cursor);
  if (!ends) return std::unexpected(ends.error());
  if (ends->empty()) return 0u;
  std::span<const uint8_t> top = cursor.first(ends->front());
  std::vector<Checkpoint> block;
  uint32_t num_docs = 0;
  // The writer leaves one block on top; a damaged layer is walked to its end.
  while (!top.empty()) {
    if (auto decoded = read_checkpoint_block(top, block); !decoded) return std::unexpected(decoded.error());
    num_docs = block.back().doc_end;
  }
  return num_docs;
}

std::optional<Checkpoint> SkipIndexReader::seek(uint32_t doc) const {
  uint64_t offset = 0;
  std::optional<Checkpoint> taken;
  for (const OwnedBytes& layer : layers_) {
    // Checked at open: every offset taken is a block boundary of this layer.
    if (offset > layer.len()) return std::nullopt;
    CheckpointCursor cursor(layer.slice_from(offset));
    taken.reset();
    while (auto checkpoint = cursor.next()) {
      if (checkpoint->doc_end > doc) {
        taken = checkpoint;
        break;
      }
    }
    if (!taken) return std::nullopt;
    offset = taken->byte_start;
  }
  return taken;
}

CheckpointCursor SkipIndexReader::checkpoints() const {
  if (layers_.empty()) return CheckpointCursor();
  return CheckpointCursor(layers_.back());
}

}  // namespace sarnix
