#include <gtest/gtest.h>

#include <lz4.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-common/little_endian.h"
#include "sarnix/store/block_compression.h"
#include "sarnix/store/footer.h"
#include "sarnix/store/reader.h"
#include "support/store_files.h"

namespace sarnix {
namespace {

using common::IoErrorKind;
using common::OwnedBytes;
using test_support::sample_document;
using test_support::slice_of;
using test_support::StoreBytes;
using test_support::write_store;

StoreBytes bytes_of(const OwnedBytes& bytes) { return StoreBytes(bytes.data(), bytes.data() + bytes.len()); }

std::vector<StoreBytes> sample_documents(uint32_t count, size_t len) {
  std::vector<StoreBytes> docs;
  for (uint32_t doc = 0; doc < count; ++doc) docs.push_back(sample_document(doc, len + doc % 7));
  return docs;
}

std::string open_error(const StoreBytes& file) {
  auto reader = StoreReader::open(slice_of(file), 1);
  return reader ? "opened" : reader.error().display();
}

// Offset of the skip index, from the footer.
uint64_t skip_index_offset(const StoreBytes& file) { return common::load_u64_le(file.data() + file.size() - 24); }

TEST(StoreReader, ShortFileIsUnexpectedEnd) {
  auto reader = StoreReader::open(slice_of(StoreBytes(27, 0)), 1);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(reader.error().display(), "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).");
}

TEST(StoreReader, FooterFromAnotherFormatIsRefused) {
  const StoreBytes empty = write_store({}, DocStoreCompression::Lz4, 16384, false);
  struct Case {
    size_t at;
    uint8_t value;
    std::string error;
  };
  const Case cases[] = {
      {1, 2, "actual doc store version: 2, expected: 1"},
      {13, 2, "unknown compressor id 2"},
      {5, 2, "doc store footer points past the end of the file (skip index at 2, 1 bytes before the footer)"},
      {5, 1, "Reach end of buffer while reading VInt"},  // the skip index is then empty
      {12, 0xFF, "doc store footer points past the end of the file (skip index at 18374686479671623680, 1 bytes "
                    "before the footer)"},
  };
  for (const Case& c : cases) {
    StoreBytes file = empty;
    file[c.at] = c.value;
    EXPECT_EQ(open_error(file), c.error);
  }
  // The reserved bytes are not looked at.
  StoreBytes reserved = empty;
  reserved.back() = 0xAA;
  EXPECT_EQ(open_error(reserved), "opened");
}

TEST(StoreReader, UnknownDocumentsAreInvalidArguments) {
  const auto docs = sample_documents(30, 20);
  auto reader = StoreReader::open(slice_of(write_store(docs, DocStoreCompression::Lz4, 100, false)), 4);
  ASSERT_TRUE(reader);
  for (uint32_t doc : {30u, 31u, 4000000000u}) {
    auto missing = reader->get_document_bytes(doc);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_EQ(*missing.error().text(), "Failed to lookup Doc #" + std::to_string(doc) + ".");
  }
  auto first = reader->get_document_bytes(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(bytes_of(*first), docs[0]);
  auto last = reader->get_document_bytes(29);
  ASSERT_TRUE(last);
  EXPECT_EQ(bytes_of(*last), docs[29]);
}

TEST(StoreReader, BlockCacheCountsHitsAndMisses) {
  const auto docs = sample_documents(40, 30);
  const StoreBytes file = write_store(docs, DocStoreCompression::Lz4, 200, false);
  // Documents 0 and 1 share the first block; document 39 is in the last one.
  struct Case {
    size_t cache_blocks;
    std::vector<uint32_t> lookups;
    BlockCacheCounts counts;
  };
  const Case cases[] = {
      {0, {0, 1, 0}, {0, 3, 0}},             // no cache: every lookup decompresses
      {1, {0, 1, 0}, {2, 1, 1}},             // one block, looked up three times
      {1, {0, 39, 0, 39}, {0, 4, 1}},        // alternating blocks evict each other
      {2, {0, 39, 0, 39, 1}, {3, 2, 2}},     // both fit
      {100, {0, 39, 20, 0, 20}, {2, 3, 3}},  // the search size
  };
  for (const Case& c : cases) {
    auto reader = StoreReader::open(slice_of(file), c.cache_blocks);
    ASSERT_TRUE(reader);
    for (uint32_t doc : c.lookups) {
      auto bytes = reader->get_document_bytes(doc);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes_of(*bytes), docs[doc]);
    }
    BlockCacheCounts counts = reader->cache_counts();
    EXPECT_EQ(counts.hits, c.counts.hits) << c.cache_blocks;
    EXPECT_EQ(counts.misses, c.counts.misses) << c.cache_blocks;
    EXPECT_EQ(counts.num_entries, c.counts.num_entries) << c.cache_blocks;
  }
}

TEST(StoreReader, IterationSkipsDeletedDocuments) {
  const auto docs = sample_documents(30, 30);
  auto reader = StoreReader::open(slice_of(write_store(docs, DocStoreCompression::Lz4, 400, false)), 1);
  ASSERT_TRUE(reader);
  uint64_t blocks = 0;
  for (CheckpointCursor cursor = reader->checkpoints(); cursor.next();) ++blocks;
  ASSERT_EQ(blocks, 3u);
  common::BitSet alive = common::BitSet::with_max_value(30);
  for (uint32_t doc = 0; doc < 30; doc += 2) alive.insert(doc);
  auto iter = reader->iter_document_bytes(common::LiveDocBits::from_bitset(alive));
  for (uint32_t doc = 0; doc < 30; doc += 2) {
    auto next = iter.next();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(bytes_of(**next), docs[doc]);
  }
  EXPECT_FALSE(iter.next());
  // The iterator keeps what it needs alive after the reader is gone.
  auto all = reader->iter_document_bytes();
  reader = std::unexpected(common::IoError::with_message(IoErrorKind::Other, "gone"));
  for (const StoreBytes& expected : docs) {
    auto next = all.next();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(bytes_of(**next), expected);
  }
}

TEST(StoreReader, DocumentRangesInABlock) {
  // Three documents of 2, 0 and 3 bytes.
  StoreBytes block = {'a', 'b', 'c', 'd', 'e'};
  for (uint32_t offset : {0u, 2u, 2u, 3u}) {
    auto bytes = common::u32_le_bytes(offset);
    block.insert(block.end(), bytes.begin(), bytes.end());
  }
  block.resize(block.size() - 4);  // the last value above was the count's place holder
  auto count = common::u32_le_bytes(3);
  block.insert(block.end(), count.begin(), count.end());
  const OwnedBytes good = OwnedBytes::copy_of(std::span<const uint8_t>(block));
  EXPECT_EQ(doc_range_in_block(good, 0), (std::pair<uint64_t, uint64_t>{0, 2}));
  EXPECT_EQ(doc_range_in_block(good, 1), (std::pair<uint64_t, uint64_t>{2, 2}));
  EXPECT_EQ(doc_range_in_block(good, 2), (std::pair<uint64_t, uint64_t>{2, 5}));

  auto at_count = doc_range_in_block(good, 3);
  ASSERT_FALSE(at_count);
  EXPECT_EQ(at_count.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(at_count.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(at_count.error().io_error()->display(), "failed to fill whole buffer");
  auto past_count = doc_range_in_block(good, 4);
  ASSERT_FALSE(past_count);
  EXPECT_EQ(past_count.error().kind(), EngineErrorKind::InternalError);
  EXPECT_EQ(*past_count.error().text(), "Attempted to read doc from wrong block");

  struct Case {
    StoreBytes block;
    uint32_t position;
  };
  auto patched = [&](size_t at, uint32_t value) {
    StoreBytes copy = block;
    common::store_u32_le(copy.data() + at, value);
    return copy;
  };
  const Case corrupt[] = {
      {{1, 2, 3}, 0},                  // no room for the count
      {patched(17, 0xFFFFFFFF), 0},    // a count far beyond the block
      {patched(17, 5), 0},             // offsets would start before the block
      {patched(5, 3), 0},              // offsets go backwards: 3 then 2
      {patched(13, 6), 1},             // a document ends past the documents' bytes
      {patched(5, 0xFFFFFF00), 0},     // an offset far past the block
  };
  for (const Case& c : corrupt) {
    auto range = doc_range_in_block(OwnedBytes::copy_of(std::span<const uint8_t>(c.block)), c.position);
    ASSERT_FALSE(range);
    ASSERT_EQ(range.error().kind(), EngineErrorKind::IoError);
    EXPECT_EQ(range.error().io_error()->kind(), IoErrorKind::InvalidData);
  }
}

TEST(StoreReader, Lz4BlocksWithImpossibleLengthsAreCorrupt) {
  StoreBytes block = sample_document(1, 1000);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(compress_block(DocStoreCompression::Lz4, block, stored));
  auto decompressed = decompress_block(DocStoreCompression::Lz4, OwnedBytes::copy_of(std::span<const uint8_t>(stored)));
  ASSERT_TRUE(decompressed);
  EXPECT_EQ(bytes_of(*decompressed), block);

  auto with_length = [&](uint32_t length) {
    StoreBytes copy = stored;
    common::store_u32_le(copy.data(), length);
    return decompress_block(DocStoreCompression::Lz4, OwnedBytes::copy_of(std::span<const uint8_t>(copy)));
  };
  auto huge = with_length(0xFFFFFFFF);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), IoErrorKind::InvalidData);
  EXPECT_NE(huge.error().display().find("impossible length"), std::string::npos);
  auto longer = with_length(1001);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().display(), "doc store block not completely decompressed, data corruption");
  auto shorter = with_length(999);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().kind(), IoErrorKind::InvalidData);
  auto tiny = decompress_block(DocStoreCompression::Lz4, OwnedBytes::copy_of(std::span<const uint8_t>(stored.data(), 3)));
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind(), IoErrorKind::InvalidData);

  // The most one compressed byte can expand to is accepted as a length,
  // and a long run really does compress that far.
  StoreBytes zeros(100000, 0);
  ASSERT_TRUE(compress_block(DocStoreCompression::Lz4, zeros, stored));
  EXPECT_LE(zeros.size(), (stored.size() - 4) * 255 + 16);
  auto back = decompress_block(DocStoreCompression::Lz4, OwnedBytes::copy_of(std::span<const uint8_t>(stored)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->len(), zeros.size());
}

