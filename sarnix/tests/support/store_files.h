#pragma once
// Document stores written in memory for the store tests.

#include <cstdint>
#include <vector>

#include "sarnix-common/file_slice.h"
#include "sarnix/index/index_meta.h"

namespace sarnix::test_support {

using StoreBytes = std::vector<uint8_t>;

// `len` bytes that differ from document to document.
StoreBytes sample_document(uint32_t doc, size_t len);

// The payload of a store holding `docs` in order (written with
// add_document_bytes; a block is flushed after each document whose number is
// in `flush_after`). Fails the current test on any error.
StoreBytes write_store(const std::vector<StoreBytes>& docs, DocStoreCompression compression, uint64_t block_size,
                       bool dedicated_thread, const std::vector<uint32_t>& flush_after = {});

// An in-memory file slice over `bytes`.
common::FileSlice slice_of(const StoreBytes& bytes);

}  // namespace sarnix::test_support
