#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/bitset.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/fieldnorm/fieldnorm_reader.h"
#include "sarnix/positions/position_reader.h"
#include "sarnix/postings/segment_postings.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/termdict/term_dictionary.h"
#include "support/memory_file.h"

namespace sarnix {
namespace {

using test_support::MemoryFile;
using Bytes = std::vector<uint8_t>;

// One term as the postings writers hand it over.
struct TermInput {
  explicit TermInput(std::string k, std::vector<DocId> d = {}, std::vector<uint32_t> t = {})
      : key(std::move(k)), docs(std::move(d)), tfs(std::move(t)) {}

  std::string key;
  std::vector<DocId> docs;
  std::vector<uint32_t> tfs;                     // empty: frequency 1 each
  std::vector<std::vector<uint32_t>> positions;  // absolute, per document ("position" fields)
  bool with_freqs = true;

  uint32_t tf(size_t i) const { return tfs.empty() ? 1 : tfs[i]; }
};

// One field written through the serializer, opened back as a field reader does.
struct WrittenField {
  RecordOption option = RecordOption::Basic;
  MemoryFile terms, postings, positions;
  common::FileSlice postings_section, postings_data, positions_data;
  std::optional<TermDictionary> dictionary;

  TermInfo info(const std::string& key) const {
    auto found = dictionary->lookup(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    EXPECT_TRUE(found.has_value() && found->has_value()) << key;
    return **found;
  }
  Bytes postings_of(const std::string& key) const {
    const TermInfo ti = info(key);
    auto bytes = postings_data.read_bytes_slice(ti.postings_range.start, ti.postings_range.end);
    return Bytes(bytes->as_span().begin(), bytes->as_span().end());
  }
  Bytes positions_of(const std::string& key) const {
    const TermInfo ti = info(key);
    auto bytes = positions_data.read_bytes_slice(ti.positions_range.start, ti.positions_range.end);
    return Bytes(bytes->as_span().begin(), bytes->as_span().end());
  }
  Result<SegmentPostings> open(const std::string& key, RecordOption wanted, DocId doc_limit = TERMINATED_DOC) const {
    return read_postings(info(key), postings_data, positions_data, option, wanted, doc_limit);
  }
};

SchemaPtr schema_with(RecordOption option) {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{option, true, "default"};
  builder.add_field("body", FieldType::text(text));
  return builder.build();
}

std::vector<uint32_t> deltas_of(const std::vector<uint32_t>& positions) {
  std::vector<uint32_t> deltas;
  uint32_t previous = 0;
  for (uint32_t p : positions) {
    deltas.push_back(p - previous);
    previous = p;
  }
  return deltas;
}

std::unique_ptr<WrittenField> write_field(RecordOption option, const std::vector<TermInput>& terms,
                                          std::optional<FieldNormReader> norms = std::nullopt,
                                          uint64_t total_tokens = 0) {
  auto field = std::make_unique<WrittenField>();
  field->option = option;
  InvertedIndexSerializer serializer(field->terms.write_handle(), field->postings.write_handle(),
                                     field->positions.write_handle(), schema_with(option));
  auto fs = serializer.new_field(0, total_tokens, std::move(norms));
  EXPECT_TRUE(fs.has_value());
  for (const TermInput& term : terms) {
    const auto* key = reinterpret_cast<const uint8_t*>(term.key.data());
    EXPECT_TRUE(fs->new_term({key, term.key.size()}, static_cast<uint32_t>(term.docs.size()), term.with_freqs));
    for (size_t i = 0; i < term.docs.size(); ++i) {
      if (option == RecordOption::Position && term.with_freqs) {
        const auto deltas = deltas_of(term.positions[i]);
        fs->write_doc(term.docs[i], static_cast<uint32_t>(deltas.size()), deltas);
      } else {
        fs->write_doc(term.docs[i], term.with_freqs ? term.tf(i) : 0, {});
      }
    }
    EXPECT_TRUE(fs->close_term().has_value());
  }
  EXPECT_TRUE(fs->close().has_value());
  EXPECT_TRUE(std::move(serializer).close().has_value());

  auto term_file = CompositeFile::open(field->terms.slice());
  auto postings_file = CompositeFile::open(field->postings.slice());
  auto positions_file = CompositeFile::open(field->positions.slice());
  EXPECT_TRUE(term_file && postings_file && positions_file);
  const common::FileSlice term_section = *term_file->section(0);
  field->dictionary = *TermDictionary::open(term_section.slice_to(term_section.len() - 4));
  field->postings_section = *postings_file->section(0);
  field->postings_data = field->postings_section.slice_from(8);
  field->positions_data = *positions_file->section(0);
  return field;
}

TermInput range_term(std::string key, DocId first, size_t count, uint32_t tf = 1) {
  TermInput term{std::move(key)};
  for (size_t i = 0; i < count; ++i) {
    term.docs.push_back(first + static_cast<DocId>(i));
    term.tfs.push_back(tf);
  }
  return term;
}

FieldNormReader norms_of(size_t docs, uint8_t id) {
  return FieldNormReader::from_bytes(common::OwnedBytes::from_vector(Bytes(docs, id)));
}

// ---- Byte layout ----

TEST(PostingsFormat, OneDocumentOfABasicField) {
  auto field = write_field(RecordOption::Basic, {TermInput{"a", {300}}});
  EXPECT_EQ(field->postings_of("a"), (Bytes{0x2C, 0x82}));
  EXPECT_EQ(field->info("a").doc_freq, 1u);
  EXPECT_TRUE(field->positions_data.is_empty());
}

TEST(PostingsFormat, TailOfThreeDocumentsWithFrequencies) {
  auto field = write_field(RecordOption::Freq, {TermInput{"a", {3, 7, 8}, {1, 2, 1}}});
  EXPECT_EQ(field->postings_of("a"), (Bytes{0x83, 0x84, 0x81, 0x81, 0x82, 0x81}));
  const TermInfo info = field->info("a");
  EXPECT_EQ(info.doc_freq, 3u);
  EXPECT_EQ(info.postings_range.end - info.postings_range.start, 6u);
}

TEST(PostingsFormat, TokenCountOpensTheFieldSection) {
  auto field = write_field(RecordOption::Freq, {TermInput{"a", {1}, {1}}}, std::nullopt, 0x0102030405060708ULL);
  auto head = field->postings_section.read_bytes_slice(0, 8);
  EXPECT_EQ(Bytes(head->as_span().begin(), head->as_span().end()),
            (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
}

TEST(PostingsFormat, FullBlockWithoutNormsCarriesTheNoBoundPair) {
  auto field = write_field(RecordOption::Freq, {range_term("a", 0, 128)});
  // VInt(8), entry (last 127, width 0 + 0x40, tf width 0, pair 0 0), empty blocks, no tail.
  EXPECT_EQ(field->postings_of("a"), (Bytes{0x88, 0x7F, 0, 0, 0, 0x40, 0x00, 0x00, 0x00}));
  auto block = read_block_postings(field->info("a"), field->postings_data, RecordOption::Freq, RecordOption::Freq);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->block_max_fieldnorm_id(), 0);
  EXPECT_EQ(block->block_max_term_freq(), 0u);
  EXPECT_FALSE(block->block_max().has_value());  // (0, 0) is no bound
}

TEST(PostingsFormat, TailAfterAFullBlockCountsFromTheBlocksLastDocument) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 0, 130)});
  // VInt(5), 5-byte entry: last doc 127, width 0 with the flag; tail deltas 1, 1.
  EXPECT_EQ(field->postings_of("a"), (Bytes{0x85, 127, 0, 0, 0, 0x40, 0x81, 0x81}));
  // From a first document of 10 the first delta is 10: width 4.
  auto shifted = write_field(RecordOption::Basic, {range_term("a", 10, 130)});
  EXPECT_EQ(shifted->postings_of("a")[5], 0x44);
}

