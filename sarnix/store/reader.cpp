#include "sarnix/store/reader.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/lru_cache.h"
#include "sarnix/store/block_compression.h"
#include "sarnix/store/footer.h"
#include "sarnix/store/stored_value.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::OwnedBytes;

namespace {

std::unexpected<EngineError> corrupt_block(const std::string& what) {
  return std::unexpected(
      EngineError(IoError::with_message(IoErrorKind::InvalidData, "doc store block is corrupted: " + what)));
}

std::unexpected<EngineError> unknown_document(uint32_t doc) {
  return std::unexpected(EngineError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + "."));
}

// Leading texts read blocks up to this length whole, through the cache, and
// the start of a longer one; each further part read is this many times
// longer than the one before.
constexpr uint64_t kFirstPiece = 64 * 1024;
constexpr uint64_t kPieceGrowth = 4;

// The texts of the document at `position` of a block of `num_docs`
// documents whose bytes end at `docs_end`, from `piece`, the start of the
// block. The documents before it are read to find where it starts, and the
// document itself, unless it is the block's last, to find where it ends.
// Errors of those reads and of read_leading_texts, also where they run past
// the piece.
Result<void> read_in_piece(std::span<const uint8_t> piece, uint32_t position, uint64_t num_docs, uint64_t docs_end,
                           std::span<const StoredTextRequest> asked, std::span<std::optional<std::string_view>> texts) {
  uint64_t start = 0;
  for (uint32_t before = 0; before < position; ++before) {
    auto len = stored_document_len(piece.subspan(static_cast<size_t>(start)));
    if (!len) return std::unexpected(std::move(len.error()));
    start += *len;
  }
  uint64_t end = docs_end;
  if (position + uint64_t{1} < num_docs) {
    auto len = stored_document_len(piece.subspan(static_cast<size_t>(start)));
    if (!len) return std::unexpected(std::move(len.error()));
    end = start + *len;
  }
  if (start > end || end > docs_end) return corrupt_block("documents run into the offsets");
  const uint64_t held_end = std::min<uint64_t>(end, piece.size());
  return read_leading_texts(piece.subspan(static_cast<size_t>(start), static_cast<size_t>(held_end - start)), end - start,
                            asked, texts);
}

// A store file cut at its footer: the stored blocks, the skip index's bytes
// and the compression of the blocks.
struct StoreParts {
  common::FileSlice data;
  OwnedBytes skip_index;
  DocStoreCompression compression = DocStoreCompression::None;
};

common::IoResult<StoreParts> split_store(const common::FileSlice& store_file) {
  uint64_t len = store_file.len();
  if (len < DocStoreFooter::kSizeInBytes) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::UnexpectedEof,
        "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" + std::to_string(len) + ")."));
  }
  auto [body, footer_slice] = store_file.split_from_end(DocStoreFooter::kSizeInBytes);
  auto footer_bytes = footer_slice.read_bytes();
  if (!footer_bytes) return std::unexpected(footer_bytes.error());
  auto footer = DocStoreFooter::from_bytes(*footer_bytes);
  if (!footer) return std::unexpected(footer.error());
  if (footer->offset > body.len()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidData, "doc store footer points past the end of the file (skip index at " +
                                      std::to_string(footer->offset) + ", " + std::to_string(body.len()) +
                                      " bytes before the footer)"));
  }
  auto [data, skip_slice] = body.split(footer->offset);
  auto skip_bytes = skip_slice.read_bytes();
  if (!skip_bytes) return std::unexpected(skip_bytes.error());
  return StoreParts{std::move(data), std::move(*skip_bytes), footer->compression};
}

}  // namespace

// Decompressed blocks by the byte offset where they are stored. The lock is
// held only to look up and to insert, never while reading or decompressing.
class BlockCache {
 public:
  explicit BlockCache(size_t capacity) : lru_(capacity) {}

  std::optional<OwnedBytes> get(uint64_t byte_start) {
    std::lock_guard lock(mutex_);
    const OwnedBytes* found = lru_.get(byte_start);
    if (!found) return std::nullopt;
    return *found;
  }
  void put(uint64_t byte_start, OwnedBytes block) {
    std::lock_guard lock(mutex_);
    lru_.put(byte_start, std::move(block));
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
  }

 private:
  mutable std::mutex mutex_;
  common::LruCache<uint64_t, OwnedBytes> lru_;
};

struct StoreReader::Inner {
  common::FileSlice data;
  SkipIndexReader skip_index;
  DocStoreCompression compression = DocStoreCompression::None;
  std::unique_ptr<BlockCache> cache;  // null when the size is 0
  mutable std::atomic<uint64_t> hits{0};
  mutable std::atomic<uint64_t> misses{0};
};

