#include <gtest/gtest.h>

#include <lz4.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-common/unicode.h"
#include "sarnix-common/vint.h"
#include "sarnix/store/block_compression.h"
#include "sarnix/store/footer.h"
#include "sarnix/store/reader.h"
#include "sarnix/store/stored_value.h"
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
  EXPECT_EQ(doc_range_in_block(good.as_span(), 0), (std::pair<uint64_t, uint64_t>{0, 2}));
  EXPECT_EQ(doc_range_in_block(good.as_span(), 1), (std::pair<uint64_t, uint64_t>{2, 2}));
  EXPECT_EQ(doc_range_in_block(good.as_span(), 2), (std::pair<uint64_t, uint64_t>{2, 5}));

  auto at_count = doc_range_in_block(good.as_span(), 3);
  ASSERT_FALSE(at_count);
  EXPECT_EQ(at_count.error().kind(), EngineErrorKind::IoError);
  EXPECT_EQ(at_count.error().io_error()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(at_count.error().io_error()->display(), "failed to fill whole buffer");
  auto past_count = doc_range_in_block(good.as_span(), 4);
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
    auto range = doc_range_in_block(c.block, c.position);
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
      LeadingTexts texts({{0}, {1, 3}});
      for (uint32_t doc = 0; doc <= reader->num_docs() && doc < 64; ++doc) {
        (void)reader->get_document_bytes(doc);
        (void)reader->read_leading_texts(doc, texts);
      }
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

// Stored documents whose values are texts, with a search hit's requests:
// the whole "kind" (field 0) and "path" (field 1), 200 characters of "text"
// (field 2).
StoreBytes stored_document(const std::vector<std::pair<Field, OwnedValue>>& values) {
  StoreBytes out;
  common::VInt::serialize_into_vec(values.size(), out);
  for (const auto& [field, value] : values) {
    common::append_uint_le(out, field, 4);
    EXPECT_TRUE(serialize_stored_value(value, out));
  }
  return out;
}

StoreBytes text_document(std::string_view kind, std::string_view path, std::string_view text) {
  return stored_document(
      {{0, OwnedValue::from_str(kind)}, {1, OwnedValue::from_str(path)}, {2, OwnedValue::from_str(text)}});
}

const std::vector<StoredTextRequest> kHitRequests = {{0}, {1}, {2, 200}};

// The texts a hit shows, from the whole document: the first value of each
// field when it is a String, cut as asked.
std::vector<std::optional<std::string>> texts_of_whole(const StoreBytes& doc) {
  auto values = deserialize_stored_document(doc);
  EXPECT_TRUE(values);
  std::vector<std::optional<std::string>> texts;
  for (const StoredTextRequest& request : kHitRequests) {
    std::optional<std::string> text;
    for (const auto& [field, value] : *values) {
      if (field != request.field) continue;
      if (const std::string* str = value.as_str()) {
        text = std::string(common::first_scalar_values(*str, request.max_chars));
      }
      break;
    }
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::optional<std::string>> texts_read(const LeadingTexts& read) {
  std::vector<std::optional<std::string>> texts;
  for (size_t i = 0; i < kHitRequests.size(); ++i) {
    if (auto text = read.text(i)) {
      texts.emplace_back(std::string(*text));
    } else {
      texts.emplace_back();
    }
  }
  return texts;
}

// A text of `len` bytes that starts with characters of two and three bytes,
// so that 200 characters are not 200 bytes.
std::string long_text(size_t len, char fill) {
  std::string text;
  for (int i = 0; i < 90; ++i) text += "\xC3\xA9";    // é
  for (int i = 0; i < 60; ++i) text += "\xE2\x82\xAC";  // €
  while (text.size() < len) text += std::string(1, fill) + " words of a long pasted reference ";
  return text;
}

// Small documents around two far larger than a store block: one whose text
// comes last, one whose text comes first, and documents whose values are
// not all plain strings.
std::vector<StoreBytes> documents_around_long_ones() {
  std::vector<StoreBytes> docs;
  for (int i = 0; i < 5; ++i) {
    docs.push_back(text_document("note", "notes/" + std::to_string(i) + ".md", "short note " + std::to_string(i)));
  }
  docs.push_back(text_document("note", "notes/long.md", long_text(3'000'000, 'a')));
  docs.push_back(stored_document({{2, OwnedValue::from_str(long_text(2'000'000, 'b'))},
                                  {1, OwnedValue::from_str("notes/text-first.md")},
                                  {0, OwnedValue::from_str("capture")}}));
  docs.push_back(stored_document({{0, OwnedValue::from_u64(7)}, {2, OwnedValue::from_str("kind is a number")}}));
  docs.push_back(stored_document({{2, OwnedValue::from_facet(Facet::from_text("/a/b").value())},
                                  {2, OwnedValue::from_str("a later text is not the first")},
                                  {1, OwnedValue::from_str("notes/facet.md")}}));
  docs.push_back(text_document("transcript", "folders/t/transcript.jsonl", "the last one"));
  return docs;
}

TEST(StoreReader, LeadingTextsOfDocumentsFarLargerThanABlockAreThoseOfTheWholeDocument) {
  const auto docs = documents_around_long_ones();
  // Blocks of the usual size (each long document ends its block), and one
  // block that holds every document (long ones in its middle).
  for (uint64_t block_size : {uint64_t{16384}, uint64_t{1} << 30}) {
    for (DocStoreCompression compression : {DocStoreCompression::Lz4, DocStoreCompression::None}) {
      for (size_t cache_blocks : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(testing::Message() << block_size << " " << static_cast<int>(compression) << " " << cache_blocks);
        const StoreBytes file = write_store(docs, compression, block_size, false);
        auto reader = StoreReader::open(slice_of(file), cache_blocks);
        ASSERT_TRUE(reader);
        LeadingTexts read(kHitRequests);
        for (uint32_t doc = 0; doc < docs.size(); ++doc) {
          auto status = reader->read_leading_texts(doc, read);
          ASSERT_TRUE(status) << doc << ": " << status.error().display();
          EXPECT_EQ(texts_read(read), texts_of_whole(docs[doc])) << doc;
        }
        // Blocks read in part, or whole after a part fell short, are not
        // cached (only the last block, of short documents, is), and the
        // long document still comes back whole.
        if (block_size == 16384 && cache_blocks > 0) {
          EXPECT_EQ(reader->cache_counts().num_entries, 1u);
        }
        auto whole = reader->get_document_bytes(5);
        ASSERT_TRUE(whole);
        EXPECT_EQ(bytes_of(*whole), docs[5]);
        auto missing = reader->read_leading_texts(static_cast<uint32_t>(docs.size()), read);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), EngineErrorKind::InvalidArgument);
        EXPECT_FALSE(read.text(0));
      }
    }
  }
}

// Where the long document lies in a store of blocks of the usual size: its
// block is the first; the documents before it are 0 to 4.
struct LongDocumentPlace {
  StoreBytes file;
  uint64_t doc_start = 0;    // in the uncompressed block
  uint64_t text_start = 0;   // the text's bytes, after its length
};

LongDocumentPlace long_document_place(const std::vector<StoreBytes>& docs, DocStoreCompression compression) {
  LongDocumentPlace place;
  place.file = write_store(docs, compression, 16384, false);
  for (uint32_t doc = 0; doc < 5; ++doc) place.doc_start += docs[doc].size();
  const std::string text = long_text(3'000'000, 'a');
  place.text_start = place.doc_start + docs[5].size() - text.size();
  return place;
}

TEST(StoreReader, DamageInWhatALeadingTextsReadReadsIsAnError) {
  const auto docs = documents_around_long_ones();
  const LongDocumentPlace plain = long_document_place(docs, DocStoreCompression::None);
  const LongDocumentPlace lz4 = long_document_place(docs, DocStoreCompression::Lz4);
  // The uncompressed block of the compressed store.
  auto lz4_reader = StoreReader::open(slice_of(lz4.file), 0);
  ASSERT_TRUE(lz4_reader);
  const Checkpoint first = *lz4_reader->checkpoints().next();
  ASSERT_EQ(first.doc_end, 6u);
  struct Case {
    const char* what;
    bool compressed;
    std::function<void(StoreBytes&)> damage;
    EngineErrorKind kind;
    std::string message;  // a part of the error's text; empty when the read succeeds
  };
  const uint64_t text_len_end = plain.text_start - 1;  // the last byte of the text's length
  const Case cases[] = {
      {"a byte of the snippet that is not UTF-8", false, [&](StoreBytes& f) { f[plain.text_start + 30] = 0xFF; },
       EngineErrorKind::DeserializeError, "stream did not contain valid UTF-8"},
      {"a character cut short within the snippet", false, [&](StoreBytes& f) { f[plain.text_start + 1] = 'x'; },
       EngineErrorKind::DeserializeError, "stream did not contain valid UTF-8"},
      {"a text longer than its document", false, [&](StoreBytes& f) { f[text_len_end] = 0xFF; },
       EngineErrorKind::DeserializeError, "failed to fill whole buffer"},
      {"an unknown type code for the kind", false, [&](StoreBytes& f) { f[plain.doc_start + 5] = 0x42; },
       EngineErrorKind::DeserializeError, "No field type is associated with code 66"},
      {"an entry count beyond the document", false,
       [&](StoreBytes& f) {
         f[plain.doc_start] = 0x7F;
         f[plain.doc_start + 1] = 0x7F;
         f[plain.doc_start + 2] = 0x7F;
         f[plain.doc_start + 3] = 0x81;
       },
       EngineErrorKind::DeserializeError, "entries in"},
      // Damage to a document before it: the whole block's offsets still
      // find the long one, whose texts are read as from an intact block.
      {"an unknown type code in a document before", false, [&](StoreBytes& f) { f[5] = 0x42; },
       EngineErrorKind::DeserializeError, ""},
      {"LZ4 data that refers before the block's start", true,
       [&](StoreBytes& f) {
         // A token of 15 literals and a match, the literals, then the
         // match's offset: 65535 bytes back from the 15th byte.
         StoreBytes bad = {0x0F};
         bad.insert(bad.end(), 15, 'x');
         bad.insert(bad.end(), {0xFF, 0xFF});
         std::copy(bad.begin(), bad.end(), f.begin() + static_cast<long>(first.byte_start + 4));
       },
       EngineErrorKind::IoError, "invalid LZ4 block data"},
      {"a block length the data cannot reach", true,
       [&](StoreBytes& f) { common::store_u32_le(f.data() + first.byte_start, 0x7FFFFFFF); }, EngineErrorKind::IoError,
       "impossible length"},
      // The part read ends in the long text, which then runs past the
      // block's end: the whole block, read next, shows the data longer.
      {"a block length that ends inside the long document", true,
       [&](StoreBytes& f) { common::store_u32_le(f.data() + first.byte_start, 100'000); }, EngineErrorKind::IoError,
       "invalid LZ4 block data"},
  };
  const std::vector<std::optional<std::string>> intact = texts_of_whole(docs[5]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreBytes file = c.compressed ? lz4.file : plain.file;
    c.damage(file);
    auto reader = StoreReader::open(slice_of(file), 100);
    ASSERT_TRUE(reader);
    LeadingTexts read(kHitRequests);
    auto status = reader->read_leading_texts(5, read);
    if (c.message.empty()) {
      ASSERT_TRUE(status) << status.error().display();
      EXPECT_EQ(texts_read(read), intact);
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), c.kind);
    EXPECT_NE(status.error().display().find(c.message), std::string::npos) << status.error().display();
    EXPECT_FALSE(read.text(2));
  }
}

// Bytes changed anywhere in the part of a long document's block that a
// read of its leading texts decompresses give texts or errors, never a
// crash or a read out of bounds.
TEST(StoreReader, DamagedStartOfALargeBlockNeverCrashesALeadingTextsRead) {
  const auto docs = documents_around_long_ones();
  for (DocStoreCompression compression : {DocStoreCompression::Lz4, DocStoreCompression::None}) {
    const LongDocumentPlace place = long_document_place(docs, compression);
    std::mt19937_64 rng(7);
    for (int round = 0; round < 150; ++round) {
      StoreBytes file = place.file;
      const size_t at = rng() % (place.text_start + 2000);
      file[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      auto reader = StoreReader::open(slice_of(file), 0);
      if (!reader) continue;
      LeadingTexts read(kHitRequests);
      for (uint32_t doc : {0u, 4u, 5u}) (void)reader->read_leading_texts(doc, read);
    }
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