TEST(PostingsFormat, PositionsOfOneTermInBlocksAndTail) {
  TermInput term{"a", {0, 1}};
  std::vector<uint32_t> first, second;
  for (uint32_t p = 0; p < 150; ++p) first.push_back(p * 2);
  for (uint32_t p = 0; p < 50; ++p) second.push_back(p + 1);
  term.positions = {first, second};
  auto field = write_field(RecordOption::Position, {term});
  const Bytes positions = field->positions_of("a");
  // VInt(1), width byte 2 (deltas 0, 2, 2, ...), 32 packed bytes, then 72 one-byte VInts.
  ASSERT_EQ(positions.size(), 1u + 1u + 32u + 72u);
  EXPECT_EQ(positions[0], 0x81);
  EXPECT_EQ(positions[1], 2);
  EXPECT_EQ(positions[34], 0x82);   // delta 128 of the first document
  EXPECT_EQ(positions[56], 0x81);   // the second document's first position, 1
  auto postings = field->postings_of("a");
  // Deltas 0, 1, then the frequencies 150 (two VInt bytes) and 50.
  EXPECT_EQ(postings, (Bytes{0x80, 0x81, 0x16, 0x81, 0xB2}));
}

TEST(PostingsFormat, BlockMaxFrequencyIsCappedAt255) {
  TermInput term = range_term("a", 0, 128);
  term.tfs[40] = 300;
  auto field = write_field(RecordOption::Freq, {term}, norms_of(128, 10), 128 * 20);
  const Bytes bytes = field->postings_of("a");
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(bytes[7], 10);   // norm id
  EXPECT_EQ(bytes[8], 255);  // tf 300 capped
  auto block = read_block_postings(field->info("a"), field->postings_data, RecordOption::Freq, RecordOption::Freq);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->block_max(), (BlockMax{10, 4294967295u}));
}

TEST(PostingsFormat, LaterDocumentWinsABlockMaxTie) {
  // With an average length of 12, (id 1, tf 1) and (id 6, tf 2) score the
  // same; every other document (id 255, tf 1) scores less.
  for (bool six_first : {false, true}) {
    TermInput term = range_term("a", 0, 128);
    Bytes ids(128, 255);
    const size_t one = six_first ? 50 : 10, six = six_first ? 10 : 50;
    ids[one] = 1;
    ids[six] = 6;
    term.tfs[six] = 2;
    auto field = write_field(RecordOption::Freq, {term},
                             FieldNormReader::from_bytes(common::OwnedBytes::from_vector(ids)), 128 * 12);
    const Bytes bytes = field->postings_of("a");
    ASSERT_EQ(bytes[0], 0x88);
    EXPECT_EQ(bytes[7], six_first ? 1 : 6);
    EXPECT_EQ(bytes[8], six_first ? 1 : 2);
  }
}

TEST(PostingsFormat, PositionEntriesHoldTheFrequencySum) {
  TermInput term = range_term("a", 0, 128);
  term.positions.resize(128);
  for (size_t i = 0; i < 128; ++i) {
    term.tfs[i] = 1 + i % 3;
    for (uint32_t p = 0; p < term.tfs[i]; ++p) term.positions[i].push_back(p);
  }
  auto field = write_field(RecordOption::Position, {term});
  const Bytes bytes = field->postings_of("a");
  ASSERT_EQ(bytes[0], 0x8C);  // one 12-byte entry
  EXPECT_EQ(common::load_u32_le(bytes.data() + 7), 255u);
  EXPECT_EQ(bytes[11], 0);  // no norms: the (0, 0) pair
  EXPECT_EQ(bytes[12], 0);
  auto block = read_block_postings(field->info("a"), field->postings_data, RecordOption::Position,
                                   RecordOption::Position);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->skip_reader().tf_sum(), 255u);
  EXPECT_FALSE(block->block_max().has_value());
}

TEST(PostingsFormat, DocumentOnlyTermOfAPositionField) {
  TermInput term = range_term("a", 0, 300);
  term.with_freqs = false;
  auto field = write_field(RecordOption::Position, {term});
  const Bytes bytes = field->postings_of("a");
  EXPECT_EQ(bytes[0], 0x8A);  // two 5-byte entries
  EXPECT_EQ(field->positions_of("a"), Bytes{0x80});
  auto postings = field->open("a", RecordOption::Position);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->block_cursor().freq_reading_mode(), FreqReadingMode::NoFreq);
  EXPECT_EQ(postings->term_freq(), 1u);
  std::vector<uint32_t> positions{99};
  EXPECT_TRUE(postings->positions(positions).has_value());
  EXPECT_TRUE(positions.empty());
}

TEST(PostingsFormat, NewTermWhileOpenFails) {
  MemoryFile t, p, q;
  InvertedIndexSerializer serializer(t.write_handle(), p.write_handle(), q.write_handle(), schema_with(RecordOption::Freq));
  auto fs = serializer.new_field(0, 0, std::nullopt);
  ASSERT_TRUE(fs.has_value());
  const uint8_t a[] = {'a'}, b[] = {'b'};
  ASSERT_TRUE(fs->new_term(a, 1, true).has_value());
  auto again = fs->new_term(b, 1, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().io_error()->message(), "Called new_term, while the previous term was not closed.");
  ASSERT_TRUE(fs->close_term().has_value());
  auto out_of_order = fs->new_term(a, 1, true);
  EXPECT_FALSE(out_of_order.has_value());
}

// A merge hands on the sum of its inputs' counts: one above the new
// segment's documents comes from damaged inputs and ends the merge with an
// error, without opening the term; the field goes on with the next term.
TEST(PostingsFormat, DocFreqAboveTheNormDocumentsIsAnError) {
  MemoryFile t, p, q;
  InvertedIndexSerializer serializer(t.write_handle(), p.write_handle(), q.write_handle(), schema_with(RecordOption::Freq));
  auto fs = serializer.new_field(0, 10, norms_of(3, 1));
  ASSERT_TRUE(fs.has_value());
  const uint8_t a[] = {'a'}, b[] = {'b'};
  auto refused = fs->new_term(a, 129, true);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().data_corruption(), nullptr);
  EXPECT_EQ(refused.error().data_corruption()->comment, "postings: a term in 129 documents of a segment of 3");
  EXPECT_TRUE(fs->new_term(b, 3, true).has_value());
  // Without frequencies no weight is made from the count.
  ASSERT_TRUE(fs->close_term().has_value());
  const uint8_t c[] = {'c'};
  EXPECT_TRUE(fs->new_term(c, 129, false).has_value());
}

TEST(PostingsFormat, SeveralFieldsAndManyTermsRoundTrip) {
  SchemaBuilder builder;
  TextOptions freq, position;
  freq.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
  position.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  builder.add_field("title", FieldType::text(freq));
  builder.add_field("id", FieldType::u64(NumericOptions{true, false, false, false, false}));
  builder.add_field("body", FieldType::text(position));
  MemoryFile terms, postings, positions;
  InvertedIndexSerializer serializer(terms.write_handle(), postings.write_handle(), positions.write_handle(),
                                     builder.build());
  auto key_of = [](int i) {
    std::string digits = std::to_string(i);
    return "k" + std::string(4 - digits.size(), '0') + digits;
  };
  auto span_of = [](const std::string& key) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  };
  {
    auto title = serializer.new_field(0, 1000, std::nullopt);
    ASSERT_TRUE(title.has_value());
    for (int i = 0; i < 600; ++i) {  // more than two blocks of term infos
      ASSERT_TRUE(title->new_term(span_of(key_of(i)), 2, true).has_value());
      title->write_doc(static_cast<DocId>(i), 1 + i % 5, {});
      title->write_doc(static_cast<DocId>(i + 1000), 2, {});
      ASSERT_TRUE(title->close_term().has_value());
    }
    ASSERT_TRUE(title->close().has_value());
  }
  {
    auto body = serializer.new_field(2, 10, std::nullopt);
    ASSERT_TRUE(body.has_value());
    const uint32_t deltas[] = {4, 3};
    ASSERT_TRUE(body->new_term(span_of("x"), 1, true).has_value());
    body->write_doc(7, 2, deltas);
    ASSERT_TRUE(body->close().has_value());  // closes the open term
  }
  ASSERT_TRUE(std::move(serializer).close().has_value());
  EXPECT_TRUE(terms.terminated() && postings.terminated() && positions.terminated());

  auto term_file = CompositeFile::open(terms.slice());
  auto postings_file = CompositeFile::open(postings.slice());
  auto positions_file = CompositeFile::open(positions.slice());
  ASSERT_TRUE(term_file && postings_file && positions_file);
  EXPECT_FALSE(postings_file->section(1).has_value());  // the field never opened
  for (Field field : {0u, 2u}) {
    const common::FileSlice section = *term_file->section(field);
    auto dictionary = TermDictionary::open(section.slice_to(section.len() - 4));
    ASSERT_TRUE(dictionary.has_value());
    const common::FileSlice data = postings_file->section(field)->slice_from(8);
    const common::FileSlice pos = *positions_file->section(field);
    const RecordOption option = field == 0 ? RecordOption::Freq : RecordOption::Position;
    if (field == 0) {
      for (int i = 0; i < 600; i += 37) {
        auto info = dictionary->lookup(span_of(key_of(i)));
        ASSERT_TRUE(info && *info);
        auto cursor = read_postings(**info, data, pos, option, option);
        ASSERT_TRUE(cursor.has_value());
        EXPECT_EQ(cursor->doc(), static_cast<DocId>(i));
        EXPECT_EQ(cursor->term_freq(), static_cast<uint32_t>(1 + i % 5));
        EXPECT_EQ(cursor->advance(), static_cast<DocId>(i + 1000));
        EXPECT_EQ(cursor->term_freq(), 2u);
        EXPECT_EQ(cursor->advance(), TERMINATED_DOC);
      }
    } else {
      auto info = dictionary->lookup(span_of("x"));
      ASSERT_TRUE(info && *info);
      auto cursor = read_postings(**info, data, pos, option, option);
      ASSERT_TRUE(cursor.has_value());
      std::vector<uint32_t> out;
      ASSERT_TRUE(cursor->positions(out).has_value());
      EXPECT_EQ(out, (std::vector<uint32_t>{4, 7}));
    }
  }
}

