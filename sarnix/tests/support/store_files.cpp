/*
 * Builds document-store payloads in memory for the store tests. write_store drives a store writer
 * over an in-memory file, adding each document's bytes and flushing a block after listed
 * documents, then closes it and returns the file's bytes. slice_of wraps those bytes again as a
 * readable file slice.
 */
#include "support/store_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sarnix/store/writer.h"
#include "support/memory_write.h"

namespace sarnix::test_support {

StoreBytes sample_document(uint32_t doc, size_t len) {
  StoreBytes bytes(len);
  // Mixes the document number, the position and position/13 so documents differ; for example, doc
  // 1 at i 0 gives 131.
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>((doc * 131 + i * 7 + i / 13) & 0xFF);
  return bytes;
}

StoreBytes write_store(const std::vector<StoreBytes>& docs, DocStoreCompression compression, uint64_t block_size,
                       bool dedicated_thread, const std::vector<uint32_t>& flush_after) {
  auto file = std::make_shared<MemoryFile>();
  auto writer = StoreWriter::create(memory_write_handle(file), compression, block_size, dedicated_thread);
  EXPECT_TRUE(writer);
  if (!writer) return {};
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    EXPECT_TRUE(writer->add_document_bytes(docs[doc]));
    if (std::find(flush_after.begin(), flush_after.end(), doc) != flush_after.end()) {
      EXPECT_TRUE(writer->flush_block());
    }
  }
  auto closed = writer->close();
  EXPECT_TRUE(closed) << closed.error().display();
  EXPECT_TRUE(file->terminated);
  return file->snapshot();
}

common::FileSlice slice_of(const StoreBytes& bytes) {
  return common::FileSlice::from_bytes(common::OwnedBytes::copy_of(std::span<const uint8_t>(bytes)));
}

}  // namespace sarnix::test_support
