/*
 * Builds the skip index layer by layer. insert pushes each block checkpoint into layer 0, and a
 * layer that reaches 8 pending writes them as a block whose covering checkpoint goes into the next
 * layer, which is created if needed. write then flushes what remains bottom-up and lays out the
 * header and layers, top first.
 */
#include "sarnix/store/index/skip_index_builder.h"

#include <ranges>

#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/vint.h"

namespace sarnix {

void SkipIndexLayer::push(const Checkpoint& checkpoint) {
  if (!pending_.empty() && !checkpoint.follows(pending_.back())) {
    common::assertion_failed("assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  pending_.push_back(checkpoint);
}

std::optional<Checkpoint> SkipIndexLayer::flush_block() {
  if (pending_.empty()) return std::nullopt;
  uint64_t start = buffer_.size();
  write_checkpoint_block(pending_, buffer_);
  Checkpoint covering{pending_.front().doc_start, pending_.back().doc_end, start, buffer_.size()};
  pending_.clear();
  return covering;
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  Checkpoint carried = checkpoint;
  // Example: the 64th insert fills layer 0 for the 8th time, and the 8th checkpoint carried up
  // fills and flushes layer 1 too.
  for (size_t layer = 0;; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    layers_[layer].push(carried);
    if (layers_[layer].num_pending() < kCheckpointsPerBlock) return;
    // A layer flushes at its 8th checkpoint, so flush_block yields a value.
    carried = *layers_[layer].flush_block();
  }
}

// With no inserts, layers_ is empty and write appends just the layer count 0.
void SkipIndexBuilder::write(std::vector<uint8_t>& out) {
  std::optional<Checkpoint> carried;
  for (SkipIndexLayer& layer : layers_) {
    if (carried) layer.push(*carried);
    carried = layer.flush_block();
  }
  // The top layer's covering checkpoint has no layer above it.
  common::VInt::serialize_into_vec(layers_.size(), out);
  uint64_t end = 0;
  for (const SkipIndexLayer& layer : layers_ | std::views::reverse) {
    end += layer.bytes().size();
    common::VInt::serialize_into_vec(end, out);
  }
  for (const SkipIndexLayer& layer : layers_ | std::views::reverse) {
    out.insert(out.end(), layer.bytes().begin(), layer.bytes().end());
  }
}

}  // namespace sarnix