// ---- Reading ----

TEST(SegmentPostings, SingleDocument) {
  auto field = write_field(RecordOption::Freq, {TermInput{"a", {42}, {3}}});
  auto postings = field->open("a", RecordOption::Freq);
  ASSERT_TRUE(postings.has_value());
  EXPECT_EQ(postings->size_hint(), 1u);
  EXPECT_EQ(postings->doc(), 42u);
  EXPECT_EQ(postings->term_freq(), 3u);
  EXPECT_EQ(postings->advance(), TERMINATED_DOC);
  EXPECT_EQ(postings->advance(), TERMINATED_DOC);
  EXPECT_EQ(postings->seek(50), TERMINATED_DOC);
  DocBatch batch;
  EXPECT_EQ(postings->fill_buffer(batch), 0u);
}

TEST(SegmentPostings, SeekSkipsBlocksWithoutDecodingAndNeverGoesBack) {
  auto field = write_field(RecordOption::Freq, {range_term("a", 0, 256, 2)});
  auto postings = field->open("a", RecordOption::Freq);
  ASSERT_TRUE(postings.has_value());
  postings->shallow_seek(200);
  EXPECT_FALSE(postings->block_cursor().loaded());
  EXPECT_EQ(postings->block_cursor().last_doc_in_block(), 255u);
  // The first block took no document bytes (width 0) and 16 frequency bytes (width 1).
  EXPECT_EQ(postings->block_cursor().skip_reader().byte_offset(), 16u);
  EXPECT_EQ(postings->seek(200), 200u);
  EXPECT_EQ(postings->seek(5), 200u);
  EXPECT_EQ(postings->term_freq(), 2u);
  EXPECT_EQ(postings->seek(256), TERMINATED_DOC);
}

// Targets beyond the last possible document end the cursor like one past
// its last document, from a decoded block, a block not decoded yet and the tail.
TEST(SegmentPostings, SeekBeyondTerminatedEndsTheCursor) {
  auto field = write_field(RecordOption::Freq, {range_term("a", 0, 300)});
  for (DocId target : {TERMINATED_DOC + 1, DocId{0xFFFFFFFFu}}) {
    for (DocId start : {DocId{0}, DocId{200}, DocId{290}}) {
      auto postings = field->open("a", RecordOption::Freq);
      ASSERT_TRUE(postings.has_value());
      if (start == 200) {
        postings->shallow_seek(start);
      } else {
        EXPECT_EQ(postings->seek(start), start);
      }
      EXPECT_EQ(postings->seek(target), TERMINATED_DOC) << target << " from " << start;
      EXPECT_EQ(postings->doc(), TERMINATED_DOC);
      EXPECT_FALSE(postings->error().has_value());
    }
  }
}

TEST(SegmentPostings, SeekDecodesOnlyTheBlockItLandsIn) {
  // Five full blocks of 128 documents (0..639) and a tail.
  auto field = write_field(RecordOption::Freq, {range_term("a", 0, 700)});
  auto postings = field->open("a", RecordOption::Freq);
  ASSERT_TRUE(postings.has_value());
  const uint64_t decoded = postings->block_cursor().decode_count();
  postings->shallow_seek(300);  // the block of documents 256..383, not decoded
  EXPECT_EQ(postings->block_cursor().decode_count(), decoded);
  EXPECT_EQ(postings->seek(520), 520u);  // in the fifth block, past the one reached
  EXPECT_EQ(postings->block_cursor().decode_count(), decoded + 1);
  EXPECT_EQ(postings->seek(521), 521u);  // within the decoded block
  EXPECT_EQ(postings->seek(600), 600u);
  EXPECT_EQ(postings->block_cursor().decode_count(), decoded + 1);
  EXPECT_EQ(postings->seek(650), 650u);  // the tail
  EXPECT_EQ(postings->block_cursor().decode_count(), decoded + 2);
}

// The in-block search against the plain lower bound, from every start and
// for every target, over a full block and over a tail padded with
// TERMINATED_DOC, with gaps short and long (the eight-entry window and the
// binary search after it).
TEST(SegmentPostings, BlockSearchMatchesLowerBound) {
  std::mt19937 rng(7);
  std::vector<std::vector<DocId>> blocks;
  for (size_t len : {size_t{128}, size_t{128}, size_t{37}, size_t{1}}) {
    std::vector<DocId> block(block_codec::kBlockLen, TERMINATED_DOC);
    DocId doc = 5;
    for (size_t i = 0; i < len; ++i) {
      doc += 1 + (rng() % 3 == 0 ? rng() % 40 : 0);
      block[i] = doc;
    }
    blocks.push_back(std::move(block));
  }
  for (const auto& block : blocks) {
    for (size_t from = 0; from < block_codec::kBlockLen; ++from) {
      std::vector<DocId> targets{block[from], block.back()};
      for (size_t i = from; i < block_codec::kBlockLen && block[i] != TERMINATED_DOC; ++i) {
        targets.push_back(block[i]);
        targets.push_back(block[i] + 1);
      }
      for (DocId target : targets) {
        if (target > block.back()) continue;  // beyond the block: not searched in it
        const size_t want = static_cast<size_t>(std::lower_bound(block.begin() + from, block.end(), target) - block.begin());
        ASSERT_EQ(SegmentPostings::search_block_from(block.data(), from, target), want)
            << "from " << from << " target " << target;
      }
    }
  }
}

// Seeks by every step from 1 to 9 and by some long ones, through blocks and
// the tail, with shallow seeks in between, land where the lower bound does;
// frequencies read after every seek or only now and then (blocks passed
// without their frequencies being read) are the document's.
TEST(SegmentPostings, ShortAndLongSeeksMatchLowerBound) {
  TermInput term = range_term("a", 0, 0);
  std::mt19937 rng(3);
  DocId doc = 0;
  for (size_t i = 0; i < 900; ++i) {
    doc += 1 + (rng() % 5 == 0 ? rng() % 30 : 0);
    term.docs.push_back(doc);
    term.tfs.push_back(1 + rng() % 3);
  }
  auto field = write_field(RecordOption::Freq, {term});
  // seek_ahead answers as seek does, also for a target at or behind the
  // current document.
  for (const bool ahead : {false, true}) {
    for (const bool every_time : {true, false}) {
      for (DocId step : {1u, 2u, 3u, 5u, 9u, 61u, 300u}) {
        auto postings = field->open("a", RecordOption::Freq);
        ASSERT_TRUE(postings.has_value());
        const auto seek = [&](DocId target) { return ahead ? postings->seek_ahead(target) : postings->seek(target); };
        for (DocId target = 0;; target += step) {
          if (target % 7 == 0) postings->shallow_seek(target);
          const auto it = std::lower_bound(term.docs.begin(), term.docs.end(), target);
          const DocId got = seek(target);
          if (it == term.docs.end()) {
            ASSERT_EQ(got, TERMINATED_DOC);
            break;
          }
          ASSERT_EQ(got, *it) << "step " << step << " target " << target;
          if (target % 5 == 0) {
            ASSERT_EQ(seek(target), got);
            ASSERT_EQ(seek(target / 2), got);
          }
          if (every_time || target / step % 97 == 0) {
            ASSERT_EQ(postings->term_freq(), term.tfs[it - term.docs.begin()]) << "step " << step << " target " << target;
          }
        }
      }
    }
  }
}

