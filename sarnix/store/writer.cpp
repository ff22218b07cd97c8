#include "sarnix/store/writer.h"

#include <limits>

#include "sarnix-common/little_endian.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;

namespace {

// Document offsets are u32: a block may not grow past what they can address.
constexpr uint64_t kMaxBlockLen = std::numeric_limits<uint32_t>::max();

}  // namespace

common::IoResult<StoreWriter> StoreWriter::create(WriteHandle writer, DocStoreCompression compression,
                                                  uint64_t block_size, bool dedicated_thread) {
  auto compressor = StoreCompressor::create(std::move(writer), compression, dedicated_thread);
  if (!compressor) return std::unexpected(compressor.error());
  return StoreWriter(std::move(*compressor), block_size);
}

common::IoResult<void> StoreWriter::add_stored_document(std::span<const FieldValue> document, const Schema& schema) {
  if (auto error = compressor_.thread_error()) return std::unexpected(*error);
  size_t before = current_block_.size();
  auto serialized = serialize_stored_document(document, schema, current_block_);
  if (!serialized) {
    // Keep the block as it was: a half-written document would shift every
    // later document of the block.
    current_block_.resize(before);
    return serialized;
  }
  return end_document(before);
}

common::IoResult<void> StoreWriter::add_document_bytes(std::span<const uint8_t> bytes) {
  if (auto error = compressor_.thread_error()) return std::unexpected(*error);
  size_t before = current_block_.size();
  current_block_.insert(current_block_.end(), bytes.begin(), bytes.end());
  return end_document(before);
}

common::IoResult<void> StoreWriter::end_document(size_t block_len_before) {
  // Room for the offsets and the count must stay addressable too.
  uint64_t finished_len = current_block_.size() + 4 * (doc_offsets_.size() + 1) + 4;
  if (finished_len > kMaxBlockLen) {
    current_block_.resize(block_len_before);
    return std::unexpected(
        IoError::with_message(IoErrorKind::InvalidInput, "document too large for a doc store block"));
  }
  doc_offsets_.push_back(static_cast<uint32_t>(block_len_before));
  // 8 bytes per document, and strictly greater: a block that reaches the
  // size exactly stays open.
  if (current_block_.size() + 8 * doc_offsets_.size() > block_size_) return flush_block();
  return {};
}

common::IoResult<void> StoreWriter::flush_block() {
  if (current_block_.empty() && doc_offsets_.empty()) return {};
  size_t docs_len = current_block_.size();
  for (uint32_t offset : doc_offsets_) {
    auto bytes = common::u32_le_bytes(offset);
    current_block_.insert(current_block_.end(), bytes.begin(), bytes.end());
  }
  auto count = common::u32_le_bytes(static_cast<uint32_t>(doc_offsets_.size()));
  current_block_.insert(current_block_.end(), count.begin(), count.end());
  auto handed = compressor_.compress_and_write_block(current_block_, static_cast<uint32_t>(doc_offsets_.size()));
  if (!handed) {
    current_block_.resize(docs_len);  // the block stays as it was
    return handed;
  }
  current_block_.clear();
  doc_offsets_.clear();
  return {};
}

common::IoResult<void> StoreWriter::stack_store(StoreReader reader) {
  if (auto flushed = flush_block(); !flushed) return flushed;
  return compressor_.stack_store(std::move(reader));
}

common::IoResult<void> StoreWriter::close() {
  auto flushed = flush_block();
  if (!flushed) {
    // The file stays unfinished; the compressor thread (if any) has ended
    // with this very error and is joined, or the core is dropped now.
    current_block_.clear();
    doc_offsets_.clear();
    compressor_.abandon();
    return flushed;
  }
  return compressor_.close();
}

}  // namespace sarnix
