#pragma once
// Writes a segment's document store: the serialized documents, in document
// order, packed into blocks, each block compressed and appended, then a
// skip index over the blocks and a footer. All integers little-endian.
//
//   file:   block* | skip index | footer (28 bytes)
//   block (before compression):
//           document bytes, back to back | u32 start offset of each
//           document (relative to the block) | u32 number of documents (>= 1)
//   stored block: none -> the block as is;
//                 lz4  -> u32 block length | the block as one raw LZ4 block
//   skip index: VInt layer count | VInt cumulative layer ends, top layer
//           first | layer bytes, top layer first (skip_index_builder.h);
//           a layer is a run of checkpoint blocks (index/block.h)
//   footer: u32 1 | u64 skip-index offset (= size of the blocks) |
//           u8 compression id (0 none, 1 lz4) | 15 zero bytes
//
// A document's bytes end where the next one's start; the last one's end
// where the offsets begin. The managed directory appends its own footer
// behind all this.

#include <cstdint>
#include <span>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix/directory/write_handle.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/schema/schema.h"
#include "sarnix/store/reader.h"
#include "sarnix/store/store_compressor.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

class StoreWriter {
 public:
  // A writer of blocks of about `block_size` bytes. With `dedicated_thread`
  // it starts the compressor thread; the OS error when it cannot.
  static common::IoResult<StoreWriter> create(WriteHandle writer, DocStoreCompression compression,
                                              uint64_t block_size, bool dedicated_thread);
  StoreWriter(StoreWriter&&) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) noexcept = delete;

  // Adds the next document: its stored field values in the stored-document
  // encoding. Fails with the encoder's error (the document is then not
  // added), the error of a block flush, or the error the compressor thread
  // ended with.
  common::IoResult<void> add_stored_document(std::span<const FieldValue> document, const Schema& schema);
  // Adds the next document from bytes already encoded (copied from another
  // store). Errors as add_stored_document, besides the encoder's.
  common::IoResult<void> add_document_bytes(std::span<const uint8_t> bytes);
  // Finishes the current block and hands it to the compressor; nothing when
  // it is empty. On failure the block is kept as it is.
  common::IoResult<void> flush_block();
  // Flushes the current block, then appends every block of `reader`
  // unchanged after it. A reader of another compression is refused.
  common::IoResult<void> stack_store(StoreReader reader);
  // Flushes the last block and completes the file; the file is complete only
  // after this succeeds. An error of the compressor thread is returned here
  // too. The compressor thread is joined in every case.
  common::IoResult<void> close();
  // What the writer holds while documents are added: the current block's
  // bytes plus 4 bytes per document offset (room reserved ahead does not
  // count).
  size_t memory_usage() const { return current_block_.size() + doc_offsets_.size() * sizeof(uint32_t); }

 private:
  StoreWriter(StoreCompressor compressor, uint64_t block_size)
      : compressor_(std::move(compressor)), block_size_(block_size) {}
  common::IoResult<void> end_document(size_t block_len_before);

  StoreCompressor compressor_;
  uint64_t block_size_;
  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_offsets_;
};

}  // namespace sarnix