// Dense postings without frequencies pack every block in 0 bytes, so that
// blocks share their byte offset: each block's look-ups are its own.
TEST(SegmentPostings, PackedLookUpsInBlocksOfNoBytes) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 0, 700)});
  auto postings = field->open("a", RecordOption::Basic);
  ASSERT_TRUE(postings.has_value());
  for (DocId target : {130u, 140u, 300u, 301u, 383u, 384u, 600u}) {
    postings->shallow_seek(target);
    const auto found = postings->find_packed(target);
    ASSERT_TRUE(found.has_value()) << target;
    EXPECT_EQ(found->first, target % 128) << target;
    EXPECT_EQ(found->second, target);
    EXPECT_EQ(postings->packed_freq(found->first), 1u);
  }
  EXPECT_EQ(postings->seek(601), 601u);
}

TEST(SegmentPostings, FillBufferHandsOutAtMost64) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 1000, 200)});
  auto postings = field->open("a", RecordOption::Basic);
  ASSERT_TRUE(postings.has_value());
  postings->seek(1130);
  DocBatch batch;
  ASSERT_EQ(postings->fill_buffer(batch), 64u);
  EXPECT_EQ(batch[0], 1130u);
  EXPECT_EQ(batch[63], 1193u);
  ASSERT_EQ(postings->fill_buffer(batch), 6u);
  EXPECT_EQ(batch[5], 1199u);
  EXPECT_EQ(postings->fill_buffer(batch), 0u);
}

TEST(SegmentPostings, CountsFromTheCurrentDocument) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 0, 300)});
  auto all = field->open("a", RecordOption::Basic);
  all->seek(100);
  EXPECT_EQ(all->count_including_deleted(), 200u);
  EXPECT_EQ(all->doc(), TERMINATED_DOC);
  EXPECT_EQ(all->count_including_deleted(), 0u);
  common::BitSet alive = common::BitSet::with_max_value(300);
  for (DocId d = 0; d < 300; d += 3) alive.insert(d);
  auto some = field->open("a", RecordOption::Basic);
  some->seek(150);
  EXPECT_EQ(some->count(common::LiveDocBits::from_bitset(alive)), 50u);
}

TEST(SegmentPostings, FrequencyTermWrittenWithoutFrequencies) {
  TermInput many = range_term("many", 0, 300);
  many.with_freqs = false;
  TermInput few = range_term("few", 0, 10);
  few.with_freqs = false;
  auto field = write_field(RecordOption::Freq, {few, many});
  EXPECT_EQ(field->postings_of("many")[0], 0x8A);  // 10 bytes of skip data, below 16
  for (const char* key : {"few", "many"}) {
    auto postings = field->open(key, RecordOption::Freq);
    ASSERT_TRUE(postings.has_value());
    for (DocId d = postings->doc(); d != TERMINATED_DOC; d = postings->advance()) ASSERT_EQ(postings->term_freq(), 1u);
  }
}

TEST(SegmentPostings, PositionsWithOffsetAndAcrossBlocks) {
  TermInput term{"a", {4, 9, 11}};
  std::vector<uint32_t> long_list;
  for (uint32_t p = 0; p < 200; ++p) long_list.push_back(3 * p + 1);
  term.positions = {{0, 7}, long_list, {5}};
  auto field = write_field(RecordOption::Position, {term});
  auto postings = field->open("a", RecordOption::Position);
  ASSERT_TRUE(postings.has_value());
  std::vector<uint32_t> out;
  ASSERT_TRUE(postings->positions_with_offset(5, out).has_value());
  EXPECT_EQ(out, (std::vector<uint32_t>{5, 12}));
  postings->advance();
  ASSERT_TRUE(postings->positions(out).has_value());
  EXPECT_EQ(out, long_list);  // starts in one block of deltas and ends in the next
  postings->advance();
  ASSERT_TRUE(postings->positions(out).has_value());
  EXPECT_EQ(out, (std::vector<uint32_t>{5}));
  // Frequencies only: no positions.
  auto freq_only = field->open("a", RecordOption::Freq);
  ASSERT_TRUE(freq_only->positions(out).has_value());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(freq_only->term_freq(), 2u);
}

TEST(PositionReader, RestartsForAnEarlierPosition) {
  TermInput term{"a", {0}};
  std::vector<uint32_t> positions;
  for (uint32_t p = 0; p < 600; ++p) positions.push_back(p * p % 1000 + p * 1000);
  term.positions = {positions};
  auto field = write_field(RecordOption::Position, {term});
  auto reader = read_positions(field->info("a"), field->positions_data);
  ASSERT_TRUE(reader.has_value());
  const auto deltas = deltas_of(positions);
  std::vector<uint32_t> out(10);
  ASSERT_TRUE(reader->read(590, out).has_value());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + 590));
  ASSERT_TRUE(reader->read(3, out).has_value());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + 3));
  ASSERT_TRUE(reader->read(250, out).has_value());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + 250));
  EXPECT_FALSE(reader->read(595, out).has_value());  // beyond the 600 deltas
  // Sums within one block, the tail's included, and what lies beyond.
  auto sum = reader->sum_deltas(590, 10);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, positions[599] - positions[589]);
  sum = reader->sum_deltas(130, 5);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(*sum, positions[134] - positions[129]);
  EXPECT_FALSE(reader->sum_deltas(595, 10).has_value());  // beyond the 600 deltas
  EXPECT_FALSE(reader->sum_deltas(120, 10).has_value());  // across two blocks
}

// A document's positions read only in some stretches, or looked up at
// some targets, a block at a time: stretches and targets close together
// (several in a block, merged with it) and far apart (looked up one by
// one), some beyond the last position, in one call or in two in a row,
// give what the whole list filtered gives. The document's positions start
// within a block of deltas, after another document's.
TEST(DocPositionCursor, ReadsOnlyInStretchesAndKeepsTargetsThatStand) {
  std::mt19937 rng(5);
  std::vector<uint32_t> positions;
  for (uint32_t p = rng() % 4; positions.size() < 1000; p += 1 + rng() % 6) positions.push_back(p);
  TermInput term{"a", {2, 5, 9}};
  term.positions = {{1, 4, 8}, positions, {3}};
  auto field = write_field(RecordOption::Position, {term});
  const uint32_t offset = 7;
  std::vector<uint32_t> shifted;
  for (const uint32_t p : positions) shifted.push_back(p + offset);
  const uint32_t top = shifted.back() + 40;
  for (int round = 0; round < 200; ++round) {
    auto postings = field->open("a", RecordOption::Position);
    ASSERT_TRUE(postings.has_value());
    ASSERT_EQ(postings->seek(5), 5u);
    DocPositionCursor cursor;
    auto started = postings->position_cursor(offset, cursor);
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(*started, positions.size());
    // Stretches: ascending and apart, a gap of 2 to 2 + spread between them.
    const uint32_t spread = round % 3 == 0 ? 3 : round % 3 == 1 ? 40 : 600;
    std::vector<PositionStretch> stretches;
    for (uint64_t low = rng() % spread; low < top;) {
      const uint64_t high = low + (round % 4 == 0 ? 0 : rng() % 12);
      stretches.push_back(PositionStretch{low, high});
      low = high + 2 + rng() % spread;
    }
    std::vector<uint32_t> expected;
    for (const uint32_t p : shifted) {
      for (const PositionStretch& stretch : stretches) {
        if (p >= stretch.low && p <= stretch.high) expected.push_back(p);
      }
    }
    std::vector<uint32_t> got;
    const size_t half = round % 2 == 0 ? stretches.size() : stretches.size() / 2;
    ASSERT_TRUE(cursor.collect_each(std::span(stretches).first(half), got).has_value());
    ASSERT_TRUE(cursor.collect_each(std::span(stretches).subspan(half), got).has_value());
    ASSERT_EQ(got, expected) << "round " << round;

    // Targets: the same stretches' lows, and the positions standing there.
    auto again = field->open("a", RecordOption::Position);
    ASSERT_EQ(again->seek(5), 5u);
    ASSERT_TRUE(again->position_cursor(offset, cursor).has_value());
    std::vector<uint32_t> targets;
    for (const PositionStretch& stretch : stretches) targets.push_back(static_cast<uint32_t>(stretch.low));
    std::vector<uint32_t> standing;
    std::set_intersection(targets.begin(), targets.end(), shifted.begin(), shifted.end(), std::back_inserter(standing));
    auto kept = cursor.keep_positions(targets);
    ASSERT_TRUE(kept.has_value());
    targets.resize(*kept);
    ASSERT_EQ(targets, standing) << "round " << round;
  }
}