TEST(StoreReader, DamagedSkipIndexIsRefusedAtOpen) {
  const StoreBytes file = write_store(sample_documents(100, 20), DocStoreCompression::None, 60, false);
  const uint64_t skip = skip_index_offset(file);
  ASSERT_EQ(file[skip], 0x82);  // two layers
  struct Case {
    std::vector<std::pair<uint64_t, uint8_t>> edits;  // (position from the skip index, new byte)
    const char* error;
  };
  const Case cases[] = {
      {{{0, 0x7F}, {1, 0x7F}, {2, 0x7F}, {3, 0x7F}}, "more layers than bytes"},
      {{{0, 0xFF}, {1, 0xFF}, {2, 0xFF}}, "more layers than bytes"},
      {{{2, 0xFE}}, "a layer ends past the skip index"},
      {{{2, 0x81}}, "layer ends decrease"},
      {{{3, 0x80}}, "a block must hold 1 to 8 checkpoints"},
      {{{3, 0x89}}, "a block must hold 1 to 8 checkpoints"},
      {{{4, 0x81}}, "a layer does not index the blocks of the layer below it"},
  };
  for (const Case& c : cases) {
    StoreBytes damaged = file;
    for (auto [at, value] : c.edits) damaged[skip + at] = value;
    EXPECT_EQ(open_error(damaged), std::string("doc store skip index is corrupted: ") + c.error);
  }
  // Layer 0 whose first block does not start at document 0.
  StoreBytes moved = file;
  const uint64_t layer0 = skip + 3 + (file[skip + 1] & 0x7F);
  ASSERT_EQ(moved[layer0 + 1], 0x80);
  moved[layer0 + 1] = 0x81;
  EXPECT_EQ(open_error(moved), "doc store skip index is corrupted: block checkpoints do not follow each other");
  // A layer-0 checkpoint that leaves the data: the skip index moved one
  // byte later makes the blocks claim one byte less than the data holds.
  StoreBytes shifted = file;
  shifted.insert(shifted.begin() + static_cast<long>(skip), 0);
  common::store_u64_le(shifted.data() + shifted.size() - 24, skip + 1);
  EXPECT_EQ(open_error(shifted), "doc store skip index is corrupted: the blocks do not cover the data");
}

