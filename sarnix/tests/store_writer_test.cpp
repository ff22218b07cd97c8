/*
 * Tests for the document store writer. Each test writes documents into an in-memory file through
 * the writer, either in the caller's thread or on a dedicated compressor thread, then checks the
 * bytes or reads them back with `StoreReader`. Several tests pin exact layouts: block contents,
 * skip-index layers and the footer. Others cover block boundaries, stacking an existing store,
 * errors raised on either thread, and a writer dropped without `close`. The helpers near the top
 * open a store and compare its checkpoints and documents, so each test only states what it
 * expects.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/schema/schema.h"
#include "sarnix/store/footer.h"
#include "sarnix/store/index/skip_index_builder.h"
#include "sarnix/store/reader.h"
#include "sarnix/store/writer.h"
#include "support/memory_write.h"
#include "support/store_files.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::memory_write_handle;
using test_support::MemoryFile;
using test_support::sample_document;
using test_support::slice_of;
using test_support::StoreBytes;
using test_support::write_store;

// Every test that loops over this array runs once with no compression and once with lz4.
constexpr DocStoreCompression kCompressions[] = {DocStoreCompression::None, DocStoreCompression::Lz4};

// Opens a reader over bytes already in memory. `cache_blocks` goes straight to
// `StoreReader::open`; the random test passes 0, 1 or 2.
StoreReader open_store(const StoreBytes& bytes, size_t cache_blocks = 10) {
  auto reader = StoreReader::open(slice_of(bytes), cache_blocks);
  EXPECT_TRUE(reader) << reader.error().display();
  return std::move(*reader);
}

// Walks the reader's checkpoint cursor until it returns nothing, so the result lists every block
// in store order.
std::vector<Checkpoint> all_checkpoints(const StoreReader& reader) {
  std::vector<Checkpoint> out;
  CheckpointCursor cursor = reader.checkpoints();
  while (auto checkpoint = cursor.next()) out.push_back(*checkpoint);
  return out;
}

// Documents per block, computed as `doc_end - doc_start`. For example, a checkpoint {0, 3, 0, 100}
// counts 3.
std::vector<uint32_t> block_doc_counts(const StoreReader& reader) {
  std::vector<uint32_t> counts;
  for (const Checkpoint& checkpoint : all_checkpoints(reader)) counts.push_back(checkpoint.doc_end - checkpoint.doc_start);
  return counts;
}

// Copies the owned bytes so they can be compared with `==` against the expected documents.
StoreBytes bytes_of(const common::OwnedBytes& bytes) { return StoreBytes(bytes.data(), bytes.data() + bytes.len()); }

// Every document reads back, by lookup and by iteration.
void expect_documents(const StoreReader& reader, const std::vector<StoreBytes>& docs) {
  // The lookups below rely on this count matching first, because `docs[doc]` is indexed by the
  // same number.
  ASSERT_EQ(reader.num_docs(), docs.size());
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    auto bytes = reader.get_document_bytes(doc);
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(bytes_of(*bytes), docs[doc]) << "doc " << doc;
  }
  auto iter = reader.iter_document_bytes();
  for (const StoreBytes& expected : docs) {
    auto next = iter.next();
    // `next` must be present and must also hold a successful result. An error here stops the test
    // instead of being dereferenced.
    ASSERT_TRUE(next && *next);
    EXPECT_EQ(bytes_of(**next), expected);
  }
  // After the last expected document, the iterator must be exhausted rather than yield extra
  // documents.
  EXPECT_FALSE(iter.next());
}

// The number of checkpoints of each skip-index block, per layer, top layer first.
std::vector<std::vector<size_t>> layer_shapes(const StoreBytes& file) {
  // Bytes 4 to 11 of the footer hold the skip index's starting offset as a little-endian u64. The
  // footer begins `kSizeInBytes` bytes before the end of the file.
  uint64_t offset = common::load_u64_le(file.data() + file.size() - DocStoreFooter::kSizeInBytes + 4);
  // The skip index runs from its offset up to the start of the footer.
  std::span<const uint8_t> cursor(file.data() + offset, file.size() - DocStoreFooter::kSizeInBytes - offset);
  // Each `deserialize` call consumes bytes from `cursor`. After the layer count and the layer end
  // offsets are read, `cursor` starts at the first layer's data.
  uint64_t num_layers = *common::VInt::deserialize(cursor);
  std::vector<uint64_t> ends;
  for (uint64_t i = 0; i < num_layers; ++i) ends.push_back(*common::VInt::deserialize(cursor));
  std::vector<std::vector<size_t>> shapes;
  uint64_t start = 0;
  // The end offsets are measured from the start of the layer data. Each layer therefore spans from
  // the previous end to its own end.
  for (uint64_t end : ends) {
    std::span<const uint8_t> layer = cursor.subspan(start, end - start);
    std::vector<size_t> shape;
    std::vector<Checkpoint> block;
    // Each layer is a series of checkpoint blocks. `read_checkpoint_block` consumes one block from
    // `layer`, and its size is recorded as one entry of the shape.
    while (!layer.empty()) {
      EXPECT_TRUE(read_checkpoint_block(layer, block));
      shape.push_back(block.size());
    }
    shapes.push_back(shape);
    start = end;
  }
  return shapes;
}

TEST(StoreWriter, EmptyStoreIsOneByteOfSkipIndexAndTheFooter) {
  for (DocStoreCompression compression : kCompressions) {
    for (bool dedicated : {false, true}) {
      // With no documents, the file is only the skip index and the footer.
      StoreBytes file = write_store({}, compression, 16384, dedicated);
      // The first byte is the whole skip index. The 28-byte footer follows: its offset field is 0
      // because the skip index starts at byte 0, and its byte 12 is the compression id. The rest
      // is zero-padded to 1 + 28 = 29 bytes.
      StoreBytes expected = {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, compression_id(compression)};
      expected.resize(29, 0);
      EXPECT_EQ(file, expected);

      StoreReader reader = open_store(file);
      EXPECT_EQ(reader.num_docs(), 0u);
      EXPECT_TRUE(all_checkpoints(reader).empty());
      EXPECT_FALSE(reader.iter_document_bytes().next());
      // Looking up a document in an empty store is an `InvalidArgument` error, not a crash or an
      // empty result.
      auto missing = reader.get_document_bytes(0);
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error().kind(), EngineErrorKind::InvalidArgument);
      EXPECT_EQ(*missing.error().text(), "Failed to lookup Doc #0.");
    }
  }
}

TEST(StoreWriter, TwoBlockExampleGivesItsExactBytes) {
  // Uncompressed blocks of 100 bytes (3 documents of 28) and 80 bytes (2 of 34).
  std::vector<StoreBytes> docs;
  // Documents 0 to 2 are 28 bytes and documents 3 and 4 are 34 bytes.
  for (uint32_t doc = 0; doc < 5; ++doc) docs.push_back(sample_document(doc, doc < 3 ? 28 : 34));
  for (bool dedicated : {false, true}) {
    // The flush list {2} closes a block after document 2. The 1 MiB block size never closes one by
    // itself.
    StoreBytes file = write_store(docs, DocStoreCompression::None, 1 << 20, dedicated, {2});
    // First block: 3 × 28 = 84 data bytes, plus 3 four-byte offsets, plus a four-byte count, is
    // 100. Second block: 2 × 34 + 2 × 4 + 4 = 80. Together that is 180 bytes, then 9 bytes of skip
    // index and the 28-byte footer.
    ASSERT_EQ(file.size(), 180u + 9 + 28);
    StoreBytes tail(file.begin() + 180, file.end());
    // The footer's offset field holds 180, written as the byte 0xB4, because the skip index starts
    // right after the 180 bytes of blocks.
    StoreBytes expected = {0x81, 0x87, 0x82, 0x80, 0x80, 0x83, 0xE4, 0x82, 0xD0,  // skip index
                           0x01, 0, 0, 0, 0xB4, 0, 0, 0, 0, 0, 0, 0, 0x00};       // footer, compression none
    expected.resize(9 + 28, 0);
    EXPECT_EQ(tail, expected);
    // The first block: documents back to back, their offsets, their count.
    EXPECT_EQ(common::load_u32_le(file.data() + 84), 0u);
    EXPECT_EQ(common::load_u32_le(file.data() + 88), 28u);
    EXPECT_EQ(common::load_u32_le(file.data() + 92), 56u);
    EXPECT_EQ(common::load_u32_le(file.data() + 96), 3u);

    StoreReader reader = open_store(file);
    // A checkpoint here is {doc_start, doc_end, byte_start, byte_end}, with both ends exclusive.
    EXPECT_EQ(all_checkpoints(reader), (std::vector<Checkpoint>{{0, 3, 0, 100}, {3, 5, 100, 180}}));
    // Document 4 is the second document of the block stored at bytes 100-179.
    auto doc4 = reader.get_document_bytes(4);
    ASSERT_TRUE(doc4);
    EXPECT_EQ(bytes_of(*doc4), docs[4]);
    expect_documents(reader, docs);
  }

  // The same skip index and an lz4 footer, from the parts that write them.
  SkipIndexBuilder builder;
  builder.insert({0, 3, 0, 100});
  builder.insert({3, 5, 100, 180});
  StoreBytes skip;
  builder.write(skip);
  EXPECT_EQ(skip, (StoreBytes{0x81, 0x87, 0x82, 0x80, 0x80, 0x83, 0xE4, 0x82, 0xD0}));
  // Only byte 12, the compression id, differs from the uncompressed footer above.
  auto footer = DocStoreFooter{180, DocStoreCompression::Lz4}.to_bytes();
  StoreBytes expected_footer = {0x01, 0, 0, 0, 0xB4, 0, 0, 0, 0, 0, 0, 0, 0x01};
  expected_footer.resize(28, 0);
  EXPECT_EQ(StoreBytes(footer.begin(), footer.end()), expected_footer);
}

TEST(StoreWriter, FlushTestCountsEightBytesPerDocumentAndIsStrict) {
  // Documents of 10 bytes: after k documents the test sees 10k + 8k = 18k.
  std::vector<StoreBytes> docs;
  for (uint32_t doc = 0; doc < 14; ++doc) docs.push_back(sample_document(doc, 10));
  // block size 108: 6 documents give exactly 108 (kept open), the 7th closes the block.
  EXPECT_EQ(block_doc_counts(open_store(write_store(docs, DocStoreCompression::Lz4, 108, false))),
            (std::vector<uint32_t>{7, 7}));
  // block size 107: 6 documents give 108 > 107.
  EXPECT_EQ(block_doc_counts(open_store(write_store(docs, DocStoreCompression::Lz4, 107, false))),
            (std::vector<uint32_t>{6, 6, 2}));
}

TEST(StoreWriter, DocumentLargerThanABlockEndsItsBlock) {
  std::vector<StoreBytes> docs = {sample_document(0, 200), sample_document(1, 5), sample_document(2, 5),
                                  sample_document(3, 200), sample_document(4, 5)};
  for (DocStoreCompression compression : kCompressions) {
    // Block size 50. Document 0 alone counts 208, so it closes a block of 1. Documents 1 and 2
    // stay under 50, and document 3 pushes the total past 50, closing a block of 3. Document 4 is
    // left for the final block.
    StoreReader reader = open_store(write_store(docs, compression, 50, true));
    EXPECT_EQ(block_doc_counts(reader), (std::vector<uint32_t>{1, 3, 1}));
    expect_documents(reader, docs);
  }
}

TEST(StoreWriter, SkipIndexLayersByNumberOfBlocks) {
  struct Case {
    uint32_t blocks;
    std::vector<std::vector<size_t>> shapes;  // top layer first
  };
  // The shapes show blocks of at most 8 checkpoints. A new layer appears once the layer below has
  // 8 or more checkpoints. For example, 65 blocks give 9 bottom blocks (8 × 8 + 1), then 2 blocks
  // above them (8 + 1), then a top layer of 2.
  const Case cases[] = {
      {1, {{1}}},
      {7, {{7}}},
      {8, {{1}, {8}}},
      {9, {{2}, {8, 1}}},
      {64, {{1}, {8}, {8, 8, 8, 8, 8, 8, 8, 8}}},
      {65, {{2}, {8, 1}, {8, 8, 8, 8, 8, 8, 8, 8, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<StoreBytes> docs;
    // Document sizes vary from 3 to 7 bytes. Because blocks are closed only by the flush list,
    // sizes do not affect the layer shapes.
    for (uint32_t doc = 0; doc < c.blocks * 2; ++doc) docs.push_back(sample_document(doc, 3 + doc % 5));
    std::vector<uint32_t> flush_after;
    // Flushing after every odd document gives exactly `blocks` blocks of two documents each.
    for (uint32_t doc = 1; doc < docs.size(); doc += 2) flush_after.push_back(doc);
    StoreBytes file = write_store(docs, DocStoreCompression::Lz4, 1 << 20, false, flush_after);
    EXPECT_EQ(layer_shapes(file), c.shapes) << c.blocks << " blocks";
    StoreReader reader = open_store(file);
    EXPECT_EQ(all_checkpoints(reader).size(), c.blocks);
    expect_documents(reader, docs);
  }
}

TEST(StoreWriter, RandomStoresReadBackAndBothModesWriteTheSameBytes) {
  // The fixed seed makes every round reproducible. Round sizes go up to 399 documents, document
  // sizes up to 299 bytes, and block sizes from 0 to 3000.
  std::mt19937 rng(18);
  for (int round = 0; round < 12; ++round) {
    std::vector<StoreBytes> docs(rng() % 400);
    for (uint32_t doc = 0; doc < docs.size(); ++doc) docs[doc] = sample_document(doc + round, rng() % 300);
    uint64_t block_size = std::uniform_int_distribution<uint64_t>(0, 3000)(rng);
    DocStoreCompression compression = kCompressions[round % 2];
    StoreBytes same_thread = write_store(docs, compression, block_size, false);
    StoreBytes dedicated = write_store(docs, compression, block_size, true);
    // The dedicated-thread mode must produce the same bytes as same-thread mode, not just
    // equivalent content.
    EXPECT_EQ(same_thread, dedicated);
    expect_documents(open_store(dedicated, round % 3), docs);
  }
}

TEST(StoreWriter, StackedStoresReadBackCompletely) {
  std::vector<StoreBytes> stacked_docs;
  for (uint32_t doc = 0; doc < 20; ++doc) stacked_docs.push_back(sample_document(100 + doc, 40));
  for (DocStoreCompression compression : kCompressions) {
    for (bool dedicated : {false, true}) {
      StoreBytes other = write_store(stacked_docs, compression, 200, false);
      StoreReader other_reader = open_store(other);
      const std::vector<Checkpoint> other_checkpoints = all_checkpoints(other_reader);
      // Stacking is only meaningful here if the source store has more than one block, with the
      // 200-byte block size splitting the 20 documents of 40 bytes.
      ASSERT_GT(other_checkpoints.size(), 1u);

      auto file = std::make_shared<MemoryFile>();
      auto writer = StoreWriter::create(memory_write_handle(file), compression, 1 << 20, dedicated);
      ASSERT_TRUE(writer);
      std::vector<StoreBytes> docs;
      for (uint32_t doc = 0; doc < 3; ++doc) {
        docs.push_back(sample_document(doc, 25));
        ASSERT_TRUE(writer->add_document_bytes(docs.back()));
      }
      // The three documents added so far are closed into their own block before the stacked
      // blocks, as the checks on `checkpoints[0]` show.
      ASSERT_TRUE(writer->stack_store(other_reader));
      docs.insert(docs.end(), stacked_docs.begin(), stacked_docs.end());
      for (uint32_t doc = 0; doc < 2; ++doc) {
        docs.push_back(sample_document(50 + doc, 25));
        ASSERT_TRUE(writer->add_document_bytes(docs.back()));
      }
      ASSERT_TRUE(writer->close());
      StoreBytes merged = file->snapshot();

      StoreReader reader = open_store(merged);
      std::vector<Checkpoint> checkpoints = all_checkpoints(reader);
      // The count is one own block before the stacked blocks and one after, for the two later
      // documents.
      ASSERT_EQ(checkpoints.size(), other_checkpoints.size() + 2);
      // The stacked blocks start at document 3, right after the own first block.
      uint64_t first_block_end = checkpoints[0].byte_end;
      EXPECT_EQ(checkpoints[0].doc_end, 3u);
      for (size_t i = 0; i < other_checkpoints.size(); ++i) {
        const Checkpoint& original = other_checkpoints[i];
        // Stacked checkpoints are the source's checkpoints shifted by 3 documents and by the byte
        // length of the first block.
        EXPECT_EQ(checkpoints[i + 1], (Checkpoint{original.doc_start + 3, original.doc_end + 3,
                                                  original.byte_start + first_block_end,
                                                  original.byte_end + first_block_end}));
      }
      // The stacked bytes are copied unchanged.
      StoreBytes copied(merged.begin() + first_block_end,
                        merged.begin() + first_block_end + static_cast<long>(other_reader.data().len()));
      EXPECT_EQ(copied, StoreBytes(other.begin(), other.begin() + static_cast<long>(other_reader.data().len())));
      expect_documents(reader, docs);
    }
  }
}

TEST(StoreWriter, StackedStoreOfSeveralMegabytesIsCopiedWholeFromMemoryAndFromAMappedFile) {
  // Larger than the piece a stack copies at once, read from the heap and
  // from a mapped file whose pages are handed back as they are copied.
  std::vector<StoreBytes> stacked_docs;
  // The 48 documents of at least 64 KiB each make the source larger than 3 MiB, which the
  // assertion below confirms.
  for (uint32_t doc = 0; doc < 48; ++doc) stacked_docs.push_back(sample_document(doc, 64 * 1024 + doc));
  const StoreBytes other = write_store(stacked_docs, DocStoreCompression::None, 200'000, false);
  ASSERT_GT(other.size(), size_t{3} << 20);
  test_support::TempDir dir;
  test_support::write_file(dir.path / "other.store",
                           std::string_view(reinterpret_cast<const char*>(other.data()), other.size()));
  auto mmap = MmapDirectory::open(dir.path);
  ASSERT_TRUE(mmap);
  auto mapped = mmap->open_read("other.store");
  ASSERT_TRUE(mapped);
  // The same stacking is done once from a heap slice and once from the memory-mapped copy of the
  // same bytes.
  for (const common::FileSlice& source : {slice_of(other), *mapped}) {
    auto other_reader = StoreReader::open(source, 10);
    ASSERT_TRUE(other_reader) << other_reader.error().display();
    auto file = std::make_shared<MemoryFile>();
    auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::None, 1 << 20, false);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->stack_store(*other_reader));
    ASSERT_TRUE(writer->close());
    const StoreBytes merged = file->snapshot();
    EXPECT_EQ(StoreBytes(merged.begin(), merged.begin() + static_cast<long>(other_reader->data().len())),
              StoreBytes(other.begin(), other.begin() + static_cast<long>(other_reader->data().len())));
    expect_documents(open_store(merged), stacked_docs);
    // The source still reads whole after its pages were handed back.
    expect_documents(*other_reader, stacked_docs);
  }
}

TEST(StoreWriter, StackingAStoreOfAnotherCompressionIsRefused) {
  for (bool dedicated : {false, true}) {
    // The source is uncompressed and the writer uses lz4, so the compressions differ.
    StoreReader other = open_store(write_store({sample_document(0, 10)}, DocStoreCompression::None, 100, false));
    auto file = std::make_shared<MemoryFile>();
    auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 100, dedicated);
    ASSERT_TRUE(writer);
    auto stacked = writer->stack_store(other);
    // The compressor thread reports it with its next request or at close.
    if (stacked) stacked = writer->close();
    ASSERT_FALSE(stacked);
    EXPECT_EQ(stacked.error().display(), "cannot stack a doc store compressed differently");
  }
}

TEST(StoreWriter, EmptyDocumentsAreKept) {
  // Zero-length documents must round-trip, both mixed with others and as the only document of a
  // store.
  const std::vector<StoreBytes> docs = {{}, {}, {1}, {}};
  for (bool dedicated : {false, true}) {
    expect_documents(open_store(write_store(docs, DocStoreCompression::Lz4, 16384, dedicated)), docs);
    expect_documents(open_store(write_store({{}}, DocStoreCompression::None, 16384, dedicated)), {{}});
  }
}

SchemaPtr one_stored_field() {
  SchemaBuilder builder;
  // Three of `TextOptions`' four fields are given as literal values here.
  builder.add_field("text", FieldType::text(TextOptions{std::nullopt, true, {}, false}));
  return builder.build();
}

TEST(StoreWriter, StoredDocumentsAreEncodedAndAFailedOneIsNotAdded) {
  SchemaPtr schema = one_stored_field();
  auto file = std::make_shared<MemoryFile>();
  auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 16384, true);
  ASSERT_TRUE(writer);
  std::vector<FieldValue> first = {{Field(0), OwnedValue::from_str("ab")}};
  ASSERT_TRUE(writer->add_stored_document(first, *schema));
  // A pre-tokenized text inside an array is written as JSON, which fails here.
  std::vector<FieldValue> bad = {
      {Field(0), OwnedValue::from_array({OwnedValue::from_pre_tokenized(PreTokenizedString{"\xff", {}})})}};
  auto refused = writer->add_stored_document(bad, *schema);
  // The rejected document must not take a document id. The reader below sees exactly two
  // documents, "ab" and "cd".
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Failed to dump PreTokenizedString to json.");
  std::vector<FieldValue> second = {{Field(0), OwnedValue::from_str("cd")}};
  ASSERT_TRUE(writer->add_stored_document(second, *schema));
  ASSERT_TRUE(writer->close());

  StoreReader reader = open_store(file->snapshot());
  // Document 0 is 0x81, field 0 as u32, then the text "ab".
  expect_documents(reader, {{0x81, 0, 0, 0, 0, 0, 0x82, 'a', 'b'}, {0x81, 0, 0, 0, 0, 0, 0x82, 'c', 'd'}});
}

TEST(StoreWriter, CompressorRunsOnItsNamedThread) {
  for (bool dedicated : {false, true}) {
    auto file = std::make_shared<MemoryFile>();
    // With block size 0, any document exceeds the limit, so the first add closes a block and hands
    // it to the compressor.
    auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 0, dedicated);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_document_bytes(sample_document(0, 10)));
    ASSERT_TRUE(writer->close());
    // `MemoryFile` records which thread wrote to it. Only the dedicated mode writes from the named
    // thread.
    EXPECT_EQ(file->writer_thread == "docstore-compressor-thread", dedicated);
  }
}

// Documents big enough that every block goes straight through the 8 KiB write buffer.
constexpr size_t kUnbufferedDoc = 9000;

TEST(StoreWriter, WriteErrorIsReturnedByCloseInBothModes) {
  for (bool dedicated : {false, true}) {
    auto file = std::make_shared<MemoryFile>();
    // With `fail_after` at 0, the first write to the file fails with "disk full".
    file->fail_after = 0;
    auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::None, 0, dedicated);
    ASSERT_TRUE(writer);
    auto added = writer->add_document_bytes(sample_document(0, kUnbufferedDoc));
    // Same-thread mode writes at once; the thread reports later.
    EXPECT_EQ(added.has_value(), dedicated);
    auto closed = writer->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display(), "disk full");
    // A failed write must leave the file unterminated.
    EXPECT_FALSE(file->terminated);
  }
}

TEST(StoreWriter, ThreadErrorIsReturnedByTheNextAddAndByClose) {
  auto file = std::make_shared<MemoryFile>();
  file->fail_after = 0;
  auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::None, 0, true);
  ASSERT_TRUE(writer);
  common::IoResult<void> added;
  // Adds are retried with short pauses until the thread's failure comes back. The 10000-try cap
  // keeps the loop bounded if it never does.
  for (int i = 0; i < 10000 && added; ++i) {
    added = writer->add_document_bytes(sample_document(i, kUnbufferedDoc));
    if (added) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "disk full");
  // Later adds and close report the same error, never a new one.
  auto again = writer->add_document_bytes(sample_document(0, 1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "disk full");
  auto closed = writer->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "disk full");
  // Even a second `close` repeats the stored write error. This differs from a writer whose first
  // close succeeded.
  auto closed_again = writer->close();
  ASSERT_FALSE(closed_again);
  EXPECT_EQ(closed_again.error().display(), "disk full");
}

TEST(StoreWriter, FailureToCompleteTheFileIsReturnedByClose) {
  for (bool dedicated : {false, true}) {
    auto file = std::make_shared<MemoryFile>();
    // Every write succeeds here, and only the final completion step fails, with "sync failed".
    file->fail_terminate = true;
    auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 100, dedicated);
    ASSERT_TRUE(writer);
    for (uint32_t doc = 0; doc < 50; ++doc) ASSERT_TRUE(writer->add_document_bytes(sample_document(doc, 30)));
    auto closed = writer->close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().display(), "sync failed");
  }
}

TEST(StoreWriter, SecondCloseOfADedicatedWriterFindsTheThreadJoined) {
  auto file = std::make_shared<MemoryFile>();
  auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 100, true);
  ASSERT_TRUE(writer);
  // A first close that succeeds joins the compressor thread.
  ASSERT_TRUE(writer->close());
  auto again = writer->close();
  ASSERT_FALSE(again);
  // The next close finds no thread to join and reports an I/O error of kind `Other`.
  EXPECT_EQ(again.error().display(), "Thread already joined.");
  EXPECT_EQ(again.error().kind(), common::IoErrorKind::Other);
}

TEST(StoreWriter, WriterDroppedWithoutCloseLeavesTheFileUnfinishedAndJoinsItsThread) {
  for (bool dedicated : {false, true}) {
    for (bool failed : {false, true}) {
      auto file = std::make_shared<MemoryFile>();
      // Each combination of mode and write failure is covered. With a failure, the add loop stops
      // at the first refused document.
      if (failed) file->fail_after = 0;
      {
        // The writer is destroyed at the end of this block without `close` being called.
        auto writer = StoreWriter::create(memory_write_handle(file), DocStoreCompression::Lz4, 100, dedicated);
        ASSERT_TRUE(writer);
        for (uint32_t doc = 0; doc < 200; ++doc) {
          if (!writer->add_document_bytes(sample_document(doc, 30))) break;
        }
      }
      // Every thread is gone: the file is never touched again.
      StoreBytes after = file->snapshot();
      // The 5 ms wait gives any surviving thread time to write. The snapshot must stay the same.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(file->snapshot(), after);
      EXPECT_FALSE(file->terminated);
      // No footer was written, so the bytes cannot be opened as a store.
      EXPECT_FALSE(StoreReader::open(slice_of(after), 1).has_value());
    }
  }
}

}  // namespace
}  // namespace sarnix