// ---- Random round trips of every record option ----

struct Model {
  TermInput term;
  RecordOption option;
};

TermInput random_term(std::mt19937& rng, size_t count, bool positions) {
  TermInput term{"t"};
  DocId doc = rng() % 5;
  for (size_t i = 0; i < count; ++i) {
    term.docs.push_back(doc);
    const uint32_t r = rng() % 100;
    doc += 1 + (r < 70 ? rng() % 3 : r < 95 ? rng() % 200 : rng() % 5000);
    const uint32_t tf = r % 10 == 0 ? 1 + rng() % 400 : 1 + rng() % 4;
    term.tfs.push_back(tf);
    if (positions) {
      std::vector<uint32_t> ps;
      uint32_t p = rng() % 20;
      for (uint32_t k = 0; k < tf; ++k) {
        ps.push_back(p);
        p += rng() % 30;
      }
      term.positions.push_back(ps);
    }
  }
  return term;
}

float bm25_part(float cache, uint32_t tf) { return static_cast<float>(tf) / (cache + static_cast<float>(tf)); }

TEST(SegmentPostings, RandomRoundTripsOfEveryRecordOption) {
  std::mt19937 rng(2024);
  const size_t sizes[] = {1, 2, 127, 128, 129, 255, 256, 300, 1000, 2500};
  for (RecordOption option : {RecordOption::Basic, RecordOption::Freq, RecordOption::Position}) {
    for (size_t size : sizes) {
      const TermInput term = random_term(rng, size, option == RecordOption::Position);
      const DocId max_doc = term.docs.back() + 1;
      Bytes ids(max_doc);
      for (auto& id : ids) id = static_cast<uint8_t>(rng() % 60);
      auto field = write_field(option, {term}, FieldNormReader::from_bytes(common::OwnedBytes::from_vector(ids)),
                               max_doc * 12);
      for (RecordOption wanted : {RecordOption::Basic, RecordOption::Freq, RecordOption::Position}) {
        SCOPED_TRACE(testing::Message() << "option " << int(option) << " size " << size << " wanted " << int(wanted));
        const RecordOption got = std::min(option, wanted);
        // Walk every document.
        auto postings = field->open("t", wanted, max_doc);
        ASSERT_TRUE(postings.has_value());
        EXPECT_EQ(postings->size_hint(), size);
        std::vector<uint32_t> out;
        size_t i = 0;
        for (DocId d = postings->doc(); d != TERMINATED_DOC; d = postings->advance(), ++i) {
          ASSERT_LT(i, size);
          ASSERT_EQ(d, term.docs[i]);
          ASSERT_EQ(postings->term_freq(), got == RecordOption::Basic ? 1u : term.tfs[i]);
          if (got == RecordOption::Position && i % 3 == 0) {
            ASSERT_TRUE(postings->positions(out).has_value());
            ASSERT_EQ(out, term.positions[i]);
          }
        }
        ASSERT_EQ(i, size);
        EXPECT_FALSE(postings->error().has_value());

        // Seek to increasing random targets, with positions where read.
        auto seeking = field->open("t", wanted, max_doc);
        DocId target = 0;
        while (true) {
          target += rng() % 700;
          if (rng() % 4 == 0) seeking->shallow_seek(target);
          const DocId got_doc = seeking->seek(target);
          const auto it = std::lower_bound(term.docs.begin(), term.docs.end(), target);
          if (it == term.docs.end()) {
            ASSERT_EQ(got_doc, TERMINATED_DOC);
            break;
          }
          ASSERT_EQ(got_doc, *it) << "target " << target;
          // Read alone (the block's frequencies mostly still packed), then as a whole.
          const uint32_t freq = got == RecordOption::Basic ? 1u : term.tfs[it - term.docs.begin()];
          ASSERT_EQ(seeking->term_freq_alone(), freq) << "target " << target;
          ASSERT_EQ(seeking->term_freq(), freq) << "target " << target;
          if (got == RecordOption::Position) {
            ASSERT_TRUE(seeking->positions(out).has_value());
            ASSERT_EQ(out, term.positions[it - term.docs.begin()]);
          }
        }

        // Look-ups in blocks read packed, as the third term of a conjunction
        // makes them: the entry and document of the lower bound, the
        // frequency read alone, and the cursor left where it was. Some
        // blocks are decoded first (no answer then); in others a second
        // look-up reads the sums kept from the first.
        auto probing = field->open("t", wanted, max_doc);
        target = 0;
        while (true) {
          target += rng() % 700;
          probing->shallow_seek(target);
          const auto it = std::lower_bound(term.docs.begin(), term.docs.end(), target);
          if (it == term.docs.end()) break;
          const size_t index = static_cast<size_t>(it - term.docs.begin());
          if (rng() % 5 == 0) (void)probing->doc();  // decodes the block
          const DocId block_last = probing->block_cursor().last_doc_in_block();
          const auto found = probing->find_packed(target);
          if (probing->block_cursor().loaded() || block_last == TERMINATED_DOC) {
            ASSERT_FALSE(found.has_value()) << "target " << target;
          } else {
            ASSERT_TRUE(found.has_value()) << "target " << target;
            ASSERT_EQ(found->first, index % block_codec::kBlockLen) << "target " << target;
            ASSERT_EQ(found->second, *it) << "target " << target;
            ASSERT_EQ(probing->packed_freq(found->first), got == RecordOption::Basic ? 1u : term.tfs[index]);
            ASSERT_FALSE(probing->block_cursor().loaded());
            if (index + 1 < term.docs.size() && term.docs[index + 1] <= block_last) {
              target = term.docs[index + 1 + rng() % std::min<size_t>(40, term.docs.size() - index - 1)];
              target = std::min(target, block_last);
              const auto next = std::lower_bound(term.docs.begin(), term.docs.end(), target);
              const auto again = probing->find_packed(target);
              ASSERT_TRUE(again.has_value()) << "target " << target;
              ASSERT_EQ(again->first, static_cast<size_t>(next - term.docs.begin()) % block_codec::kBlockLen);
              ASSERT_EQ(again->second, *next) << "target " << target;
            }
          }
          const auto want = std::lower_bound(term.docs.begin(), term.docs.end(), target);
          ASSERT_EQ(probing->seek(target), *want) << "target " << target;
          ASSERT_EQ(probing->term_freq(), got == RecordOption::Basic ? 1u : term.tfs[want - term.docs.begin()]);
        }

        // Batches give the same documents.
        auto batches = field->open("t", wanted, max_doc);
        std::vector<DocId> collected;
        DocBatch batch;
        for (size_t n; (n = batches->fill_buffer(batch)) > 0;) collected.insert(collected.end(), batch.begin(), batch.begin() + n);
        EXPECT_EQ(collected, term.docs);
      }

      // Block by block, with block maxima that bound every document of the block.
      auto blocks = read_block_postings(field->info("t"), field->postings_data, option, RecordOption::Freq, max_doc);
      ASSERT_TRUE(blocks.has_value());
      const float average = static_cast<float>(max_doc * 12) / static_cast<float>(max_doc);
      std::vector<DocId> collected;
      for (; blocks->block_len() > 0; blocks->next_block()) {
        const auto docs = blocks->block_docs();
        const auto freqs = blocks->block_freqs();
        collected.insert(collected.end(), docs.begin(), docs.end());
        const auto bound = blocks->block_max();
        if (option == RecordOption::Basic || docs.size() < 128) {
          EXPECT_FALSE(bound.has_value());
          continue;
        }
        ASSERT_TRUE(bound.has_value());
        auto cache = [&](uint8_t id) { return ((0.75f * static_cast<float>(NORM_LENGTHS[id])) / average + 0.25f) * 1.2f; };
        const float best = bm25_part(cache(bound->fieldnorm_id), bound->term_freq);
        for (size_t k = 0; k < docs.size(); ++k) {
          EXPECT_LE(bm25_part(cache(ids[docs[k]]), freqs[k]), best);
        }
      }
      EXPECT_EQ(collected, term.docs);
    }
  }
}