// The count read from the footer and the top of the skip index alone is the
// store's document count, with one, two and three layers and without any.
TEST(StoreReader, StatedCountIsTheStoresDocumentCount) {
  for (uint32_t count : {0u, 1u, 7u, 100u, 700u}) {
    SCOPED_TRACE(count);
    const StoreBytes file = write_store(sample_documents(count, 20), DocStoreCompression::None, 60, false);
    auto reader = StoreReader::open(slice_of(file), 0);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->num_docs(), count);
    auto stated = StoreReader::stated_num_docs(slice_of(file));
    ASSERT_TRUE(stated);
    EXPECT_EQ(*stated, count);
  }
  auto short_file = StoreReader::stated_num_docs(slice_of(StoreBytes(27, 0)));
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST(StoreReader, BlockThatFailsToLoadFailsEachOfItsLiveDocumentsOnce) {
  const auto docs = sample_documents(30, 30);
  StoreBytes file = write_store(docs, DocStoreCompression::Lz4, 400, false);
  auto reader = StoreReader::open(slice_of(file), 0);
  ASSERT_TRUE(reader);
  CheckpointCursor cursor = reader->checkpoints();
  cursor.next();
  Checkpoint second = *cursor.next();
  common::store_u32_le(file.data() + second.byte_start, 0xFFFFFFFF);  // impossible length
  reader = StoreReader::open(slice_of(file), 0);
  ASSERT_TRUE(reader);
  auto iter = reader->iter_document_bytes();
  uint64_t misses_before = reader->cache_counts().misses;
  for (uint32_t doc = 0; doc < 30; ++doc) {
    auto next = iter.next();
    ASSERT_TRUE(next);
    bool in_second = doc >= second.doc_start && doc < second.doc_end;
    ASSERT_EQ(next->has_value(), !in_second) << doc;
    if (in_second) {
      EXPECT_EQ(next->error().kind(), EngineErrorKind::IoError);
      EXPECT_EQ(next->error().io_error()->kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(next->error().io_error()->display(), "error when reading block in doc store");
    } else {
      EXPECT_EQ(bytes_of(**next), docs[doc]);
    }
  }
  EXPECT_FALSE(iter.next());
  EXPECT_EQ(reader->cache_counts().misses - misses_before, 2u);  // the first block was loaded at creation
  auto lookup = reader->get_document_bytes(second.doc_start);
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().kind(), EngineErrorKind::IoError);
}