Result<std::pair<uint64_t, uint64_t>> doc_range_in_block(std::span<const uint8_t> block, uint32_t position) {
  if (block.size() < 4) return corrupt_block("shorter than its document count");
  uint64_t count = common::load_u32_le(block.data() + block.size() - 4);
  if (count > (block.size() - 4) / 4) return corrupt_block("too short for its document offsets");
  if (position > count) return std::unexpected(EngineError::internal_error("Attempted to read doc from wrong block"));
  if (position == count) {
    return std::unexpected(EngineError(IoError::with_message(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  }
  uint64_t docs_end = block.size() - 4 - 4 * count;
  const uint8_t* offsets = block.data() + docs_end;
  uint64_t start = common::load_u32_le(offsets + 4 * static_cast<uint64_t>(position));
  uint64_t end = position + 1 < count ? common::load_u32_le(offsets + 4 * (static_cast<uint64_t>(position) + 1))
                                      : docs_end;
  if (start > end || end > docs_end) return corrupt_block("document offsets out of order or out of range");
  return std::pair{start, end};
}

common::IoResult<StoreReader> StoreReader::open(const common::FileSlice& store_file, size_t cache_num_blocks) {
  auto parts = split_store(store_file);
  if (!parts) return std::unexpected(parts.error());
  auto skip_index = SkipIndexReader::open(parts->skip_index, parts->data.len());
  if (!skip_index) return std::unexpected(skip_index.error());

  auto inner = std::make_shared<Inner>();
  inner->data = std::move(parts->data);
  inner->skip_index = std::move(*skip_index);
  inner->compression = parts->compression;
  if (cache_num_blocks > 0) inner->cache = std::make_unique<BlockCache>(cache_num_blocks);
  return StoreReader(std::move(inner));
}

common::IoResult<uint32_t> StoreReader::stated_num_docs(const common::FileSlice& store_file) {
  auto parts = split_store(store_file);
  if (!parts) return std::unexpected(parts.error());
  return SkipIndexReader::top_layer_num_docs(parts->skip_index);
}

LeadingTexts::LeadingTexts(std::vector<StoredTextRequest> asked)
    : asked_(std::move(asked)), texts_(asked_.size()) {}

uint8_t* LeadingTexts::piece_room(uint64_t len) {
  if (piece_capacity_ < len) {
    piece_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(len));
    piece_capacity_ = len;
  }
  return piece_.get();
}

std::optional<OwnedBytes> StoreReader::cached_block(const Checkpoint& checkpoint) const {
  if (!inner_->cache) return std::nullopt;
  auto cached = inner_->cache->get(checkpoint.byte_start);
  if (cached) inner_->hits.fetch_add(1, std::memory_order_relaxed);
  return cached;
}

common::IoResult<OwnedBytes> StoreReader::load_block(const Checkpoint& checkpoint) const {
  if (auto cached = cached_block(checkpoint)) return std::move(*cached);
  inner_->misses.fetch_add(1, std::memory_order_relaxed);
  auto stored = inner_->data.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end);
  if (!stored) return std::unexpected(stored.error());
  auto block = decompress_block(inner_->compression, *stored);
  if (!block) return std::unexpected(block.error());
  if (inner_->cache) inner_->cache->put(checkpoint.byte_start, *block);
  return block;
}

Result<OwnedBytes> StoreReader::get_document_bytes(uint32_t doc) const {
  auto checkpoint = inner_->skip_index.seek(doc);
  if (!checkpoint) return unknown_document(doc);
  auto block = load_block(*checkpoint);
  if (!block) return std::unexpected(EngineError(std::move(block.error())));
  auto range = doc_range_in_block(block->as_span(), doc - checkpoint->doc_start);
  if (!range) return std::unexpected(std::move(range.error()));
  return block->slice(range->first, range->second);
}

Result<void> StoreReader::read_in_block(std::span<const uint8_t> block, uint32_t position, LeadingTexts& into) {
  auto range = doc_range_in_block(block, position);
  if (!range) return std::unexpected(std::move(range.error()));
  const std::span<const uint8_t> doc =
      block.subspan(static_cast<size_t>(range->first), static_cast<size_t>(range->second - range->first));
  return sarnix::read_leading_texts(doc, doc.size(), into.asked_, into.texts_);
}

Result<void> StoreReader::read_leading_texts(uint32_t doc, LeadingTexts& into) const {
  auto read = [&]() -> Result<void> {
    auto checkpoint = inner_->skip_index.seek(doc);
    if (!checkpoint) return unknown_document(doc);
    const uint32_t position = doc - checkpoint->doc_start;
    if (auto cached = cached_block(*checkpoint)) {
      into.block_ = std::move(*cached);
      return read_in_block(into.block_.as_span(), position, into);
    }
    auto stored = inner_->data.read_bytes_slice(checkpoint->byte_start, checkpoint->byte_end);
    if (!stored) return std::unexpected(EngineError(std::move(stored.error())));
    auto stated = stored_block_len(inner_->compression, stored->as_span());
    if (!stated) return std::unexpected(EngineError(std::move(stated.error())));
    if (*stated <= kFirstPiece) {
      auto block = load_block(*checkpoint);
      if (!block) return std::unexpected(EngineError(std::move(block.error())));
      into.block_ = std::move(*block);
      return read_in_block(into.block_.as_span(), position, into);
    }
    // A part of a block is never cached: the cache must only ever hand out
    // whole blocks.
    inner_->misses.fetch_add(1, std::memory_order_relaxed);
    into.block_ = std::move(*stored);  // an uncompressed piece is a view into it
    const uint64_t num_docs = checkpoint->doc_end - checkpoint->doc_start;
    // A block too short for its offsets gives no piece a place to end; its
    // whole read reports it.
    const uint64_t docs_end = *stated >= 4 + 4 * num_docs ? *stated - 4 - 4 * num_docs : 0;
    for (uint64_t want = kFirstPiece;; want = std::min(*stated, want * kPieceGrowth)) {
      const bool in_place = inner_->compression == DocStoreCompression::None;
      uint8_t* room = in_place ? nullptr : into.piece_room(std::min(want, *stated));
      auto piece = decompress_block_prefix(inner_->compression, into.block_.as_span(), want, room);
      if (!piece) return std::unexpected(EngineError(std::move(piece.error())));
      if (piece->size() == *stated) return read_in_block(*piece, position, into);
      // What a part does not answer, a longer one may: it is only an error
      // once the whole block says so.
      if (read_in_piece(*piece, position, num_docs, docs_end, into.asked_, into.texts_)) return {};
    }
  }();
  if (!read) std::fill(into.texts_.begin(), into.texts_.end(), std::nullopt);
  return read;
}

CheckpointCursor StoreReader::checkpoints() const { return inner_->skip_index.checkpoints(); }

DocumentBytesIter StoreReader::iter_document_bytes(std::optional<common::LiveDocBits> alive) const {
  return DocumentBytesIter(*this, std::move(alive));
}

const common::FileSlice& StoreReader::data() const { return inner_->data; }

DocStoreCompression StoreReader::compression() const { return inner_->compression; }

uint32_t StoreReader::num_docs() const { return inner_->skip_index.num_docs(); }

BlockCacheCounts StoreReader::cache_counts() const {
  return BlockCacheCounts{inner_->hits.load(std::memory_order_relaxed), inner_->misses.load(std::memory_order_relaxed),
                          inner_->cache ? inner_->cache->size() : 0};
}

DocumentBytesIter::DocumentBytesIter(StoreReader reader, std::optional<common::LiveDocBits> alive)
    : reader_(std::move(reader)),
      alive_(std::move(alive)),
      cursor_(reader_.checkpoints()),
      block_(std::unexpected(IoError::with_message(IoErrorKind::Other, ""))),
      end_doc_(reader_.num_docs()) {
  load_next_block();
}

void DocumentBytesIter::load_next_block() {
  current_ = cursor_.next();
  if (!current_) return;
  block_ = reader_.load_block(*current_);
  // Only the kind of a failure is kept: every document of the block reports it.
  if (!block_) block_ = std::unexpected(IoError::with_message(block_.error().kind(), "error when reading block in doc store"));
}

std::optional<Result<OwnedBytes>> DocumentBytesIter::next() {
  while (next_doc_ < end_doc_) {
    uint32_t doc = next_doc_++;
    // The skip index was checked at open: blocks follow each other from
    // document 0 and each holds at least one document.
    while (current_ && doc >= current_->doc_end) load_next_block();
    if (alive_ && !alive_->is_alive(doc)) continue;
    if (!current_) {
      return Result<OwnedBytes>(std::unexpected(EngineError::data_corruption_comment(
          "the current checkpoint in the doc store iterator is none, this should never happen")));
    }
    if (!block_) return Result<OwnedBytes>(std::unexpected(EngineError(block_.error())));
    auto range = doc_range_in_block(block_->as_span(), doc - current_->doc_start);
    if (!range) return Result<OwnedBytes>(std::unexpected(std::move(range.error())));
    return Result<OwnedBytes>(block_->slice(range->first, range->second));
  }
  return std::nullopt;
}

}  // namespace sarnix