// ---- Damaged postings: errors, never aborts or reads out of bounds ----

// Opens and reads everything; whatever the bytes, this must not crash.
void exercise(const TermInfo& info, const common::FileSlice& postings, const common::FileSlice& positions,
              RecordOption option, DocId max_doc) {
  for (RecordOption wanted : {RecordOption::Freq, RecordOption::Position}) {
    auto opened = read_postings(info, postings, positions, option, wanted, max_doc);
    if (!opened) continue;
    std::vector<uint32_t> out;
    size_t steps = 0;
    for (DocId d = opened->doc(); d != TERMINATED_DOC && steps < 5000; d = opened->advance(), ++steps) {
      ASSERT_LT(d, max_doc);
      (void)opened->term_freq();
      (void)opened->positions(out);
    }
    auto seeking = read_postings(info, postings, positions, option, wanted, max_doc);
    if (!seeking) continue;
    for (DocId target = 0; target < max_doc + 200; target += 97) {
      seeking->shallow_seek(target);
      if (const auto found = seeking->find_packed(target)) {
        ASSERT_LT(found->first, block_codec::kBlockLen);
        ASSERT_TRUE(found->second >= target && found->second < max_doc);
        (void)seeking->packed_freq(found->first);
      }
      const DocId d = seeking->seek(target);
      ASSERT_TRUE(d == TERMINATED_DOC || d < max_doc);
      (void)seeking->positions(out);
      (void)seeking->block_cursor().block_max();
    }
  }
}

common::FileSlice slice_of(Bytes bytes) { return common::FileSlice::from_bytes(common::OwnedBytes::from_vector(std::move(bytes))); }

TEST(PostingsCorruption, EveryByteChangedOrCutGivesErrorsNotCrashes) {
  for (RecordOption option : {RecordOption::Basic, RecordOption::Freq, RecordOption::Position}) {
    SCOPED_TRACE(static_cast<int>(option));
    std::mt19937 rng(99);
    const TermInput term = random_term(rng, 300, option == RecordOption::Position);
    const DocId max_doc = term.docs.back() + 1;
    auto field = write_field(option, {term}, norms_of(max_doc, 3), max_doc * 5);
    const TermInfo info = field->info("t");
    const Bytes postings = field->postings_of("t");
    const Bytes positions = field->positions_of("t");
    const TermInfo local{info.doc_freq, {0, postings.size()}, {0, positions.size()}};

    size_t errors = 0;
    for (size_t at = 0; at < postings.size(); ++at) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(postings[at] ^ 0x41)}) {
        Bytes damaged = postings;
        damaged[at] = value;
        auto opened = read_postings(local, slice_of(damaged), slice_of(positions), option, option, max_doc);
        if (!opened) {
          ++errors;
          EXPECT_TRUE(opened.error().kind() == EngineErrorKind::DataCorruption ||
                      opened.error().kind() == EngineErrorKind::IoError);
        }
        exercise(local, slice_of(damaged), slice_of(positions), option, max_doc);
      }
    }
    EXPECT_GT(errors, 0u);
    for (size_t at = 0; at < positions.size(); at += 3) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(positions[at] ^ 0x41)}) {
        Bytes damaged = positions;
        damaged[at] = value;
        exercise(local, slice_of(postings), slice_of(damaged), option, max_doc);
      }
    }
    for (size_t cut = 0; cut < postings.size(); cut += 7) {
      TermInfo cut_info = local;
      cut_info.postings_range.end = cut;
      exercise(cut_info, slice_of(Bytes(postings.begin(), postings.begin() + cut)), slice_of(positions), option,
               max_doc);
    }
    for (size_t cut = 0; cut < positions.size(); cut += 11) {
      TermInfo cut_info = local;
      cut_info.positions_range.end = cut;
      exercise(cut_info, slice_of(postings), slice_of(Bytes(positions.begin(), positions.begin() + cut)), option,
               max_doc);
    }
  }
}

TEST(PostingsCorruption, TermInfoThatDoesNotFitTheData) {
  std::mt19937 rng(5);
  TermInput term = random_term(rng, 700, true);
  const DocId max_doc = term.docs.back() + 1;
  auto field = write_field(RecordOption::Position, {term});
  const TermInfo info = field->info("t");
  struct Case {
    const char* name;
    TermInfo info;
  } cases[] = {
      {"postings end beyond the data", {info.doc_freq, {0, info.postings_range.end + 1}, info.positions_range}},
      {"inverted postings range", {info.doc_freq, {5, 2}, info.positions_range}},
      {"positions beyond the data", {info.doc_freq, info.postings_range, {0, info.positions_range.end + 9}}},
      {"doc freq one less", {info.doc_freq - 1, info.postings_range, info.positions_range}},
      {"doc freq one more", {info.doc_freq + 1, info.postings_range, info.positions_range}},
      {"doc freq of whole blocks more", {info.doc_freq + 256, info.postings_range, info.positions_range}},
      {"doc freq huge", {4000000000u, info.postings_range, info.positions_range}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = read_postings(c.info, field->postings_data, field->positions_data, RecordOption::Position,
                                RecordOption::Position, max_doc);
    if (opened) {
      exercise(c.info, field->postings_data, field->positions_data, RecordOption::Position, max_doc);
    } else {
      EXPECT_TRUE(opened.error().kind() == EngineErrorKind::DataCorruption ||
                  opened.error().kind() == EngineErrorKind::IoError);
    }
  }
  // Documents at or beyond the segment's size are damage too.
  auto too_small = read_postings(info, field->postings_data, field->positions_data, RecordOption::Position,
                                 RecordOption::Position, term.docs[200]);
  EXPECT_FALSE(too_small.has_value());
}

TEST(PostingsCorruption, BlockThatDisagreesWithItsSkipEntryEndsTheCursor) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 0, 300, 1)});
  Bytes bytes = field->postings_of("a");
  // The second entry (bytes 6..10) says its block ends at 255; make it say
  // 256, which is still plausible when the postings are opened.
  ASSERT_EQ(bytes[0], 0x8A);
  bytes[6] = 0x00;
  bytes[7] = 0x01;
  const TermInfo local{300, {0, bytes.size()}, {0, 0}};
  auto opened = read_postings(local, slice_of(bytes), common::FileSlice(), RecordOption::Basic, RecordOption::Basic);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->seek(127), 127u);
  EXPECT_EQ(opened->advance(), TERMINATED_DOC);
  ASSERT_TRUE(opened->error().has_value());
  EXPECT_EQ(opened->error()->kind(), EngineErrorKind::DataCorruption);

  // Read packed, the block gives no answer, and the seek after it reports the damage.
  auto probed = read_postings(local, slice_of(bytes), common::FileSlice(), RecordOption::Basic, RecordOption::Basic);
  ASSERT_TRUE(probed.has_value());
  probed->shallow_seek(200);
  EXPECT_FALSE(probed->find_packed(200).has_value());
  EXPECT_EQ(probed->seek(200), TERMINATED_DOC);
  ASSERT_TRUE(probed->error().has_value());
  EXPECT_EQ(probed->error()->kind(), EngineErrorKind::DataCorruption);
}