// Every single-byte change and every truncation of a store gives values or
// errors, never a crash, an out-of-bounds read or a runaway allocation.
TEST(StoreReader, CorruptionSweep) {
  const auto docs = sample_documents(24, 12);
  for (DocStoreCompression compression : {DocStoreCompression::None, DocStoreCompression::Lz4}) {
    const StoreBytes file = write_store(docs, compression, 60, false);
    auto exercise = [&](const StoreBytes& bytes) {
      auto reader = StoreReader::open(slice_of(bytes), 2);
      if (!reader) return;
      for (uint32_t doc = 0; doc <= reader->num_docs() && doc < 64; ++doc) (void)reader->get_document_bytes(doc);
      auto iter = reader->iter_document_bytes();
      for (int i = 0; i < 64 && iter.next(); ++i) {
      }
    };
    for (size_t at = 0; at < file.size(); ++at) {
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        StoreBytes damaged = file;
        damaged[at] ^= mask;
        exercise(damaged);
      }
    }
    for (size_t len = 0; len < file.size(); ++len) exercise(StoreBytes(file.begin(), file.begin() + len));
  }
}

TEST(StoreReader, SharedReaderServesManyThreads) {
  const auto docs = sample_documents(300, 40);
  auto reader = StoreReader::open(slice_of(write_store(docs, DocStoreCompression::Lz4, 500, false)), 3);
  ASSERT_TRUE(reader);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 500; ++i) {
        uint32_t doc = rng() % 300;
        auto bytes = reader->get_document_bytes(doc);
        if (!bytes || bytes_of(*bytes) != docs[doc]) wrong++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  BlockCacheCounts counts = reader->cache_counts();
  EXPECT_EQ(counts.hits + counts.misses, 2000u);
  EXPECT_LE(counts.num_entries, 3u);
}

}  // namespace
}  // namespace sarnix
