#pragma once
// Reads a document store (format in writer.h): finds a document's block
// through the skip index, decompresses it (keeping the most recently used
// blocks in a small cache) and cuts the document's bytes out of it. A
// reader of a few leading values decompresses a large block only as far as
// they go. Every size and offset read from the file is checked before it is
// used: damaged files give error values, never large allocations or reads
// out of bounds.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-common/file_slice.h"
#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/core/error.h"
#include "sarnix/index/index_meta.h"
#include "sarnix/store/index/skip_index.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

// What the block cache did so far: lookups answered from it, blocks read and
// decompressed (counted also without a cache), and blocks held now.
struct BlockCacheCounts {
  uint64_t hits = 0;
  uint64_t misses = 0;
  size_t num_entries = 0;
};

// The byte range [first, second) of the document at `position` of a
// decompressed block. Errors: position above the block's count is
// InternalError "Attempted to read doc from wrong block"; equal to it, the
// I/O error "failed to fill whole buffer" (UnexpectedEof); a block too short
// for its count, or offsets that go backwards or leave the documents' bytes,
// an InvalidData I/O error.
Result<std::pair<uint64_t, uint64_t>> doc_range_in_block(std::span<const uint8_t> block, uint32_t position);

class DocumentBytesIter;

// The texts StoreReader::read_leading_texts reads, with the memory they are
// read from; a caller keeps one across documents so that memory is reused.
class LeadingTexts {
 public:
  // Asks for the texts of `asked` (at most 64; see read_leading_texts in
  // stored_value.h).
  explicit LeadingTexts(std::vector<StoredTextRequest> asked);
  // The text of request `i` from the last read: nothing when the document
  // has none or the read failed. A view valid until the next read.
  std::optional<std::string_view> text(size_t i) const { return texts_[i]; }

 private:
  friend class StoreReader;
  // Room for `len` bytes of a block's start in `piece_`; content not kept.
  uint8_t* piece_room(uint64_t len);

  std::vector<StoredTextRequest> asked_;
  std::vector<std::optional<std::string_view>> texts_;
  common::OwnedBytes block_;  // the whole or stored block the texts point into
  std::unique_ptr<uint8_t[]> piece_;  // a large block's start, decompressed
  uint64_t piece_capacity_ = 0;
};

class StoreReader {
 public:
  // Opens the store payload (without the managed footer) with a cache of
  // `cache_num_blocks` decompressed blocks (0: no cache). I/O errors:
  // UnexpectedEof "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len=N)."; the footer's version and compression
  // errors; InvalidData for a skip-index offset past the file or a damaged
  // skip index.
  static common::IoResult<StoreReader> open(const common::FileSlice& store_file, size_t cache_num_blocks);
  // The number of documents the store says it holds (num_docs() once
  // opened), read from its footer and the top of its skip index only, for a
  // cheap look before the store is opened. Errors as open for those parts.
  static common::IoResult<uint32_t> stated_num_docs(const common::FileSlice& store_file);

  // The stored bytes of `doc`, a view into its decompressed block.
  // InvalidArgument "Failed to lookup Doc #N." for a document the store does
  // not hold; block read, decompression and range errors as IoError (or
  // InternalError, see doc_range_in_block).
  Result<common::OwnedBytes> get_document_bytes(uint32_t doc) const;
  // Reads the texts `into` asks for from the stored values of `doc`, as
  // read_leading_texts of stored_value.h reads them from its bytes. A block
  // of at most 64 KiB, or one in the cache, is loaded whole as
  // get_document_bytes loads it. A larger one is decompressed only as far
  // as the texts need (from 64 KiB on, four times as far at each step); it
  // is neither taken from the cache then nor put into it, and the
  // documents before `doc` in it are found by reading them, the offsets
  // at the block's end being out of reach. Where that part does not give
  // the texts (damage, or an unusual layout), the block is decompressed
  // whole and read as a loaded one. Errors as get_document_bytes and
  // read_leading_texts; damage only past what is read goes unnoticed.
  Result<void> read_leading_texts(uint32_t doc, LeadingTexts& into) const;
  // The checkpoints of the stored blocks, in order.
  CheckpointCursor checkpoints() const;
  // The bytes of every live document (all documents without `alive`), in
  // document order.
  DocumentBytesIter iter_document_bytes(std::optional<common::LiveDocBits> alive = std::nullopt) const;
  // The decompressed block of a checkpoint, through the cache. I/O errors of
  // the read and of decompression.
  common::IoResult<common::OwnedBytes> load_block(const Checkpoint& checkpoint) const;

  // The stored blocks: bytes 0 to the skip-index offset.
  const common::FileSlice& data() const;
  // The compression of every block.
  DocStoreCompression compression() const;
  // One past the last document (0 for an empty store).
  uint32_t num_docs() const;
  // The cache's counters.
  BlockCacheCounts cache_counts() const;

 private:
  friend class DocumentBytesIter;
  struct Inner;
  explicit StoreReader(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  // The cached block of a checkpoint, counted as a hit; nothing without one.
  std::optional<common::OwnedBytes> cached_block(const Checkpoint& checkpoint) const;
  // The texts of the document at `position` of a whole block.
  static Result<void> read_in_block(std::span<const uint8_t> block, uint32_t position, LeadingTexts& into);

  std::shared_ptr<const Inner> inner_;
};

// Yields one result per live document, in order. Each block is loaded once,
// when the walk reaches it; a block that failed to load is not retried and
// every live document in it yields the IoError "error when reading block in
// doc store" with the failure's kind. Keeps what it reads from alive by itself.
class DocumentBytesIter {
 public:
  // The next live document's bytes or error; nothing at the end.
  std::optional<Result<common::OwnedBytes>> next();

 private:
  friend class StoreReader;
  DocumentBytesIter(StoreReader reader, std::optional<common::LiveDocBits> alive);
  void load_next_block();

  StoreReader reader_;
  std::optional<common::LiveDocBits> alive_;
  CheckpointCursor cursor_;
  std::optional<Checkpoint> current_;
  common::IoResult<common::OwnedBytes> block_;
  uint32_t next_doc_ = 0;
  uint32_t end_doc_ = 0;
};

}  // namespace sarnix