// Opening checks every skip entry against the data: each kind of damage to
// an entry is refused with its own comment, whichever entry holds it.
TEST(PostingsCorruption, SkipEntriesThatDoNotFitAreRefusedAtOpen) {
  auto field = write_field(RecordOption::Basic, {range_term("a", 0, 300, 1)});
  const Bytes bytes = field->postings_of("a");
  // Two entries of five bytes (last document, width byte) after the length
  // byte; both blocks have width 0, so the data after them is the tail.
  ASSERT_EQ(bytes[0], 0x8A);
  struct Case {
    const char* name;
    size_t at;
    std::vector<uint8_t> written;
    DocId limit;
    const char* comment;
  } cases[] = {
      {"first block 33 bits wide", 5, {33}, TERMINATED_DOC, "postings: block width above 32 bits"},
      {"second block wider than the data", 10, {32}, TERMINATED_DOC, "postings: block beyond the term's postings"},
      {"second block ends where the first does", 6, {127, 0, 0, 0}, TERMINATED_DOC,
       "postings: skip entry with last document 127"},
      {"second block ends before the first", 6, {100, 0, 0, 0}, TERMINATED_DOC,
       "postings: skip entry with last document 100"},
      {"first block ends beyond the segment", 1, {0x10, 0x27, 0, 0}, 5000,
       "postings: skip entry with last document 10000"},
      {"second block ends at the segment's size", 6, {255, 0, 0, 0}, 255,
       "postings: skip entry with last document 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes;
    std::copy(c.written.begin(), c.written.end(), damaged.begin() + static_cast<std::ptrdiff_t>(c.at));
    auto opened = read_postings({300, {0, damaged.size()}, {0, 0}}, slice_of(damaged), common::FileSlice(),
                                RecordOption::Basic, RecordOption::Basic, c.limit);
    ASSERT_FALSE(opened.has_value());
    ASSERT_NE(opened.error().data_corruption(), nullptr);
    EXPECT_EQ(opened.error().data_corruption()->comment, c.comment);
  }
  auto intact = read_postings({300, {0, bytes.size()}, {0, 0}}, slice_of(bytes), common::FileSlice(),
                              RecordOption::Basic, RecordOption::Basic, 300);
  ASSERT_TRUE(intact.has_value());
  EXPECT_EQ(intact->seek(299), 299u);
}

TEST(PostingsCorruption, BlockWhoseDocumentsWrapAroundIsRefused) {
  // One full block of width 32 from -1: 0xFFFFFFF0, then a delta that wraps to
  // 0, then 1..126; the block ends where its skip entry says (126).
  Bytes bytes{0x85, 126, 0, 0, 0, 32 | 0x40};
  std::vector<uint32_t> values(128, 0);
  values[0] = 0xFFFFFFF0u;
  values[1] = 0x0Fu;
  for (uint32_t v : values) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  const TermInfo info{128, {0, bytes.size()}, {0, 0}};
  auto opened = read_postings(info, slice_of(bytes), common::FileSlice(), RecordOption::Basic, RecordOption::Basic);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), EngineErrorKind::DataCorruption);
}

