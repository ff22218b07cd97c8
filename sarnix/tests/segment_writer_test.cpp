/*
 * Tests SegmentWriter end to end by writing random documents, reopening them with SegmentReader
 * and comparing the result with a brute-force index. random_document draws values over
 * make_schema's seven fields. build_model replays the same tokenizers into a Model of dictionary
 * keys, postings, token counts and norms. expect_segment_equals walks each dictionary in key order
 * against that Model and checks the stored documents. Further tests cover index sorting, memory
 * budgets and thresholds, refused documents, the recorder postings writers on raw IndexingArenas,
 * reader caching, other value kinds and tokenizer errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/doc_id_mapping.h"
#include "sarnix/indexer/document_cost.h"
#include "sarnix/indexer/index_documents.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/postings/postings_writer.h"
#include "sarnix/query/reader_access.h"
#include "sarnix/reader/segment_reader.h"
#include "support/index_folder.h"
#include "sarnix/schema/term.h"
#include "sarnix/store/stored_value.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::TempDir;

// The fields every round-trip test uses.
struct TestSchema {
  // The handles follow add_field order in make_schema. body is added first, and the stable sort in
  // random_document relies on it being field 0.
  SchemaPtr schema;
  Field body, tags, kind, count, score, meta, plain;
};

// Between them the fields use the Position, Freq and Basic options, the default and raw
// tokenizers, u64 and i64 numbers and a JSON object. kind has no norms, and plain gets no terms.
TestSchema make_schema() {
  SchemaBuilder builder;
  TestSchema s;
  s.body = builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                                 true, {}, false}));
  s.tags = builder.add_field("tags", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Freq, true, "raw"},
                                                                 true, {}, false}));
  s.kind = builder.add_field("kind", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, false, "default"},
                                                                 false, {}, false}));
  s.count = builder.add_field("count", FieldType::u64(NumericOptions{true, true, true, true, false}));
  s.score = builder.add_field("score", FieldType::i64(NumericOptions{true, false, false, true, false}));
  s.meta = builder.add_field("meta", FieldType::json_object(JsonObjectOptions{
                                         true, TextFieldIndexing{RecordOption::Position, false, "default"}, {}, false}));
  s.plain = builder.add_field("plain", FieldType::u64(NumericOptions{false, false, false, true, false}));
  s.schema = builder.build();
  return s;
}


// random_text capitalizes some of these words and joins some with ", ", so the model has to replay
// the same analyzer chain to get the writer's tokens.
const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "echo", "fox", "golf", "hotel", "ice"};

// Draws between 0 and max_words words, so empty texts occur. About a quarter of the words start
// upper case, and about a third of the separators are ", ".
std::string random_text(std::mt19937& rng, size_t max_words) {
  std::string text;
  const size_t n = rng() % (max_words + 1);
  for (size_t i = 0; i < n; ++i) {
    if (!text.empty()) text += (rng() % 3 == 0) ? ", " : " ";
    std::string w = kWords[rng() % kWords.size()];
    if (rng() % 4 == 0) w[0] = static_cast<char>(std::toupper(w[0]));
    text += w;
  }
  return text;
}

std::vector<FieldValue> random_document(const TestSchema& s, std::mt19937& rng) {
  std::vector<FieldValue> doc;
  // Zero to two body values, then up to two tags values, each one of the first four words followed
  // by " tag".
  for (size_t i = rng() % 3; i > 0; --i) doc.emplace_back(s.body, OwnedValue::from_str(random_text(rng, 6)));
  if (rng() % 2) doc.emplace_back(s.tags, OwnedValue::from_str(kWords[rng() % 4] + " tag"));
  if (rng() % 2) doc.emplace_back(s.tags, OwnedValue::from_str(kWords[rng() % 4] + " tag"));
  if (rng() % 3) doc.emplace_back(s.kind, OwnedValue::from_str(random_text(rng, 2)));
  // A u64 in the text field body is accepted and adds no terms. build_model skips it through its
  // as_str() check.
  if (rng() % 4 == 0) doc.emplace_back(s.body, OwnedValue::from_u64(7));  // skipped silently
  // Up to two count values per document, each 0 to 4. count's norm is the number of these values.
  for (size_t i = rng() % 3; i > 0; --i) doc.emplace_back(s.count, OwnedValue::from_u64(rng() % 5));
  if (rng() % 2) doc.emplace_back(s.score, OwnedValue::from_i64(static_cast<int64_t>(rng() % 7) - 3));
  // Up to two JSON values: the positions of a path go on from one to the next.
  for (size_t i = rng() % 3; i > 0; --i) {
    OwnedValue::Object inner{{"x", OwnedValue::from_str(random_text(rng, 3))}, {"n", OwnedValue::from_u64(rng() % 3)}};
    OwnedValue::Object object{{"a", OwnedValue::from_object(std::move(inner))},
                              {"t", OwnedValue::from_str(random_text(rng, 3))}};
    doc.emplace_back(s.meta, OwnedValue::from_object(std::move(object)));
  }
  // rng() yields a full 32-bit value, so plain gets arbitrary numbers; the model records nothing
  // for plain.
  if (rng() % 2) doc.emplace_back(s.plain, OwnedValue::from_u64(rng()));
  // Fields interleaved: the writer groups them by field, values keeping their order.
  std::shuffle(doc.begin(), doc.end(), rng);
  // Shuffles every value, then moves each value of field 0 (body) after the others. stable_sort
  // keeps the shuffled order within both groups.
  std::stable_sort(doc.begin(), doc.end(), [](const FieldValue& a, const FieldValue& b) {
    return (a.first == 0) < (b.first == 0);  // keep the body values' order
  });
  return doc;
}

// A brute-force inverted index: per field, dictionary key -> doc -> positions.
struct Model {
  // Maps field to dictionary key bytes to document to positions. std::map orders the byte vectors
  // lexicographically, the same order the dictionary stream yields.
  std::map<Field, std::map<std::vector<uint8_t>, std::map<DocId, std::vector<uint32_t>>>> postings;
  // The expected total_num_tokens of each field.
  std::map<Field, uint64_t> tokens;
  // Lengths per document, compared after conversion with norm_id_for_length.
  std::map<Field, std::vector<uint32_t>> norms;  // field -> length per doc
};

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Places one text value the way the writer does: each token's position is offset by
// cursor.end_position, and afterwards end_position becomes one past the furthest token end,
// leaving a gap before the next value. For example, "a b" from 0 gives positions 0 and 1, max_end
// 2 and end_position 3; an empty value then moves it to 4; "c d" gets 4 and 5 and ends at 7.
void add_text(Model& m, Field field, const std::vector<uint8_t>& prefix, std::string_view text, AnalyzerChain& chain,
              DocId doc, FieldPositionCursor& cursor) {
  auto stream = chain.token_stream(text);
  const uint64_t base = cursor.end_position;
  uint64_t max_end = base;
  while (stream->advance()) {
    const Token& t = stream->token();
    // The key is the prefix (empty for plain text fields, path and type code for JSON) followed by
    // the token bytes. The field id is not part of it.
    std::vector<uint8_t> key = prefix;
    key.insert(key.end(), t.text.begin(), t.text.end());
    const uint64_t pos = base + t.position;
    max_end = std::max(max_end, pos + t.position_length);
    m.postings[field][key][doc].push_back(static_cast<uint32_t>(pos));
    ++m.tokens[field];
    ++cursor.num_tokens;
  }
  // Narrowed to 32 bits. random_document only produces values whose positions stay far below that.
  cursor.end_position = static_cast<uint32_t>(max_end + 1);
}

Model build_model(const TestSchema& s, const std::vector<std::vector<FieldValue>>& docs) {
  Model m;
  TokenizerManager tokenizers = TokenizerManager::make_default();
  AnalyzerChain def = *tokenizers.get("default");
  AnalyzerChain raw = *tokenizers.get("raw");
  // Every document gets a length up front, so a document without body, tags or count keeps length
  // 0. The model checks no norms for kind, score or meta.
  for (Field f : {s.body, s.tags, s.count}) m.norms[f].assign(docs.size(), 0);
  for (DocId d = 0; d < docs.size(); ++d) {
    // Cursors are per document, so positions restart at 0 for each one. JSON cursors are per path,
    // so both JSON values of a document continue the same path's positions.
    FieldPositionCursor body, tags, kind;
    std::map<std::string, FieldPositionCursor> json_cursors;
    for (const auto& [field, value] : docs[d]) {
      // body and kind use the default chain and tags the raw chain. as_str() skips values that are
      // not text.
      if (field == s.body && value.as_str()) add_text(m, field, {}, *value.as_str(), def, d, body);
      if (field == s.tags && value.as_str()) add_text(m, field, {}, *value.as_str(), raw, d, tags);
      if (field == s.kind && value.as_str()) add_text(m, field, {}, *value.as_str(), def, d, kind);
      if (field == s.count) {
        // One posting at position 0 per numeric value, keyed by the Term's value bytes. count's
        // norm grows by one per value; score gets no norm.
        const Term term = Term::from_field_u64(field, *value.as_u64());
        const auto v = term.value_bytes();
        m.postings[field][{v.begin(), v.end()}][d].push_back(0);
        ++m.tokens[field];
        ++m.norms[field][d];
      }
      if (field == s.score) {
        const Term term = Term::from_field_i64(field, *value.as_i64());
        const auto v = term.value_bytes();
        m.postings[field][{v.begin(), v.end()}][d].push_back(0);
        ++m.tokens[field];
      }
      if (field == s.meta) {
        // Paths in the dictionary: segments joined by 0x01, then 0x00.
        for (const auto& [key, inner] : *value.as_object()) {
          std::vector<std::pair<std::string, const OwnedValue*>> leaves;
          if (const auto* obj = inner.as_object()) {
            // Only one level of nesting is walked, which is all random_document builds: an inner
            // key is joined to its outer key with 0x01.
            for (const auto& [k2, v2] : *obj) leaves.emplace_back(key + "\x01" + k2, &v2);
          } else {
            leaves.emplace_back(key, &inner);
          }
          for (const auto& [path, leaf] : leaves) {
            std::vector<uint8_t> prefix = bytes_of(path);
            prefix.push_back(0);
            if (leaf->as_str()) {
              // 's' marks a text leaf; its tokens follow the type byte.
              prefix.push_back('s');
              add_text(m, field, prefix, *leaf->as_str(), def, d, json_cursors[path]);
            } else {
              prefix.push_back('u');
              // 'u' is followed by the u64 high byte first, shifting from 56 down to 0, which
              // matches the expected keys' byte order.
              for (int sh = 56; sh >= 0; sh -= 8) prefix.push_back(static_cast<uint8_t>(*leaf->as_u64() >> sh));
              m.postings[field][prefix][d].push_back(0);
              ++m.tokens[field];
            }
          }
        }
      }
    }
    // body and tags lengths are the token counts over all their values in this document; count's
    // length was counted per value above.
    m.norms[s.body][d] = body.num_tokens;
    m.norms[s.tags][d] = tags.num_tokens;
  }
  return m;
}

// Compares every field's terms, postings, frequencies, positions, token
// counts and norms, and every stored document, with the model.
void expect_segment_equals(const SegmentReader& reader, const TestSchema& s, const Model& m,
                           const std::vector<std::vector<FieldValue>>& docs) {
  // No document is deleted, so max_doc and num_docs both equal the number of documents.
  ASSERT_EQ(reader.max_doc(), docs.size());
  ASSERT_EQ(reader.num_docs(), docs.size());
  // The record option each field should report. plain is left out because it has no terms.
  const std::map<Field, RecordOption> options = {{s.body, RecordOption::Position}, {s.tags, RecordOption::Freq},
                                                 {s.kind, RecordOption::Basic},    {s.count, RecordOption::Basic},
                                                 {s.score, RecordOption::Basic},   {s.meta, RecordOption::Position}};
  for (const auto& [field, option] : options) {
    SCOPED_TRACE(s.schema->get_field_name(field));
    auto inv = reader.inverted_index(field);
    ASSERT_TRUE(inv) << inv.error().display();
    const FieldIndexReader& fr = **inv;
    EXPECT_EQ(fr.record_option(), option);
    // A field without terms in the model is compared against an empty map.
    const auto expected_terms = m.postings.count(field) ? m.postings.at(field) : decltype(m.postings)::mapped_type{};
    EXPECT_EQ(fr.total_num_tokens(), m.tokens.count(field) ? m.tokens.at(field) : 0);
    auto stream = fr.terms().range().into_stream();
    ASSERT_TRUE(stream);
    auto it = expected_terms.begin();
    // The dictionary stream and the model's sorted map advance together. A key missing on either
    // side fails either the not-equal check inside the loop or the end check after it.
    while (stream->advance()) {
      ASSERT_NE(it, expected_terms.end());
      const std::vector<uint8_t> key(stream->key().begin(), stream->key().end());
      ASSERT_EQ(key, it->first);
      const TermInfo& info = stream->term_info();
      EXPECT_EQ(info.doc_freq, it->second.size());
      // A JSON key: path, 0x00, type code, value.
      const auto end_of_path = std::find(key.begin(), key.end(), uint8_t{0});
      // Number leaves of meta are read with Basic, so neither frequencies nor positions are
      // compared for them, although meta records positions.
      const bool json_non_text = field == s.meta && end_of_path + 1 < key.end() && *(end_of_path + 1) == 'u';
      const RecordOption wanted = json_non_text ? RecordOption::Basic : option;
      auto postings = fr.read_postings_from_terminfo(info, wanted);
      ASSERT_TRUE(postings) << postings.error().display();
      std::vector<uint32_t> positions;
      for (const auto& [doc, expected_positions] : it->second) {
        ASSERT_EQ(postings->doc(), doc);
        // The term frequency must equal the number of positions the model recorded for this
        // document.
        if (wanted != RecordOption::Basic) {
          EXPECT_EQ(postings->term_freq(), expected_positions.size());
        }
        if (wanted == RecordOption::Position) {
          ASSERT_TRUE(postings->positions(positions));
          EXPECT_EQ(positions, expected_positions);
        }
        postings->advance();
      }
      // Every posting list must end right after the model's last document.
      EXPECT_EQ(postings->doc(), TERMINATED_DOC);
      ++it;
    }
    // A stream that stopped on an error would also end the loop; this check tells an error apart
    // from a real end.
    EXPECT_FALSE(stream->error());
    EXPECT_EQ(it, expected_terms.end());
  }
  for (const auto& [field, lengths] : m.norms) {
    auto norms = reader.fieldnorm_reader(field);
    ASSERT_TRUE(norms);
    ASSERT_TRUE(norms->has_value());
    // The reader returns norm ids, so each length goes through norm_id_for_length first.
    for (DocId d = 0; d < lengths.size(); ++d) EXPECT_EQ((*norms)->norm_id(d), norm_id_for_length(lengths[d])) << d;
  }
  auto noindex = reader.fieldnorm_reader(s.kind);
  ASSERT_TRUE(noindex);
  // kind is indexed without norms: fieldnorm_reader succeeds but holds no value.
  EXPECT_FALSE(noindex->has_value());
  auto store = reader.get_store_reader(4);
  ASSERT_TRUE(store);
  for (DocId d = 0; d < docs.size(); ++d) {
    std::vector<uint8_t> expected;
    // The stored bytes must equal what serialize_stored_document makes of the input values,
    // document by document.
    ASSERT_TRUE(serialize_stored_document(docs[d], *s.schema, expected));
    auto bytes = store->get_document_bytes(d);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes->as_span().begin(), bytes->as_span().end()), expected) << d;
  }
}

// Writes docs with opstamps 100, 101 and so on into a new segment and opens it. Errors from
// create, add_document or finalize are returned unchanged.
Result<SegmentReader> write_segment(Index& index, const std::vector<std::vector<FieldValue>>& docs,
                                    std::vector<Opstamp>* opstamps_out = nullptr) {
  Segment segment = index.new_segment();
  auto writer = SegmentWriter::create(50'000'000, segment);
  if (!writer) return std::unexpected(writer.error());
  for (size_t i = 0; i < docs.size(); ++i) {
    if (auto r = writer->add_document(100 + i, docs[i]); !r) return std::unexpected(r.error());
  }
  // Read before finalize, which consumes the writer through std::move.
  const uint32_t n = writer->max_doc();
  auto opstamps = std::move(*writer).finalize();
  if (!opstamps) return std::unexpected(opstamps.error());
  if (opstamps_out) *opstamps_out = *opstamps;
  return SegmentReader::open(segment.with_max_doc(n));
}

TEST(SegmentRoundTripTest, RandomDocumentsMatchABruteForceIndex) {
  const TestSchema s = make_schema();
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<std::vector<FieldValue>> docs;
    // 1 to 60 documents for seeds 1 and 2, and 700 for seed 3.
    const size_t n = seed == 3 ? 700 : 1 + rng() % 60;  // 700: some terms fill whole blocks
    for (size_t i = 0; i < n; ++i) docs.push_back(random_document(s, rng));
    auto t = test_support::make_temp_index(s.schema);
    std::vector<Opstamp> opstamps;
    auto reader = write_segment(*t->index, docs, &opstamps);
    ASSERT_TRUE(reader) << reader.error().display();
    std::vector<Opstamp> expected(n);
    // Without sorting, finalize returns the opstamps in insertion order, 100 through 100 + n - 1.
    std::iota(expected.begin(), expected.end(), Opstamp{100});
    EXPECT_EQ(opstamps, expected);
    expect_segment_equals(*reader, s, build_model(s, docs), docs);
    // Without a sort field the store is written directly.
    EXPECT_FALSE(t->index->directory().exists(reader->segment_id().uuid_string() + ".store.temp").value_or(true));
  }
}

// Sorted by "count" (first value; missing sorts as 0), both directions: the
// segment equals the brute-force index of the documents in that order.
TEST(SegmentRoundTripTest, SortedIndexRenumbersEverything) {
  const TestSchema s = make_schema();
  for (Order order : {Order::Asc, Order::Desc}) {
    std::mt19937 rng(11);
    std::vector<std::vector<FieldValue>> docs;
    for (size_t i = 0; i < 80; ++i) docs.push_back(random_document(s, rng));
    IndexSettings settings;
    settings.sort_by_field = IndexSortByField{"count", order};
    auto t = test_support::make_temp_index(s.schema, settings);
    std::vector<Opstamp> opstamps;
    auto reader = write_segment(*t->index, docs, &opstamps);
    ASSERT_TRUE(reader) << reader.error().display();
    // The expected order is recomputed here: each document's first count value, or 0 when it has
    // none.
    std::vector<uint64_t> keys;
    for (const auto& doc : docs) {
      uint64_t key = 0;
      for (const auto& [f, v] : doc) {
        if (f == s.count) {
          key = *v.as_u64();
          break;
        }
      }
      keys.push_back(key);
    }
    std::vector<uint32_t> new_to_old(docs.size());
    std::iota(new_to_old.begin(), new_to_old.end(), 0u);
    // stable_sort keeps insertion order among equal keys in both directions, matching the writer.
    std::stable_sort(new_to_old.begin(), new_to_old.end(), [&](uint32_t a, uint32_t b) {
      return order == Order::Asc ? keys[a] < keys[b] : keys[a] > keys[b];
    });
    std::vector<std::vector<FieldValue>> sorted;
    std::vector<Opstamp> expected_opstamps;
    for (uint32_t old : new_to_old) {
      sorted.push_back(docs[old]);
      // Opstamps come back in the new order, each still the one given at insertion.
      expected_opstamps.push_back(100 + old);
    }
    EXPECT_EQ(opstamps, expected_opstamps);
    expect_segment_equals(*reader, s, build_model(s, sorted), sorted);
    // With a sort field the temporary store file is present; value_or(false) makes an error from
    // exists fail this check.
    EXPECT_TRUE(t->index->directory().exists(reader->segment_id().uuid_string() + ".store.temp").value_or(false));
  }
}

TEST(SegmentSortTest, KeysAreExactAndMissingSortsAsZero) {
  // 2^53 + 1 and 2^53 round to the same f64 and f32: the exact key tells them apart.
  const uint64_t big = (uint64_t{1} << 53) + 1;
  EXPECT_LT(*index_sort_key(ValueType::U64, OwnedValue::from_u64(big - 1)),
            *index_sort_key(ValueType::U64, OwnedValue::from_u64(big)));
  // A missing I64 sorts as 0, above -1.
  EXPECT_LT(*index_sort_key(ValueType::I64, OwnedValue::from_i64(-1)), index_sort_key_of_missing(ValueType::I64));
  EXPECT_LT(index_sort_key_of_missing(ValueType::F64), *index_sort_key(ValueType::F64, OwnedValue::from_f64(0.5)));
  // The missing F64 key equals the key of 0.0, so missing values and zeros tie.
  EXPECT_EQ(index_sort_key_of_missing(ValueType::F64), *index_sort_key(ValueType::F64, OwnedValue::from_f64(0.0)));
  // A value of the wrong kind yields no key.
  EXPECT_FALSE(index_sort_key(ValueType::U64, OwnedValue::from_str("1")));
  // These two dates give equal keys, as the date term in OtherValueKindsBecomeTerms also shows.
  EXPECT_EQ(*index_sort_key(ValueType::Date, OwnedValue::from_date(common::DateTime{-1'500'000'000})),
            *index_sort_key(ValueType::Date, OwnedValue::from_date(common::DateTime{-1'000'000'000})));
  // Keys 3, 1, missing(0), 1: ascending 2 1 3 0, descending 0 1 3 2.
  const std::vector<uint64_t> keys = {3, 1, 0, 1};
  // The tied 1s at indexes 1 and 3 keep their insertion order in both directions.
  EXPECT_EQ(order_by_sort_keys(keys, false), (std::vector<uint32_t>{2, 1, 3, 0}));
  EXPECT_EQ(order_by_sort_keys(keys, true), (std::vector<uint32_t>{0, 1, 3, 2}));
  // new 0 is old 2, new 1 is old 0 and new 2 is old 1, so old_to_new is {1, 2, 0}.
  const DocIdMapping mapping = DocIdMapping::from_new_to_old({2, 0, 1});
  EXPECT_EQ(mapping.old_to_new, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_TRUE(DocIdMapping::from_new_to_old({}).old_to_new.empty());
}

// A sort field without a value column (not fast) keeps the insertion order
// instead of writing a segment with an empty order.
TEST(SegmentRoundTripTest, SortFieldWithoutColumnKeepsInsertionOrder) {
  const TestSchema s = make_schema();
  std::mt19937 rng(5);
  std::vector<std::vector<FieldValue>> docs;
  for (size_t i = 0; i < 20; ++i) docs.push_back(random_document(s, rng));
  IndexSettings settings;
  // score is an i64 field without a value column, as the comment above the test says.
  settings.sort_by_field = IndexSortByField{"score", Order::Desc};
  auto t = test_support::make_temp_index(s.schema, settings);
  std::vector<Opstamp> opstamps;
  auto reader = write_segment(*t->index, docs, &opstamps);
  ASSERT_TRUE(reader) << reader.error().display();
  expect_segment_equals(*reader, s, build_model(s, docs), docs);
  // Opstamps 100 and 119 at the two ends show that the 20 documents keep their insertion order.
  EXPECT_EQ(opstamps.front(), 100u);
  EXPECT_EQ(opstamps.back(), 119u);
}

TEST(SegmentWriterTest, UnknownSortFieldFailsFinalize) {
  const TestSchema s = make_schema();
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"nope", Order::Asc};
  auto t = test_support::make_temp_index(s.schema, settings);
  auto writer = SegmentWriter::create(1'000'000, t->index->new_segment());
  ASSERT_TRUE(writer);
  // The unknown sort field is reported only at finalize; create and add_document both succeed.
  ASSERT_TRUE(writer->add_document(1, {{s.count, OwnedValue::from_u64(1)}}));
  auto done = std::move(*writer).finalize();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "An invalid argument was passed: 'field to sort index by not found: \"nope\"'");
}

TEST(SegmentWriterTest, BudgetAndTermMapCapacity) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  // 24,578 is refused while 24,579, the first table row, is accepted.
  auto small = SegmentWriter::create(24'578, t->index->new_segment());
  ASSERT_FALSE(small);
  EXPECT_EQ(*small.error().text(),
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower the number of threads.");
  const std::vector<std::pair<uint64_t, size_t>> table = {
      {24'579, 1024},      {49'154, 1024},      {49'155, 2048},     {98'307, 4096},        {196'611, 8192},
      {393'219, 16384},    {786'435, 32768},    {1'572'867, 65536}, {3'145'731, 131072},   {6'291'459, 262144},
      {12'582'914, 262144}, {12'582'915, 524288}, {16'666'666, 524288}, {1'000'000'000, 524288}};
  // Capacity doubles as the budget doubles, from 1024 up to 524288, where it stays. 49,154 still
  // gives 1024 and 49,155 gives 2048.
  for (const auto& [budget, capacity] : table) EXPECT_EQ(term_map_capacity_for_budget(budget), capacity) << budget;
  // The table planned for the budget counts only as far as terms use it.
  auto ok = SegmentWriter::create(24'579, t->index->new_segment());
  ASSERT_TRUE(ok);
  EXPECT_LT(ok->memory_usage(), 1024u * 8);
}

TEST(SegmentWriterTest, SmallBudgetsLeaveRoomForDocumentsBeforeTheSegmentEnds) {
  // The writer counts the data its segment holds: the term map table sized
  // for the budget, the arena pages and the norm buffers reserved ahead
  // count only as far as documents use them. An empty writer counts next to
  // nothing and a small document far less than a page, so even the
  // smallest budget takes several documents before its segment ends.
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  // The threshold of the smallest budget bounds each step for all three budgets, so larger budgets
  // are held to the same small bounds.
  const size_t smallest_threshold = segment_memory_threshold(kMinPerThreadMemoryBudget);
  for (const uint64_t budget : {kMinPerThreadMemoryBudget, uint64_t{2'000'000}, uint64_t{12'500'000}}) {
    SCOPED_TRACE(budget);
    auto writer = SegmentWriter::create(budget, t->index->new_segment());
    ASSERT_TRUE(writer);
    size_t used = writer->memory_usage();
    // A fresh writer uses less than an eighth of the smallest threshold.
    EXPECT_LT(used, smallest_threshold / 8);
    for (uint32_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(writer->add_document(i, {{s.body, OwnedValue::from_str("a few words " + std::to_string(i))},
                                           {s.count, OwnedValue::from_u64(i)}}));
      const size_t now = writer->memory_usage();
      // Each document raises the usage, but by less than an eighth of that threshold.
      EXPECT_GT(now, used) << i;
      EXPECT_LT(now, used + smallest_threshold / 8) << i;
      used = now;
    }
  }
}

TEST(SegmentWriterTest, SegmentThresholdIsTheBudgetLessTheMarginAndNeverBelowHalfTheBudget) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {50'000'000, 49'000'000}, {16'666'666, 15'666'666}, {2'000'000, 1'000'000}, {1'500'000, 750'000},
      {1'000'000, 500'000},     {999'999, 499'999},       {24'579, 12'289},
  };
  // The threshold is the budget less 1,000,000, but never below half the budget, rounded down.
  // 50,000,000 gives 49,000,000; 1,500,000 gives 750,000, since 500,000 is below half; 24,579
  // gives 12,289.
  for (const auto& [budget, threshold] : cases) EXPECT_EQ(segment_memory_threshold(budget), threshold) << budget;
}

// A value of another kind than its field's is a SchemaError naming the
// field, whatever the kind: for a JSON field the kind is checked before the
// value is walked for its cost, so a bytes, facet or IP value given directly
// to the field is not mistaken for one nested inside an object.
TEST(SegmentWriterTest, WrongKindInTypedFieldIsASchemaError) {
  SchemaBuilder builder;
  const Field count = builder.add_field("count", FieldType::u64(NumericOptions{true, true, true, true, false}));
  const TextFieldIndexing json_indexing{RecordOption::Position, false, "default"};
  const Field meta = builder.add_field("meta", FieldType::json_object(JsonObjectOptions{true, json_indexing, {}, false}));
  const Field fast_meta = builder.add_field(
      "fast_meta", FieldType::json_object(JsonObjectOptions{false, json_indexing, FastFieldTextOptions::flag(true), false}));
  auto t = test_support::make_temp_index(builder.build());
  // A string in a u64 field, and bytes, a facet, an IP address, plain text and an array of bytes
  // given directly to a stored JSON field or a fast JSON field.
  const struct {
    Field field;
    OwnedValue value;
    const char* message;
  } cases[] = {
      {count, OwnedValue::from_str("5"), "Expected a U64 for field \"count\""},
      {meta, OwnedValue::from_bytes({1, 2}), "Expected a Json for field \"meta\""},
      {meta, OwnedValue::from_facet(*Facet::from_text("/a/b")), "Expected a Json for field \"meta\""},
      {meta, OwnedValue::from_ip_addr(Ipv6Addr{}), "Expected a Json for field \"meta\""},
      {meta, OwnedValue::from_str("text"), "Expected a Json for field \"meta\""},
      {meta, OwnedValue::from_array({OwnedValue::from_bytes({1})}), "Expected a Json for field \"meta\""},
      {fast_meta, OwnedValue::from_bytes({1, 2}), "Expected a Json for field \"fast_meta\""},
      {fast_meta, OwnedValue::from_ip_addr(Ipv6Addr{}), "Expected a Json for field \"fast_meta\""},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case, so one refusal cannot affect the next.
    auto writer = SegmentWriter::create(1'000'000, t->index->new_segment());
    ASSERT_TRUE(writer);
    auto r = writer->add_document(1, {{c.field, c.value}});
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), EngineErrorKind::SchemaError) << c.message;
    // text() is the bare message; display() adds the kind's prefix, as
    // UnknownTokenizersFailCreation shows.
    EXPECT_EQ(*r.error().text(), c.message);
  }
}

// A document that cannot be indexed is refused before anything of it is
// recorded; the writer takes the next one and the segment holds only those.
TEST(SegmentWriterTest, RefusedDocumentLeavesTheWriterUsable) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  Segment segment = t->index->new_segment();
  auto writer = SegmentWriter::create(1'000'000, segment);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_document(1, {{s.body, OwnedValue::from_str("alpha beta")}}));
  // Bytes nested under "b" in a JSON value refuse the whole document, including its body value.
  OwnedValue::Object bad{{"b", OwnedValue::from_bytes({1, 2})}};
  auto refused = writer->add_document(2, {{s.body, OwnedValue::from_str("refused words")},
                                          {s.meta, OwnedValue::from_object(bad)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().text(), "not implemented: Bytes support in dynamic fields is not yet implemented");
  ASSERT_TRUE(writer->add_document(3, {{s.body, OwnedValue::from_str("beta gamma")}}));
  // Only documents 1 and 3 are counted.
  EXPECT_EQ(writer->max_doc(), 2u);
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps);
  EXPECT_EQ(*opstamps, (std::vector<Opstamp>{1, 3}));
  auto reader = SegmentReader::open(segment.with_max_doc(2));
  ASSERT_TRUE(reader);
  auto body = reader->inverted_index(s.body);
  ASSERT_TRUE(body);
  // 4 tokens from "alpha beta" and "beta gamma"; "refused words" left nothing behind.
  EXPECT_EQ((*body)->total_num_tokens(), 4u);
  auto refused_term = (*body)->doc_freq(Term::from_field_text(s.body, "refused"));
  ASSERT_TRUE(refused_term);
  EXPECT_EQ(*refused_term, 0u);
  // "beta" is in both kept documents.
  EXPECT_EQ(*(*body)->doc_freq(Term::from_field_text(s.body, "beta")), 2u);
}

// Positions are kept plus one in 32 bits, 0 ending a document's positions:
// a token of a positions field past 4294967294 (counting from where its
// value starts), or one whose length covers positions past it, refuses its
// document before anything of it is recorded, and the writer goes on; so
// does a text whose tokens could lie past it, whichever value of the field
// comes first. Every other document keeps the term and its positions.
TEST(SegmentWriterTest, TokenPositionBeyondThirtyTwoBitsRefusesTheDocument) {
  const TestSchema s = make_schema();
  auto token = [](uint64_t position, uint64_t length = 1) {
    Token t;
    t.text = "alpha";
    t.position = position;
    t.position_length = length;
    return t;
  };
  // Wraps tokens as a pre-tokenized value, so positions and lengths are taken as given rather than
  // produced by a tokenizer.
  auto pre = [](std::vector<Token> tokens) {
    return OwnedValue::from_pre_tokenized(PreTokenizedString{"alpha", std::move(tokens)});
  };
  // The last position that can be kept.
  const uint64_t last = 4294967294;
  struct Case {
    const char* name;
    std::vector<FieldValue> doc;
    bool refused;
    std::vector<uint32_t> positions;  // of "alpha" in the document, when kept
  } cases[] = {
      {"at the last position", {{s.body, pre({token(last)})}}, false, {4294967294u}},
      {"one past it", {{s.body, pre({token(last + 1)})}}, true, {}},
      {"beyond 64 bits from a later value's start",
       {{s.body, OwnedValue::from_str("alpha")}, {s.body, pre({token(UINT64_MAX)})}}, true, {}},
      {"past it after the previous value's end",
       {{s.body, pre({token(10, 5)})}, {s.body, pre({token(last - 15)})}}, true, {}},
      {"at it after the previous value's end",
       {{s.body, pre({token(10, 5)})}, {s.body, pre({token(last - 16)})}}, false, {10, 4294967294u}},
      {"in a field without positions", {{s.tags, pre({token(uint64_t{1} << 40)})}}, false, {}},
      {"covering the positions up to the last", {{s.body, pre({token(0, last + 1)})}}, false, {0}},
      {"covering one past the last", {{s.body, pre({token(0, last + 2)})}}, true, {}},
      {"a text after a token covering nearly all positions",
       {{s.body, pre({token(0, last)})}, {s.body, OwnedValue::from_str("alpha beta")}}, true, {}},
      {"a token covering nearly all positions after a text",
       {{s.body, OwnedValue::from_str("alpha beta")}, {s.body, pre({token(0, last)})}}, true, {}},
      {"a text after a token at the last position",
       {{s.body, pre({token(last)})}, {s.body, OwnedValue::from_str("beta")}}, true, {}},
  };
  // For example, token(10, 5) ends the first value at 15, so the next value starts at 16. A token
  // at last - 16 then lands on last and is kept, while one at last - 15 lands on last + 1 and
  // refuses the document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test_support::make_temp_index(s.schema);
    Segment segment = t->index->new_segment();
    auto writer = SegmentWriter::create(1'000'000, segment);
    ASSERT_TRUE(writer);
    // Document 0 puts alpha at 0 and the document added after the case puts it at 1; the case
    // document sits between them.
    ASSERT_TRUE(writer->add_document(1, {{s.body, OwnedValue::from_str("alpha beta")}}));
    auto added = writer->add_document(2, c.doc);
    EXPECT_EQ(added.has_value(), !c.refused);
    if (!added) {
      EXPECT_EQ(added.error().kind(), EngineErrorKind::InvalidArgument);
      EXPECT_TRUE(added.error().text()->starts_with("Document too large to be indexed: field \"body\" has a "))
          << *added.error().text();
    }
    ASSERT_TRUE(writer->add_document(3, {{s.body, OwnedValue::from_str("beta alpha")}}));
    const uint32_t max_doc = writer->max_doc();
    // A refused document takes no doc id, so the last document becomes doc 1.
    EXPECT_EQ(max_doc, c.refused ? 2u : 3u);
    ASSERT_TRUE(std::move(*writer).finalize());
    auto reader = SegmentReader::open(segment.with_max_doc(max_doc));
    ASSERT_TRUE(reader);
    auto body = reader->inverted_index(s.body);
    ASSERT_TRUE(body);
    auto postings = (*body)->read_postings(Term::from_field_text(s.body, "alpha"), RecordOption::Position);
    ASSERT_TRUE(postings && *postings) << (postings ? "" : postings.error().display());
    std::vector<std::vector<uint32_t>> expected = {{0}};
    // A kept case document adds positions only when it put alpha into body; the tags case adds
    // none.
    if (!c.refused && !c.positions.empty()) expected.push_back(c.positions);
    expected.push_back({1});
    std::vector<std::vector<uint32_t>> found;
    for (DocId doc = (*postings)->doc(); doc != TERMINATED_DOC; doc = (*postings)->advance()) {
      std::vector<uint32_t> positions;
      ASSERT_TRUE((*postings)->positions(positions));
      found.push_back(positions);
    }
    EXPECT_FALSE((*postings)->error().has_value());
    EXPECT_EQ(found, expected);
  }
}

// The arena bound: a document is refused when it could need more pages than
// the arenas have left, and accepted when it surely fits.
TEST(SegmentWriterTest, DocumentTooLargeForTheArenasIsRefused) {
  const TestSchema s = make_schema();
  const std::vector<FieldValue> doc = {{s.body, OwnedValue::from_str(std::string(100'000, 'a'))}};
  // The default IndexingRoom fits this 100,000-byte body text.
  EXPECT_TRUE(check_document_fits(*s.schema, doc, IndexingRoom{}));
  struct Case {
    IndexingRoom room;
    bool fits;
  };
  // Each pair of cases moves one IndexingRoom field from a value that fits to a slightly larger
  // one that does not, leaving the others at 0 or 1.
  const std::vector<Case> cases = {
      {IndexingRoom{4000, 0, 0, 0}, true},
      {IndexingRoom{4094, 0, 0, 0}, false},                              // term map arena nearly full
      {IndexingRoom{1, 0, uint64_t{1500} << 20, 0}, true},
      {IndexingRoom{1, 0, uint64_t{1700} << 20, 0}, false},               // postings arena nearly full
      {IndexingRoom{1, 0, 0, size_t{4000} << 20}, true},
      {IndexingRoom{1, 0, 0, size_t{4040} << 20}, false},               // fast-field arenas nearly full
  };
  for (const Case& c : cases) {
    auto r = check_document_fits(*s.schema, doc, c.room);
    EXPECT_EQ(r.has_value(), c.fits) << c.room.term_map_pages << " " << c.room.postings_bytes;
    if (!r) {
      EXPECT_EQ(r.error().kind(), EngineErrorKind::InvalidArgument);
      // rfind at position 0 returning 0 means the message starts with this prefix.
      EXPECT_EQ(r.error().text()->rfind("Document too large to be indexed: ", 0), 0u);
    }
  }
}

// The lists one term map holds: key bytes to list bytes.
std::map<std::vector<uint8_t>, std::vector<uint8_t>> recorded_lists(const IndexingArenas& arenas) {
  // For each term, copies the ExpandableList stored at the entry's value address in the term map's
  // arena, then reads that list's whole contents from the postings arena.
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> lists;
  for (const auto entry : arenas.term_map.iter()) {
    stacker::ExpandableList list;
    std::memcpy(&list, arenas.term_map.arena().data_at(entry.value_addr), sizeof(list));
    std::vector<uint8_t> bytes;
    list.read_to_end(arenas.postings_arena, bytes);
    lists[{entry.key.begin(), entry.key.end()}] = bytes;
  }
  return lists;
}

TEST(PostingsWriterTest, RecorderListsAndDecoding) {
  // A "freq" term three times in document 5 and once in document 9; a
  // "position" term at 0 and 7 of document 2 and at 3 of document 4.
  IndexingArenas arenas(1024);
  auto freq = make_recorder_postings_writer(RecorderKind::TermFrequency);
  auto pos = make_recorder_postings_writer(RecorderKind::TfAndPosition);
  const std::vector<uint8_t> fkey = {0, 0, 0, 1, 's', 'x'};
  const std::vector<uint8_t> pkey = {0, 0, 0, 2, 's', 'y'};
  // Four subscriptions, three of them in document 5; the freq writer counts 4 tokens.
  for (DocId d : {5u, 5u, 5u, 9u}) ASSERT_TRUE(freq->subscribe(d, 0, fkey, arenas));
  ASSERT_TRUE(pos->subscribe(2, 0, pkey, arenas));
  ASSERT_TRUE(pos->subscribe(2, 7, pkey, arenas));
  ASSERT_TRUE(pos->subscribe(4, 3, pkey, arenas));
  EXPECT_EQ(freq->total_num_tokens(), 4u);
  auto lists = recorded_lists(arenas);
  for (const auto entry : arenas.term_map.iter()) {
    if (entry.key.back() != 'x') continue;
    uint32_t current_tf = 0;
    // After the final subscription, document 9's only occurrence, the "x" term's value holds 1 at
    // this offset.
    std::memcpy(&current_tf, arenas.term_map.arena().data_at(entry.value_addr) + 16, 4);
    EXPECT_EQ(current_tf, 1u);
  }
  EXPECT_EQ(lists[fkey], (std::vector<uint8_t>{0x85, 0x83, 0x84}));
  EXPECT_EQ(lists[pkey], (std::vector<uint8_t>{0x82, 0x81, 0x88, 0x80, 0x82, 0x84}));
}

TEST(PostingsWriterTest, PositionsContinueAcrossValuesWithAGap) {
  IndexingArenas arenas(1024);
  auto writer = make_recorder_postings_writer(RecorderKind::TfAndPosition);
  AnalyzerChain chain = *TokenizerManager::make_default().get("default");
  // The key prefix. index_text appends each token to it and restores the buffer to these 5 bytes
  // afterwards.
  std::vector<uint8_t> buffer = {0, 0, 0, 0, 's'};
  FieldPositionCursor cursor;
  for (std::string_view text : {"a b", "", "c d"}) {
    auto stream = chain.token_stream(text);
    ASSERT_TRUE(writer->index_text(0, *stream, buffer, arenas, cursor));
    EXPECT_EQ(buffer.size(), 5u);
  }
  // 0 1 | (empty value moves on by one) | 4 5
  EXPECT_EQ(cursor.num_tokens, 4u);
  EXPECT_EQ(cursor.end_position, 7u);
  // A token of 65,531 bytes is dropped, one of 65,530 kept.
  AnalyzerChain raw = *TokenizerManager::make_default().get("raw");
  FieldPositionCursor c2;
  for (size_t len : {size_t{65'531}, size_t{65'530}}) {
    const std::string text(len, 'z');
    auto stream = raw.token_stream(text);
    // Only the 65,530-byte token is counted; the longer one is dropped without failing the call.
    ASSERT_TRUE(writer->index_text(1, *stream, buffer, arenas, c2));
  }
  EXPECT_EQ(c2.num_tokens, 1u);
}


TEST(PostingsWriterTest, ReadingTokensAheadRecordsWhatOneTokenAtATimeRecords) {
  // Values shorter than, equal to and longer than the read-ahead, with
  // repeated words, over two documents.
  const std::vector<std::string> texts = {
      "solo", "a b c d e f g", "a b c d e f g h", "a b a b a b a b a", "a b c d e f g h i j k l m n o",
      "a b c d e f g h i j k l m n o p", "a b c d e f g h i j k l m n o p a",
      "x y z x y z x y z x y z x y z x y z x y z x y z x y z x y z x y z x y z q"};
  AnalyzerChain chain = *TokenizerManager::make_default().get("default");
  for (const std::string& text : texts) {
    // Separate arenas for each writer, so the lists of each can be read on their own.
    IndexingArenas ahead(1024);
    IndexingArenas single(1024);
    auto ahead_writer = make_recorder_postings_writer(RecorderKind::TfAndPosition);
    auto single_writer = make_recorder_postings_writer(RecorderKind::TfAndPosition);
    for (DocId doc : {0u, 1u}) {
      std::vector<uint8_t> buffer = {0, 0, 0, 0, 's'};
      FieldPositionCursor cursor;
      auto stream = chain.token_stream(text);
      ASSERT_TRUE(ahead_writer->index_text(doc, *stream, buffer, ahead, cursor));
      EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 0, 0, 0, 's'}));
      auto tokens = chain.token_stream(text);
      uint32_t count = 0;
      while (tokens->advance()) {
        std::vector<uint8_t> key = {0, 0, 0, 0, 's'};
        key.insert(key.end(), tokens->token().text.begin(), tokens->token().text.end());
        // The reference path: one subscription per token, with its own position and full key, to
        // compare against index_text's read-ahead.
        ASSERT_TRUE(single_writer->subscribe(doc, static_cast<uint32_t>(tokens->token().position), key, single));
        ++count;
      }
      EXPECT_EQ(cursor.num_tokens, count) << text;
    }
    // The lists of both documents must match byte for byte.
    EXPECT_EQ(recorded_lists(ahead), recorded_lists(single)) << text;
    EXPECT_EQ(ahead_writer->total_num_tokens(), single_writer->total_num_tokens()) << text;
  }
}

TEST(SegmentReaderTest, EmptyFieldsAndCaching) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  auto reader = write_segment(*t->index, {{{s.body, OwnedValue::from_str("alpha")}}});
  ASSERT_TRUE(reader) << reader.error().display();
  auto a = reader->inverted_index(s.body);
  auto b = reader->inverted_index(s.body);
  ASSERT_TRUE(a && b);
  // The same pointer both times: a field with terms is opened once and cached.
  EXPECT_EQ(a->get(), b->get());
  for (Field f : {s.tags, s.plain}) {
    auto e1 = reader->inverted_index(f);
    auto e2 = reader->inverted_index(f);
    ASSERT_TRUE(e1 && e2);
    EXPECT_NE(e1->get(), e2->get());  // empty readers are not cached
    EXPECT_EQ((*e1)->total_num_tokens(), 0u);
    EXPECT_EQ((*e1)->terms().num_terms(), 0u);
  }
  // tags has no terms but still reports its schema's Freq option.
  EXPECT_EQ((*reader->inverted_index(s.tags))->record_option(), RecordOption::Freq);
  EXPECT_EQ(reader_max_doc(*reader), 1u);
  EXPECT_EQ(reader_alive_bitset(*reader), nullptr);
  // The norms of a field that got no value: zeros.
  auto norms = reader->fieldnorm_reader(s.tags);
  ASSERT_TRUE(norms && norms->has_value());
  // Document 0 has no tags value, so its norm id is 0.
  EXPECT_EQ((*norms)->norm_id(0), 0);
}

}  // namespace
}  // namespace sarnix

namespace sarnix {
namespace {

// Facets (every ancestor), dates cut to seconds, pre-tokenized text as given,
// bytes and IP addresses as their bytes; a non-indexed field gets no terms.
TEST(SegmentRoundTripTest, OtherValueKindsBecomeTerms) {
  SchemaBuilder builder;
  const Field facet = builder.add_field("facet", FieldType::facet(FacetOptions{false}));
  const Field date = builder.add_field("date", FieldType::date(DateOptions{true, true, false, false}));
  const Field text = builder.add_field(
      "text", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"}, false, {}, false}));
  const Field bytes = builder.add_field("bytes", FieldType::bytes(BytesOptions{true, false, false, false}));
  const Field ip = builder.add_field("ip", FieldType::ip_addr(IpAddrOptions{false, false, true, false}));
  const Field hidden = builder.add_field("hidden", FieldType::u64(NumericOptions{false, false, false, false, false}));
  auto t = test_support::make_temp_index(builder.build());
  PreTokenizedString pre;
  pre.text = "Hello World";
  Token hello;
  hello.text = "Hello";
  hello.position = 0;
  Token world;
  world.text = "World";
  // World sits at 5 with the default length, so the next value "again" starts at 7: World's end at
  // 6, plus the gap.
  world.position = 5;
  pre.tokens = {hello, world};
  Ipv6Addr addr;
  // All octets are 0 except the last, which is 1.
  addr.octets[15] = 1;
  std::vector<std::vector<FieldValue>> docs = {
      {{facet, OwnedValue::from_facet(*Facet::from_text("/a/b"))},
       {date, OwnedValue::from_date(common::DateTime{-1'500'000'000})},
       {text, OwnedValue::from_pre_tokenized(pre)},
       {text, OwnedValue::from_str("again")},
       {bytes, OwnedValue::from_bytes({0, 1, 2})},
       {ip, OwnedValue::from_ip_addr(addr)},
       {hidden, OwnedValue::from_u64(3)}},
  };
  auto reader = write_segment(*t->index, docs);
  ASSERT_TRUE(reader) << reader.error().display();
  auto freq = [&](const Term& term) -> uint32_t {
    auto inv = reader->inverted_index(term.field());
    EXPECT_TRUE(inv);
    auto f = (*inv)->doc_freq(term);
    EXPECT_TRUE(f);
    return *f;
  };
  // A single facet value yields terms for both "/a" and "/a/b".
  EXPECT_EQ(freq(Term::from_field_facet(facet, *Facet::from_text("/a"))), 1u);
  EXPECT_EQ(freq(Term::from_field_facet(facet, *Facet::from_text("/a/b"))), 1u);
  // The term for -1,000,000,000 finds the document stored with -1,500,000,000.
  EXPECT_EQ(freq(Term::from_field_date(date, common::DateTime{-1'000'000'000})), 1u);
  EXPECT_EQ(freq(Term::from_field_text(text, "Hello")), 1u);
  EXPECT_EQ(freq(Term::from_field_text(text, "hello")), 0u);  // pre-tokenized text is taken as given
  EXPECT_EQ(freq(Term::from_field_bytes(bytes, std::vector<uint8_t>{0, 1, 2})), 1u);
  EXPECT_EQ(freq(Term::from_field_ip_addr(ip, addr.octets)), 1u);
  EXPECT_EQ((*reader->inverted_index(hidden))->terms().num_terms(), 0u);
  // Positions: "Hello" 0, "World" 5, then the next value after a gap: 7.
  auto inv = reader->inverted_index(text);
  ASSERT_TRUE(inv);
  auto postings = (*inv)->read_postings(Term::from_field_text(text, "again"), RecordOption::Position);
  ASSERT_TRUE(postings && *postings);
  std::vector<uint32_t> positions;
  ASSERT_TRUE((*postings)->positions(positions));
  EXPECT_EQ(positions, std::vector<uint32_t>{7});
  auto norms = reader->fieldnorm_reader(text);
  ASSERT_TRUE(norms && *norms);
  // Three tokens in text: Hello, World and again.
  EXPECT_EQ((*norms)->norm_id(0), norm_id_for_length(3));
}

}  // namespace
}  // namespace sarnix

namespace sarnix {
namespace {

TEST(SegmentWriterTest, UnknownTokenizersFailCreation) {
  SchemaBuilder indexed;
  indexed.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, true, "nope"}, false,
                                                        {}, false}));
  auto t = test_support::make_temp_index(indexed.build());
  // Creation fails as soon as an indexed field names a missing tokenizer.
  auto writer = SegmentWriter::create(1'000'000, t->index->new_segment());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "Schema error: 'Error getting tokenizer for field: body'");

  SchemaBuilder fast;
  // Creation also fails for a fast text field naming a missing tokenizer, with a plain message
  // that has no kind prefix.
  fast.add_field("tag", FieldType::text(TextOptions{std::nullopt, false, FastFieldTextOptions::tokenizer("nope"), false}));
  auto t2 = test_support::make_temp_index(fast.build());
  auto writer2 = SegmentWriter::create(1'000'000, t2->index->new_segment());
  ASSERT_FALSE(writer2);
  EXPECT_EQ(*writer2.error().text(), "Tokenizer \"nope\" not found");
}

}  // namespace
}  // namespace sarnix