// Postings of "basic" skip entries and full blocks only, each block given
// by its documents: packed as strict deltas (the serializer's form) or as
// plain deltas (blocks without the strict flag), in u32 arithmetic, with the
// skip entry stating the last document the reader then decodes.
Bytes raw_block_postings(const std::vector<std::vector<DocId>>& blocks, bool strict) {
  Bytes skip, data;
  DocId previous = 0;
  for (const std::vector<DocId>& docs : blocks) {
    EXPECT_EQ(docs.size(), block_codec::kBlockLen);
    std::vector<uint32_t> values;
    DocId before = strict && previous == 0 ? 0xFFFFFFFFu : previous;
    for (DocId doc : docs) {
      values.push_back(doc - before - (strict ? 1 : 0));
      before = doc;
    }
    const uint8_t width = block_codec::num_bits(values.data());
    uint8_t packed[block_codec::packed_len(32)];
    const size_t len = block_codec::pack(values.data(), width, packed);
    data.insert(data.end(), packed, packed + len);
    for (int k = 0; k < 4; ++k) skip.push_back(static_cast<uint8_t>(docs.back() >> (8 * k)));
    skip.push_back(static_cast<uint8_t>(width | (strict ? kStrictDeltaFlag : 0)));
    previous = docs.back();
  }
  Bytes out{static_cast<uint8_t>(0x80 | skip.size())};  // one-byte VInt: fewer than 26 entries
  out.insert(out.end(), skip.begin(), skip.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<DocId> doc_run(DocId first, size_t count) {
  std::vector<DocId> docs(count);
  for (size_t i = 0; i < count; ++i) docs[i] = first + static_cast<DocId>(i);
  return docs;
}

std::vector<DocId> joined(std::initializer_list<std::vector<DocId>> parts) {
  std::vector<DocId> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A block's documents strictly increase from the previous block's last (the
// first block may start at document 0), at every width, with and without
// the strict flag: a repeated document is refused when the block is opened
// or decoded, and the cursor never hands one out.
TEST(PostingsCorruption, BlocksThatRepeatADocumentAreRefused) {
  const std::vector<DocId> first_block = doc_run(0, 128);
  struct Case {
    const char* name;
    std::vector<std::vector<DocId>> blocks;
    bool strict;
    bool damaged;
  } cases[] = {
      {"strict, second block repeats its first document (width 32)",
       {first_block, joined({{128, 128}, doc_run(300, 126)})}, true, true},
      {"strict, second block starts at the first block's last (width 32)",
       {first_block, joined({{127}, doc_run(300, 127)})}, true, true},
      {"plain, first block repeats document 0 (width 2)", {joined({{0, 0}, doc_run(2, 126)})}, false, true},
      {"plain, first block repeats a document inside (width 1)",
       {joined({doc_run(0, 64), {63}, doc_run(65, 63)})}, false, true},
      {"plain, second block starts at the first block's last (width 2)",
       {first_block, joined({{127}, doc_run(129, 127)})}, false, true},
      {"plain, first block starting at document 0", {first_block, doc_run(128, 128)}, false, false},
      {"strict, two blocks", {first_block, doc_run(1000, 128)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = raw_block_postings(c.blocks, c.strict);
    const uint32_t doc_freq = static_cast<uint32_t>(128 * c.blocks.size());
    auto opened = read_postings({doc_freq, {0, bytes.size()}, {0, 0}}, slice_of(bytes), common::FileSlice(),
                                RecordOption::Basic, RecordOption::Basic, 2000);
    if (!opened) {
      EXPECT_TRUE(c.damaged);
      EXPECT_EQ(opened.error().kind(), EngineErrorKind::DataCorruption);
      continue;
    }
    std::vector<DocId> walked;
    for (DocId doc = opened->doc(); doc != TERMINATED_DOC; doc = opened->advance()) walked.push_back(doc);
    EXPECT_TRUE(std::ranges::adjacent_find(walked, std::greater_equal<>()) == walked.end());
    EXPECT_EQ(opened->error().has_value(), c.damaged);
    if (!c.damaged) {
      EXPECT_EQ(walked, joined({c.blocks[0], c.blocks[1]}));
    }
  }
}

// What the serializer makes of one document written 127 times: a block of
// width 32 whose deltas wrap around to the same document. In a segment of
// two documents the term cannot hold 128 of them; its postings do not open.
TEST(PostingsCorruption, TermOfMoreDocumentsThanTheSegmentDoesNotOpen) {
  TermInput term{"a", joined({std::vector<DocId>(127, 0), {1}})};
  auto field = write_field(RecordOption::Freq, {term});
  ASSERT_EQ(field->info("a").doc_freq, 128u);
  for (RecordOption wanted : {RecordOption::Basic, RecordOption::Freq}) {
    auto opened = field->open("a", wanted, 2);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), EngineErrorKind::DataCorruption);
  }
}

TEST(PostingsCorruption, TailsThatAreNotIncreasingOrTooLong) {
  struct Case {
    const char* name;
    uint32_t doc_freq;
    Bytes bytes;
    DocId limit;
  } cases[] = {
      {"second delta zero", 2, {0x81, 0x80}, TERMINATED_DOC},
      {"delta cut short", 2, {0x81, 0x01}, TERMINATED_DOC},
      {"delta beyond 32 bits", 1, {0x00, 0x00, 0x00, 0x00, 0xFF}, TERMINATED_DOC},
      {"document at the limit", 1, {0x8A}, 10},
      {"frequencies cut short", 2, {0x81, 0x81, 0x81}, TERMINATED_DOC},
      {"bytes after the frequencies", 1, {0x81, 0x81, 0x81}, TERMINATED_DOC},
  };
  for (const Case& c : cases) {
    const TermInfo info{c.doc_freq, {0, c.bytes.size()}, {0, 0}};
    auto opened = read_postings(info, slice_of(c.bytes), common::FileSlice(), RecordOption::Freq, RecordOption::Freq,
                                c.limit);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind(), EngineErrorKind::DataCorruption) << c.name;
  }
  // Document 0 first is fine.
  const Bytes first_zero{0x80, 0x81};
  auto ok = read_postings({2, {0, 2}, {0, 0}}, slice_of(first_zero), common::FileSlice(), RecordOption::Basic,
                          RecordOption::Basic);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->doc(), 0u);
  EXPECT_EQ(ok->advance(), 1u);
}

TEST(PositionReader, DamagedPositionsAreErrors) {
  Bytes full_tail{0x80};
  full_tail.insert(full_tail.end(), 128, 0x80);
  Bytes wide_block{0x81, 33};
  wide_block.insert(wide_block.end(), 16 * 33, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    EngineErrorKind kind;
  } cases[] = {
      {"empty", {}, EngineErrorKind::IoError},
      {"count cut short", {0x01}, EngineErrorKind::IoError},
      {"widths beyond the range", {0x82, 1}, EngineErrorKind::DataCorruption},
      {"width above 32", wide_block, EngineErrorKind::DataCorruption},
      {"block beyond the range", {0x81, 1, 0, 0, 0}, EngineErrorKind::DataCorruption},
      {"tail cut short", {0x80, 0x85, 0x01}, EngineErrorKind::DataCorruption},
      {"tail of 128", full_tail, EngineErrorKind::DataCorruption},
  };
  for (const Case& c : cases) {
    auto opened = PositionReader::open(common::OwnedBytes::from_vector(c.bytes));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
  }
  auto none = PositionReader::open(common::OwnedBytes::from_vector(Bytes{0x80}));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->num_deltas(), 0u);
}

// The short documents' check for a repeated position, in vector compares,
// against the plain one: every pattern of zero and nonzero among eight
// deltas (nonzero ones small, with the sign bit, and the largest), for
// every count the check takes.
TEST(PositionReader, TheShortCheckForRepeatsAnswersAsThePlainOne) {
  std::mt19937 rng(9);
  const uint32_t nonzero[] = {1, 7, 0x80000000u, UINT32_MAX};
  for (uint32_t pattern = 0; pattern < (1u << PositionReader::kFewAtOnce); ++pattern) {
    std::array<uint32_t, PositionReader::kFewAtOnce> deltas{};
    for (uint32_t i = 0; i < deltas.size(); ++i) {
      deltas[i] = (pattern >> i & 1) != 0 ? 0 : nonzero[rng() % std::size(nonzero)];
    }
    for (uint32_t count = 2; count <= PositionReader::kFewAtOnce; ++count) {
      EXPECT_EQ(PositionReader::any_zero_few(deltas.data(), count),
                PositionReader::any_zero(deltas.data() + 1, count - 1))
          << "pattern " << pattern << ", count " << count;
    }
  }
}

// A document's positions never go down as read. Deltas whose running sum
// passes 2^32 - 1 (so that the 32-bit list would wrap: in the tail's
// VInts, in a packed block, in a block the cursor passes over by its sum,
// or pushed past by the offset it is read with) are DataCorruption through
// every way a document's positions are read; equal positions and the last
// position itself read as written. The damaged document comes second, its
// deltas starting inside a block after another document's. Read with
// repeats collapsed (as a phrase reads), the same damage is an error and
// equal positions read once each: at the document's first position, at a
// block's border, and through a whole block of one repeated position.
TEST(PositionReader, PositionsThatWouldWrapAreErrorsEqualOnesAreNot) {
  std::vector<uint32_t> packed_wrap;
  for (uint32_t p = 0; p < 200; ++p) packed_wrap.push_back(10 * p + 10);
  packed_wrap[50] = 5;
  std::vector<uint32_t> skipped_wrap;
  for (uint32_t p = 0; p < 400; ++p) skipped_wrap.push_back(p + 1);
  skipped_wrap[20] = 0;
  std::vector<uint32_t> long_repeats;
  for (uint32_t p = 0; p < 300; ++p) long_repeats.push_back(p / 3 * 7);
  std::vector<uint32_t> repeated_block(100, 5);
  repeated_block.insert(repeated_block.end(), 200, 7);
  repeated_block.push_back(9);
  struct Case {
    const char* name;
    std::vector<uint32_t> positions;  // as written, per delta
    uint32_t offset;
    bool damaged;
  } cases[] = {
      {"a tail delta that wraps", {7, 3}, 0, true},
      {"tail deltas that pass the last together", {0x80000000u, 0xFFFFFFFEu, 1}, 0, true},
      {"a packed block that wraps", packed_wrap, 0, true},
      {"a wrap in a block passed over by its sum", skipped_wrap, 0, true},
      {"an offset that carries past the last", {4, UINT32_MAX - 6}, 7, true},
      {"equal positions", {2, 2, 5, 9}, 0, false},
      {"equal positions across blocks", long_repeats, 3, false},
      {"equal positions first", {0, 0, 0, 4}, 0, false},
      {"a block of one repeated position", repeated_block, 2, false},
      {"no position (a frequency of 0, as damage may give)", {}, 0, false},
      {"the last position itself", {0, UINT32_MAX - 1, UINT32_MAX}, 0, false},
  };
  for (const Case& c : cases) {
    TermInput term{"a", {0, 1, 2}};
    term.positions = {{1, 4, 8}, c.positions, {3}};
    auto field = write_field(RecordOption::Position, {term});
    enum Way { kWhole, kAtHand, kStretch, kFarStretch, kTargets };
    for (const bool collapse : {false, true}) {
      for (const Way way : {kWhole, kAtHand, kStretch, kFarStretch, kTargets}) {
        const std::string label =
            std::string(c.name) + ", way " + std::to_string(way) + (collapse ? ", repeats collapsed" : "");
        std::vector<uint32_t> expected;
        for (const uint32_t p : c.positions) expected.push_back(p + c.offset);
        if (collapse) expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        auto postings = field->open("a", RecordOption::Position);
        ASSERT_TRUE(postings.has_value()) << label;
        if (collapse) postings->collapse_repeated_positions();
        std::vector<uint32_t> out;
        ASSERT_TRUE(postings->positions_with_offset(c.offset, out).has_value()) << label;  // the first document
        ASSERT_EQ(postings->advance(), 1u);
        out.clear();  // the cursor's reads append
        Result<void> read;
        std::vector<uint32_t> want = expected;
        if (way == kWhole) {
          read = postings->positions_with_offset(c.offset, out);
        } else if (way == kAtHand) {
          // The first document's read decoded the block: a short list is at
          // hand, unless its sums pass the last, when it is read as a whole.
          std::array<uint32_t, 8> few{};
          const int at_hand = postings->positions_at_hand(c.offset, few.data(), few.size());
          if (at_hand >= 0) {
            out.assign(few.begin(), few.begin() + at_hand);
          } else {
            EXPECT_TRUE(c.damaged || c.positions.size() > few.size()) << label;
            read = postings->positions_with_offset(c.offset, out);
          }
        } else {
          DocPositionCursor cursor;
          auto started = postings->position_cursor(c.offset, cursor);
          ASSERT_TRUE(started.has_value()) << label;
          if (way == kStretch) {
            const PositionStretch all{0, UINT32_MAX};
            read = cursor.collect_each(std::span(&all, 1), out);
          } else if (way == kFarStretch) {
            // Everything from the last position on: whole blocks below it
            // are passed over by their sums.
            const uint32_t last = expected.empty() ? 0 : expected.back();
            read = cursor.collect(last, UINT32_MAX, out);
            want.erase(want.begin(), std::lower_bound(want.begin(), want.end(), last));
          } else {
            std::vector<uint32_t> targets = expected;
            std::sort(targets.begin(), targets.end());
            targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
            auto kept = cursor.keep_positions(targets);
            if (kept) {
              targets.resize(*kept);
              out = targets;
              want.erase(std::unique(want.begin(), want.end()), want.end());
            } else {
              read = std::unexpected(std::move(kept.error()));
            }
          }
        }
        if (c.damaged) {
          ASSERT_FALSE(read.has_value()) << label;
          EXPECT_EQ(read.error().kind(), EngineErrorKind::DataCorruption) << label;
        } else {
          ASSERT_TRUE(read.has_value()) << label << ": " << read.error().display();
          EXPECT_EQ(out, want) << label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sarnix
