// The segment merger: a merged segment answers every term, norm, stored
// document and fast-field lookup as its inputs did (renumbered, deleted
// documents gone), with and without deletes, stacked and sorted; stores are
// stacked block by block exactly when allowed.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sarnix-columnar/columnar_reader.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/fieldnorm/norm_table.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/merger.h"
#include "sarnix/indexer/segment_serializer.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/term.h"
#include "sarnix/store/stored_value.h"
#include "support/index_folder.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::TempDir;

struct TestSchema {
  SchemaPtr schema;
  Field body, tag, kind, count, score, meta;
};

TestSchema make_schema() {
  SchemaBuilder builder;
  TestSchema s;
  s.body = builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                                 true, {}, false}));
  s.tag = builder.add_field("tag", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Freq, true, "raw"}, true,
                                                               FastFieldTextOptions::flag(true), false}));
  s.kind = builder.add_field("kind", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, false, "default"},
                                                                 false, {}, false}));
  s.count = builder.add_field("count", FieldType::u64(NumericOptions{true, true, true, true, false}));
  s.score = builder.add_field("score", FieldType::i64(NumericOptions{false, false, true, false, false}));
  s.meta = builder.add_field("meta", FieldType::json_object(JsonObjectOptions{
                                         true, TextFieldIndexing{RecordOption::Position, true, "default"}, {}, false}));
  s.schema = builder.build();
  return s;
}


const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "echo", "fox", "golf"};

std::vector<FieldValue> random_document(const TestSchema& s, std::mt19937& rng, uint64_t count) {
  std::vector<FieldValue> doc;
  std::string text;
  for (size_t i = rng() % 6; i > 0; --i) text += kWords[rng() % kWords.size()] + " ";
  doc.emplace_back(s.body, OwnedValue::from_str(text));
  if (rng() % 2) doc.emplace_back(s.tag, OwnedValue::from_str(kWords[rng() % 3]));
  if (rng() % 3) doc.emplace_back(s.kind, OwnedValue::from_str(kWords[rng() % 2]));
  doc.emplace_back(s.count, OwnedValue::from_u64(count));
  if (rng() % 2) doc.emplace_back(s.score, OwnedValue::from_i64(static_cast<int64_t>(rng() % 9) - 4));
  if (rng() % 2) {
    OwnedValue::Object object{{"n", OwnedValue::from_u64(rng() % 3)},
                              {"t", OwnedValue::from_str(kWords[rng() % kWords.size()] + " " + kWords[rng() % 2])}};
    doc.emplace_back(s.meta, OwnedValue::from_object(std::move(object)));
  }
  return doc;
}

Segment write_segment(Index& index, const std::vector<std::vector<FieldValue>>& docs) {
  Segment segment = index.new_segment();
  auto writer = SegmentWriter::create(1'000'000, segment);
  EXPECT_TRUE(writer);
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_TRUE(writer->add_document(100 + i, docs[i]));
  const uint32_t n = writer->max_doc();
  EXPECT_TRUE(std::move(*writer).finalize());
  return segment.with_max_doc(n);
}

using Posting = std::tuple<DocId, uint32_t, std::vector<uint32_t>>;  // doc, tf, positions
struct Snapshot {
  std::map<Field, std::map<std::vector<uint8_t>, std::vector<Posting>>> postings;
  std::map<Field, std::vector<uint8_t>> norms;          // per document
  std::vector<std::vector<uint8_t>> stored;             // per document
  std::map<std::string, std::vector<std::vector<std::string>>> fast;  // column name -> per document

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Names the parts of two snapshots that differ (empty when equal).
std::string differences(const Snapshot& a, const Snapshot& b) {
  std::string out;
  for (const auto& [field, terms] : a.postings) {
    if (!b.postings.contains(field)) {
      out += "field " + std::to_string(field) + " missing; ";
      continue;
    }
    for (const auto& [key, list] : terms) {
      const auto& other = b.postings.at(field);
      if (!other.contains(key)) {
        out += "term " + std::string(key.begin(), key.end()) + " of field " + std::to_string(field) + " missing; ";
      } else if (other.at(key) != list) {
        out += "term " + std::string(key.begin(), key.end()) + " of field " + std::to_string(field) + " differs; ";
      }
    }
    if (terms.size() != b.postings.at(field).size()) out += "term counts of field " + std::to_string(field) + " differ; ";
  }
  if (a.norms != b.norms) out += "norms differ; ";
  if (a.stored != b.stored) out += "stored documents differ; ";
  for (const auto& [name, rows] : a.fast) {
    if (!b.fast.contains(name) || b.fast.at(name) != rows) out += "fast column " + name + " differs; ";
  }
  return out;
}

// What a reader answers, for every document, renumbered by `renumber`
// (documents it maps to nothing are left out).
void add_snapshot(const SegmentReader& reader, const std::function<std::optional<DocId>(DocId)>& renumber,
                  uint32_t num_docs, Snapshot& out) {
  const Schema& schema = *reader.schema();
  for (Field field = 0; field < schema.num_fields(); ++field) {
    const FieldEntry& entry = schema.get_field_entry(field);
    if (entry.has_fieldnorms()) {
      auto norms = reader.fieldnorm_reader(field);
      ASSERT_TRUE(norms && *norms);
      auto& ids = out.norms[field];
      ids.resize(num_docs);
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
        if (auto n = renumber(doc)) ids[*n] = (*norms)->norm_id(doc);
      }
    }
    if (!entry.is_indexed()) continue;
    auto field_reader = reader.inverted_index(field);
    ASSERT_TRUE(field_reader);
    auto stream = (*field_reader)->terms().range().into_stream();
    ASSERT_TRUE(stream);
    while (stream->advance()) {
      const std::vector<uint8_t> key(stream->key().begin(), stream->key().end());
      auto postings = (*field_reader)->read_postings_from_terminfo(stream->term_info(), RecordOption::Position);
      ASSERT_TRUE(postings);
      std::vector<Posting> list;
      for (DocId doc = postings->doc(); doc != TERMINATED_DOC; doc = postings->advance()) {
        const auto n = renumber(doc);
        if (!n) continue;
        std::vector<uint32_t> positions;
        ASSERT_TRUE(postings->positions(positions));
        list.emplace_back(*n, postings->term_freq(), positions);
      }
      if (list.empty()) continue;
      auto& merged = out.postings[field][key];
      merged.insert(merged.end(), list.begin(), list.end());
      std::sort(merged.begin(), merged.end());
    }
    ASSERT_FALSE(stream->error());
  }
  auto store = reader.get_store_reader(1);
  ASSERT_TRUE(store);
  out.stored.resize(num_docs);
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    if (auto n = renumber(doc)) {
      auto bytes = store->get_document_bytes(doc);
      ASSERT_TRUE(bytes);
      out.stored[*n].assign(bytes->as_span().begin(), bytes->as_span().end());
    }
  }
  for (const char* name : {"count", "score", "tag"}) {
    auto handles = reader.fast_fields().columnar()->read_columns(name);
    ASSERT_TRUE(handles);
    auto& rows = out.fast[name];
    rows.resize(num_docs);
    for (const auto& handle : *handles) {
      // Numbers as stored; text columns by their terms (ordinals are renumbered).
      std::vector<std::string> terms;
      if (handle.column_type() == columnar::ColumnType::Str) {
        auto typed = handle.open();
        ASSERT_TRUE(typed);
        auto stream = typed->get<columnar::StrColumn>()->bytes.dictionary.range().into_stream();
        ASSERT_TRUE(stream);
        while (*stream->advance()) terms.emplace_back(stream->key().begin(), stream->key().end());
      }
      auto column = handle.open_u64();
      ASSERT_TRUE(column);
      std::vector<uint64_t> values;
      for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
        const auto n = renumber(doc);
        if (!n) continue;
        values.clear();
        column->values_for_row(doc, values);
        for (uint64_t v : values) rows[*n].push_back(terms.empty() ? std::to_string(v) : terms.at(v));
      }
    }
  }
}

// The snapshot the inputs predict for a merge with `mapping`.
Snapshot expected_snapshot(const IndexMerger& merger, const MergeDocMapping& mapping) {
  std::vector<std::map<DocId, DocId>> new_numbers(merger.readers().size());
  for (DocId n = 0; n < mapping.new_to_old.size(); ++n) {
    new_numbers[mapping.new_to_old[n].segment_ord][mapping.new_to_old[n].doc_id] = n;
  }
  Snapshot expected;
  for (size_t r = 0; r < merger.readers().size(); ++r) {
    add_snapshot(
        *merger.readers()[r],
        [&](DocId doc) -> std::optional<DocId> {
          auto it = new_numbers[r].find(doc);
          return it == new_numbers[r].end() ? std::nullopt : std::optional<DocId>(it->second);
        },
        merger.max_doc(), expected);
  }
  return expected;
}

struct Merged {
  std::optional<SegmentReader> reader;
  MergeDocMapping mapping;
  Snapshot expected;
};

Merged merge(Index& index, const std::vector<Segment>& segments,
             const std::vector<std::optional<common::LiveDocBits>>& live = {}) {
  Merged out;
  auto merger = IndexMerger::open(index.schema(), index.settings(), segments, live);
  EXPECT_TRUE(merger) << merger.error().display();
  auto mapping = merger->doc_mapping();
  EXPECT_TRUE(mapping);
  out.mapping = *mapping;
  out.expected = expected_snapshot(*merger, *mapping);
  Segment merged = index.new_segment();
  auto serializer = SegmentSerializer::create(merged, true);
  EXPECT_TRUE(serializer);
  auto num_docs = merger->write(std::move(*serializer));
  EXPECT_TRUE(num_docs) << num_docs.error().display();
  EXPECT_EQ(*num_docs, merger->max_doc());
  auto reader = SegmentReader::open(merged.with_max_doc(*num_docs));
  EXPECT_TRUE(reader) << reader.error().display();
  out.reader.emplace(std::move(*reader));
  return out;
}

Snapshot snapshot_of(const SegmentReader& reader) {
  Snapshot s;
  add_snapshot(reader, [](DocId doc) { return std::optional<DocId>(doc); }, reader.max_doc(), s);
  return s;
}

common::LiveDocBits alive_except(uint32_t max_doc, std::vector<uint32_t> deleted) {
  common::BitSet bits = common::BitSet::new_full(max_doc);
  for (uint32_t doc : deleted) bits.remove(doc);
  return common::LiveDocBits::from_bitset(bits);
}

std::vector<std::vector<FieldValue>> random_docs(const TestSchema& s, uint32_t seed, size_t n, uint64_t count_base) {
  std::mt19937 rng(seed);
  std::vector<std::vector<FieldValue>> docs;
  for (size_t i = 0; i < n; ++i) docs.push_back(random_document(s, rng, count_base + rng() % 50));
  return docs;
}

TEST(IndexMergerTest, StackedMergeAnswersAsTheInputs) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  const std::vector<Segment> segments = {write_segment(*t->index, random_docs(s, 1, 40, 0)),
                                         write_segment(*t->index, random_docs(s, 2, 25, 0))};
  const Merged merged = merge(*t->index, segments);
  EXPECT_EQ(merged.mapping.kind, MergeDocMapping::Kind::Stacked);
  ASSERT_EQ(merged.mapping.new_to_old.size(), 65u);
  EXPECT_EQ(merged.mapping.new_to_old[40], (DocAddress{1, 0}));
  EXPECT_EQ(differences(snapshot_of(*merged.reader), merged.expected), "");
}

// A pre-tokenized value whose tokens' positions go down ("a" at 5, 2, 2 and
// 9, in that order, among other words) is indexed in ascending position,
// through the segment writer and again through a merge that renumbers it:
// "a" reads [2 2 5 9], and phrases over it answer as over the same tokens
// given in order. The value handed to the writer keeps its tokens in the
// order given, and the store keeps its text.
// Every match of the phrase `words` (offsets 0, 1, ...) within `slop` in
// `field` of `reader`, with its count under `weight`; the scorer must end
// without an error.
std::map<DocId, uint32_t> phrase_counts(const SegmentReader& reader, Field field,
                                        const std::vector<std::string>& words, uint32_t slop,
                                        const Bm25Weight& weight) {
  auto index = reader.inverted_index(field);
  auto norms = reader.fieldnorm_reader(field);
  EXPECT_TRUE(index && norms && *norms);
  if (!index || !norms || !*norms) return {};
  std::vector<std::pair<uint64_t, SegmentPostings>> places;
  std::vector<uint32_t> firsts;
  for (uint32_t i = 0; i < words.size(); ++i) {
    auto opened = (*index)->read_postings(Term::from_field_text(field, words[i]), RecordOption::Position);
    EXPECT_TRUE(opened && *opened) << words[i];
    if (!opened || !*opened) return {};
    places.emplace_back(i, std::move(**opened));
    firsts.push_back(static_cast<uint32_t>(std::find(words.begin(), words.end(), words[i]) - words.begin()));
  }
  PhraseScorer scorer(std::move(places), weight, **norms, slop, 0, 0.0f, firsts);
  std::map<DocId, uint32_t> counts;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) counts[d] = scorer.phrase_count();
  EXPECT_FALSE(scorer.error().has_value());
  return counts;
}

TEST(IndexMergerTest, PreTokenizedPositionsThatGoDownAreIndexedAscending) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  auto token = [](uint64_t position, const char* text, uint64_t offset) {
    Token out;
    out.offset_from = offset;
    out.offset_to = offset + 1;
    out.position = position;
    out.text = text;
    return out;
  };
  const std::vector<Token> given = {token(5, "a", 0), token(6, "b", 2), token(2, "a", 4),  token(3, "c", 6),
                                    token(2, "a", 8), token(9, "a", 10), token(10, "b", 12), token(1, "c", 14)};
  std::vector<Token> in_order = given;
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const Token& x, const Token& y) { return x.position < y.position; });
  auto value = [](std::vector<Token> tokens) {
    return OwnedValue::from_pre_tokenized(PreTokenizedString{"a b a c a a b c", std::move(tokens)});
  };
  const std::vector<std::vector<FieldValue>> docs = {{{s.body, value(given)}}, {{s.body, value(in_order)}}};
  const Segment written = write_segment(*t->index, docs);
  EXPECT_EQ(docs[0][0].second.as_pre_tokenized()->tokens, given);
  const Segment other = write_segment(*t->index, {{{s.body, OwnedValue::from_str("a b c a")}}});

  // `reader` holds the value as given at `doc`, and in order at doc + 1.
  auto check = [&](const SegmentReader& reader, DocId doc, const std::string& label) {
    SCOPED_TRACE(label);
    auto field = reader.inverted_index(s.body);
    ASSERT_TRUE(field);
    auto postings = (*field)->read_postings(Term::from_field_text(s.body, "a"), RecordOption::Position);
    ASSERT_TRUE(postings && *postings);
    std::map<DocId, std::vector<uint32_t>> positions;
    for (DocId d = (*postings)->doc(); d != TERMINATED_DOC; d = (*postings)->advance()) {
      ASSERT_TRUE((*postings)->positions(positions[d]));
    }
    EXPECT_EQ(positions[doc], (std::vector<uint32_t>{2, 2, 5, 9}));
    EXPECT_EQ(positions[doc + 1], (std::vector<uint32_t>{2, 2, 5, 9}));

    auto store = reader.get_store_reader(1);
    ASSERT_TRUE(store);
    for (const DocId d : {doc, doc + 1}) {
      auto bytes = store->get_document_bytes(d);
      ASSERT_TRUE(bytes);
      auto stored = deserialize_stored_document(bytes->as_span());
      ASSERT_TRUE(stored);
      ASSERT_EQ(stored->size(), 1u);
      const std::string* text = stored->front().second.as_str();
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(*text, "a b a c a a b c") << "document " << d;
    }

    const std::pair<std::vector<std::string>, uint32_t> phrases[] = {
        {{"a", "b"}, 0}, {{"c", "a"}, 0}, {{"a", "c"}, 0}, {{"b", "a"}, 1}, {{"a", "a"}, 3}, {{"c", "a", "b"}, 4}};
    for (const auto& [words, slop] : phrases) {
      std::map<DocId, uint32_t> counts =
          phrase_counts(reader, s.body, words, slop, Bm25Weight::for_one_term(1, 10, 5.0f));
      EXPECT_EQ(counts.contains(doc), counts.contains(doc + 1)) << words.front() << "... ~" << slop;
      EXPECT_EQ(counts[doc], counts[doc + 1]) << words.front() << "... ~" << slop;
      if (words == std::vector<std::string>{"a", "b"}) {
        EXPECT_EQ(counts[doc], 2u);  // at 5 and at 9
      }
    }
  };
  auto reader = SegmentReader::open(written);
  ASSERT_TRUE(reader) << reader.error().display();
  check(*reader, 0, "written");
  const Merged merged = merge(*t->index, {other, written});
  check(*merged.reader, 1, "merged after another segment");
}

// A pre-tokenized value may put a word at one position twice. What is
// stored keeps both tokens, through the segment writer and a merge: the
// word reads at that position twice and its frequency counts both, so a
// term query scores it as a document that holds the word at two positions
// (a frequency of 2, at the same length). A phrase takes a place for one
// occurrence: "a b" over "a" twice at 3 and "b" twice at 4 counts one,
// and "a a"~3 finds no second occurrence of "a" there, where the plain
// document has one.
TEST(IndexMergerTest, ARepeatedPositionCountsEveryTokenForATermAndOncePerPhrase) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  auto token = [](uint64_t position, const char* text) {
    Token out;
    out.offset_from = 2 * position;
    out.offset_to = 2 * position + 1;
    out.position = position;
    out.text = text;
    return out;
  };
  PreTokenizedString repeated{"c a b", {token(0, "c"), token(3, "a"), token(3, "a"), token(4, "b"), token(4, "b")}};
  const Segment written = write_segment(*t->index, {{{s.body, OwnedValue::from_pre_tokenized(std::move(repeated))}},
                                                     {{s.body, OwnedValue::from_str("c a b c a")}}});
  const Segment other = write_segment(*t->index, {{{s.body, OwnedValue::from_str("a b c a")}}});

  // `reader` holds the pre-tokenized document at `doc` and the plain one at doc + 1.
  auto check = [&](const SegmentReader& reader, DocId doc, const std::string& label) {
    SCOPED_TRACE(label);
    auto field = reader.inverted_index(s.body);
    ASSERT_TRUE(field);
    auto norms = reader.fieldnorm_reader(s.body);
    ASSERT_TRUE(norms && *norms);
    ASSERT_EQ((*norms)->norm_id(doc), (*norms)->norm_id(doc + 1));  // five tokens each
    auto open_a = [&] {
      auto opened = (*field)->read_postings(Term::from_field_text(s.body, "a"), RecordOption::Position);
      EXPECT_TRUE(opened && *opened);
      return opened && *opened ? std::move(*opened) : std::nullopt;
    };

    // The term: every token counted, and scored so.
    const Bm25Weight weight = Bm25Weight::for_one_term(2, 10, 5.0f);
    std::optional<SegmentPostings> postings = open_a();
    ASSERT_TRUE(postings.has_value());
    TermScorer term(std::move(*postings), **norms, weight, 5.0f);
    std::map<DocId, std::pair<uint32_t, float>> scored;
    for (DocId d = term.doc(); d != TERMINATED_DOC; d = term.advance()) scored[d] = {term.term_freq(), term.score()};
    EXPECT_EQ(scored[doc].first, 2u);
    EXPECT_EQ(scored[doc + 1].first, 2u);
    EXPECT_EQ(scored[doc].second, scored[doc + 1].second);
    EXPECT_EQ(scored[doc].second, weight.score((*norms)->norm_id(doc), 2));
    std::optional<SegmentPostings> stored = open_a();
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->seek(doc), doc);
    std::vector<uint32_t> positions;
    ASSERT_TRUE(stored->positions(positions));
    EXPECT_EQ(positions, (std::vector<uint32_t>{3, 3}));

    // The phrases: the place counted once.
    const std::pair<std::vector<std::string>, uint32_t> phrases[] = {{{"a", "b"}, 0}, {{"a", "a"}, 3}};
    for (const auto& [words, slop] : phrases) {
      std::map<DocId, uint32_t> counts = phrase_counts(reader, s.body, words, slop, weight);
      if (words[1] == "b") {
        EXPECT_EQ(counts[doc], 1u);
        EXPECT_EQ(counts[doc + 1], 1u);
      } else {
        EXPECT_FALSE(counts.contains(doc));
        EXPECT_EQ(counts[doc + 1], 1u);
      }
    }
  };
  auto reader = SegmentReader::open(written);
  ASSERT_TRUE(reader) << reader.error().display();
  check(*reader, 0, "written");
  const Merged merged = merge(*t->index, {other, written});
  check(*merged.reader, 1, "merged after another segment");
}

TEST(IndexMergerTest, DeletedDocumentsDisappearEverywhere) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  std::vector<std::vector<FieldValue>> first = random_docs(s, 3, 30, 0);
  // A term only deleted documents hold.
  first[4].emplace_back(s.kind, OwnedValue::from_str("zulu"));
  first[9].emplace_back(s.kind, OwnedValue::from_str("zulu"));
  const std::vector<Segment> segments = {write_segment(*t->index, first),
                                         write_segment(*t->index, random_docs(s, 4, 20, 0))};
  const std::vector<std::optional<common::LiveDocBits>> live = {alive_except(30, {0, 4, 9, 29}), std::nullopt};
  const Merged merged = merge(*t->index, segments, live);
  EXPECT_EQ(merged.mapping.kind, MergeDocMapping::Kind::Stacked);
  EXPECT_TRUE(merged.mapping.has_deletes);
  EXPECT_EQ(merged.reader->max_doc(), 46u);
  const Snapshot actual = snapshot_of(*merged.reader);
  EXPECT_EQ(differences(actual, merged.expected), "");
  const std::vector<uint8_t> zulu = {'z', 'u', 'l', 'u'};
  EXPECT_FALSE(actual.postings.at(s.kind).contains(zulu));

  // The body's token count: the live documents' norm lengths of the first
  // segment, the whole count of the second.
  auto first_reader = SegmentReader::open(segments[0], live[0]);
  auto second_reader = SegmentReader::open(segments[1]);
  uint64_t expected_tokens = (*second_reader->inverted_index(s.body))->total_num_tokens();
  auto norms = first_reader->fieldnorm_reader(s.body);
  for (DocId doc = 0; doc < 30; ++doc) {
    if (first_reader->is_alive(doc)) expected_tokens += NORM_LENGTHS[(*norms)->norm_id(doc)];
  }
  EXPECT_EQ((*merged.reader->inverted_index(s.body))->total_num_tokens(), expected_tokens);
}

// Content that compresses well in every file that bounds a count by its
// bytes: thousands of short, alike terms (term dictionary, fast-field
// dictionary) and repetitive stored text (document store). The segments
// merge, with and without deletes, and answer as their inputs did.
TEST(IndexMergerTest, CompressibleContentMerges) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  auto docs = [&](uint32_t first, uint32_t n) {
    std::vector<std::vector<FieldValue>> out;
    for (uint32_t k = first; k < first + n; ++k) {
      const std::string digits = std::to_string(k);
      std::vector<FieldValue> doc;
      doc.emplace_back(s.body, OwnedValue::from_str("alpha beta alpha beta alpha beta alpha beta"));
      doc.emplace_back(s.tag, OwnedValue::from_str("t" + std::string(5 - digits.size(), '0') + digits));
      doc.emplace_back(s.count, OwnedValue::from_u64(k));
      out.push_back(std::move(doc));
    }
    return out;
  };
  const std::vector<Segment> segments = {write_segment(*t->index, docs(0, 1'200)),
                                         write_segment(*t->index, docs(600, 1'200))};
  for (bool deletes : {false, true}) {
    std::vector<std::optional<common::LiveDocBits>> live;
    if (deletes) live = {alive_except(1'200, {0, 7, 1'199}), std::nullopt};
    const Merged merged = merge(*t->index, segments, live);
    ASSERT_TRUE(merged.reader) << deletes;
    EXPECT_EQ(differences(snapshot_of(*merged.reader), merged.expected), "") << deletes;
  }
}

TEST(IndexMergerTest, SortedIndexStacksOrderedRangesAndInterleavesOverlaps) {
  const TestSchema s = make_schema();
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"count", Order::Asc};
  auto t = test_support::make_temp_index(s.schema, settings);
  // Given out of order: the merger orders them by their smallest value.
  const Segment high = write_segment(*t->index, random_docs(s, 5, 20, 100));
  const Segment low = write_segment(*t->index, random_docs(s, 6, 20, 0));
  const Merged in_order = merge(*t->index, {high, low});
  EXPECT_EQ(in_order.mapping.kind, MergeDocMapping::Kind::Stacked);
  EXPECT_EQ(differences(snapshot_of(*in_order.reader), in_order.expected), "");

  const Segment overlapping = write_segment(*t->index, random_docs(s, 7, 20, 20));
  const Merged shuffled = merge(*t->index, {low, overlapping}, {alive_except(20, {3, 7}), std::nullopt});
  EXPECT_EQ(shuffled.mapping.kind, MergeDocMapping::Kind::Shuffled);
  const Snapshot actual = snapshot_of(*shuffled.reader);
  EXPECT_EQ(differences(actual, shuffled.expected), "");
  // Documents follow their values.
  const auto& counts = actual.fast.at("count");
  ASSERT_EQ(counts.size(), 38u);
  for (size_t doc = 1; doc < counts.size(); ++doc) EXPECT_LE(std::stoull(counts[doc - 1].at(0)), std::stoull(counts[doc].at(0)));
}

TEST(IndexMergerTest, SortedMergeCountsMissingValuesInTheRanges) {
  const TestSchema s = make_schema();
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"count", Order::Asc};
  auto t = test_support::make_temp_index(s.schema, settings);
  const Segment low = write_segment(*t->index, random_docs(s, 13, 10, 10));
  // Values from 100 on, but two documents without one: they sort as 0, so
  // this segment's range starts below the other's and stacking would leave
  // them out of order.
  std::vector<std::vector<FieldValue>> docs = random_docs(s, 14, 8, 100);
  for (size_t i : {2u, 5u}) {
    std::erase_if(docs[i], [&](const FieldValue& v) { return v.first == s.count; });
  }
  const Segment gaps = write_segment(*t->index, docs);
  const Merged merged = merge(*t->index, {low, gaps});
  EXPECT_EQ(merged.mapping.kind, MergeDocMapping::Kind::Shuffled);
  const Snapshot actual = snapshot_of(*merged.reader);
  EXPECT_EQ(differences(actual, merged.expected), "");
  std::vector<uint64_t> keys;
  for (const auto& row : actual.fast.at("count")) keys.push_back(row.empty() ? 0 : std::stoull(row[0]));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), 0u);
}

// The checkpoints of a segment's store.
std::vector<Checkpoint> checkpoints_of(const SegmentReader& reader) {
  auto store = reader.get_store_reader(1);
  EXPECT_TRUE(store);
  std::vector<Checkpoint> out;
  CheckpointCursor cursor = store->checkpoints();
  while (auto checkpoint = cursor.next()) out.push_back(*checkpoint);
  return out;
}

TEST(IndexMergerTest, StoresAreStackedExactlyWhenAllowed) {
  const TestSchema s = make_schema();
  IndexSettings settings;
  settings.docstore_blocksize = 512;
  auto t = test_support::make_temp_index(s.schema, settings);
  // A segment of `docs` random documents.
  auto segment_with_blocks = [&](uint32_t seed, size_t docs) {
    return write_segment(*t->index, random_docs(s, seed, docs, 0));
  };
  // One document: its block is flushed unfilled.
  const Segment small = segment_with_blocks(8, 1);
  // Inputs of exactly 5 and of 6 to 8 blocks.
  std::optional<Segment> five;
  std::optional<Segment> six;
  for (size_t docs = 28; docs < 200 && !(five && six); docs += 2) {
    const Segment candidate = segment_with_blocks(100 + docs, docs);
    const size_t blocks = checkpoints_of(*SegmentReader::open(candidate)).size();
    if (blocks == 5 && !five) five = candidate;
    if (blocks >= 6 && blocks <= 8 && !six) six = candidate;
  }
  ASSERT_TRUE(five && six);
  const uint32_t small_docs = 1;

  // Stacking flushes the documents before it and copies the blocks as they
  // are: a block boundary right after the small segment, then the input's
  // own block ranges.
  auto stacked_after_small = [&](const Segment& input, std::optional<common::LiveDocBits> live) {
    const Merged merged = merge(*t->index, {small, input}, {std::nullopt, std::move(live)});
    EXPECT_EQ(differences(snapshot_of(*merged.reader), merged.expected), "");
    const auto merged_blocks = checkpoints_of(*merged.reader);
    const auto input_blocks = checkpoints_of(*SegmentReader::open(input));
    if (merged_blocks.size() < input_blocks.size()) return false;
    const size_t offset = merged_blocks.size() - input_blocks.size();
    for (size_t i = 0; i < input_blocks.size(); ++i) {
      if (merged_blocks[offset + i].doc_start != input_blocks[i].doc_start + small_docs ||
          merged_blocks[offset + i].doc_end != input_blocks[i].doc_end + small_docs ||
          merged_blocks[offset + i].byte_end - merged_blocks[offset + i].byte_start !=
              input_blocks[i].byte_end - input_blocks[i].byte_start) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(stacked_after_small(*six, std::nullopt));
  EXPECT_FALSE(stacked_after_small(*five, std::nullopt));
  EXPECT_FALSE(stacked_after_small(*six, alive_except(SegmentReader::open(*six)->max_doc(), {1})));
}

TEST(IndexMergerTest, StoreThatDoesNotHoldTheSegmentsDocumentsFailsTheMerge) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  const Segment ten = write_segment(*t->index, random_docs(s, 11, 10, 0));
  const Segment three = write_segment(*t->index, random_docs(s, 12, 3, 0));
  // The three-document store (a valid file) in place of the ten-document one.
  std::filesystem::copy_file(t->dir.path / three.relative_path(SegmentFileKind::Store),
                             t->dir.path / ten.relative_path(SegmentFileKind::Store),
                             std::filesystem::copy_options::overwrite_existing);
  // The segment does not open: its store disagrees with its meta.
  auto merger = IndexMerger::open(s.schema, {}, std::vector<Segment>{ten, three});
  ASSERT_FALSE(merger);
  EXPECT_EQ(merger.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_NE(merger.error().display().find("the document store holds 3 documents, the segment has 10"),
            std::string::npos)
      << merger.error().display();
}

// A term whose postings repeat a document (its block's deltas wrap around
// to the same document) claims more documents than its segment holds. The
// merge reports the damage instead of handing the count on to the writer.
TEST(IndexMergerTest, PostingsThatRepeatADocumentFailTheMerge) {
  SchemaBuilder builder;
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Freq, true, "default"}, true,
                                                        {}, false}));
  const SchemaPtr schema = builder.build();
  auto t = test_support::make_temp_index(schema);
  auto doc = [](const char* text) { return std::vector<FieldValue>{{0, OwnedValue::from_str(text)}}; };
  const Segment two = write_segment(*t->index, {doc("w"), doc("w")});
  const Segment one = write_segment(*t->index, {doc("w")});
  // The two-document segment's "w" rewritten as 128 documents: document 0
  // 127 times, then document 1.
  ManagedDirectory& dir = t->index->directory();
  std::vector<WriteHandle> handles;
  for (SegmentFileKind kind : {SegmentFileKind::Terms, SegmentFileKind::Postings, SegmentFileKind::Positions}) {
    ASSERT_TRUE(dir.delete_file(two.relative_path(kind)));
    auto handle = dir.open_write(two.relative_path(kind));
    ASSERT_TRUE(handle);
    handles.push_back(std::move(*handle));
  }
  InvertedIndexSerializer inverted(std::move(handles[0]), std::move(handles[1]), std::move(handles[2]), schema);
  auto field = inverted.new_field(0, 128, std::nullopt);
  ASSERT_TRUE(field);
  const uint8_t w[] = {'w'};
  ASSERT_TRUE(field->new_term(w, 128, true));
  for (int i = 0; i < 127; ++i) field->write_doc(0, 1, {});
  field->write_doc(1, 1, {});
  ASSERT_TRUE(field->close());
  ASSERT_TRUE(std::move(inverted).close());

  auto merger = IndexMerger::open(schema, {}, std::vector<Segment>{two, one});
  ASSERT_TRUE(merger);
  auto serializer = SegmentSerializer::create(t->index->new_segment(), true);
  ASSERT_TRUE(serializer);
  auto written = merger->write(std::move(*serializer));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), EngineErrorKind::DataCorruption) << written.error().display();
}

// A merge asks its stop check between its steps; told to stop at any one of
// those looks, it stops there with kMergeStopped, and never told, it ends.
TEST(IndexMergerTest, AMergeToldToStopStopsAtItsNextStep) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  const std::vector<Segment> segments = {write_segment(*t->index, random_docs(s, 21, 40, 0)),
                                         write_segment(*t->index, random_docs(s, 22, 30, 0))};
  auto merger = IndexMerger::open(s.schema, {}, segments);
  ASSERT_TRUE(merger);
  auto write_with = [&](uint64_t stop_at, uint64_t& looks) {
    looks = 0;
    auto serializer = SegmentSerializer::create(t->index->new_segment(), true);
    EXPECT_TRUE(serializer);
    return merger->write(std::move(*serializer), [&] { return looks++ == stop_at; });
  };
  uint64_t looks = 0;
  auto whole = write_with(UINT64_MAX, looks);
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(*whole, 70u);
  // The fields, the terms of each field and the stores are looked at.
  ASSERT_GT(looks, 10u);
  // The first looks (before the norms, at the first field), looks inside
  // the postings, and the last ones (the stores, before closing).
  const uint64_t all_looks = looks;
  for (uint64_t stop_at : {uint64_t{0}, uint64_t{1}, uint64_t{2}, all_looks / 3, all_looks / 2, all_looks - 3,
                           all_looks - 2, all_looks - 1}) {
    auto stopped = write_with(stop_at, looks);
    ASSERT_FALSE(stopped) << stop_at;
    EXPECT_EQ(stopped.error().kind(), EngineErrorKind::SystemError);
    ASSERT_NE(stopped.error().text(), nullptr);
    EXPECT_EQ(*stopped.error().text(), kMergeStopped);
    EXPECT_EQ(looks, stop_at + 1);
  }
}

TEST(IndexMergerTest, SortFieldMustBeAFastFieldOfTheSegments) {
  const TestSchema s = make_schema();
  auto t = test_support::make_temp_index(s.schema);
  // A text column cannot sort an index: no numerical column answers "tag".
  const Segment segment = write_segment(*t->index, {{{s.tag, OwnedValue::from_str("x")}}});
  for (const auto& [field, message] : std::vector<std::pair<std::string, std::string>>{
           {"missing", "FieldNotFound"}, {"tag", "Fast field not available: 'tag'"}}) {
    IndexSettings settings;
    settings.sort_by_field = IndexSortByField{field, Order::Asc};
    auto merger = IndexMerger::open(s.schema, settings, std::vector<Segment>{segment});
    ASSERT_FALSE(merger) << field;
    const std::string text = merger.error().display() + " " + merger.error().debug();
    EXPECT_NE(text.find(message), std::string::npos) << text;
  }
}

TEST(IndexMergerTest, RequiredFastColumnsFollowTheSchema) {
  SchemaBuilder builder;
  builder.add_field("text", FieldType::text(TextOptions{std::nullopt, false, FastFieldTextOptions::tokenizer("raw"), false}));
  builder.add_field("plain", FieldType::text(TextOptions{}));
  builder.add_field("facet", FieldType::facet(FacetOptions{}));
  builder.add_field("json", FieldType::json_object(JsonObjectOptions{false, std::nullopt, FastFieldTextOptions::flag(true), false}));
  builder.add_field("n", FieldType::i64(NumericOptions{false, false, true, false, false}));
  builder.add_field("when", FieldType::date(DateOptions{false, false, true, false, DatePrecision::Seconds}));
  const auto required = required_fast_columns(*builder.build());
  std::vector<std::pair<std::string, columnar::ColumnType>> got;
  for (const auto& column : required) got.emplace_back(column.name, column.type);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, columnar::ColumnType>>{{"text", columnar::ColumnType::Str},
                                                                            {"facet", columnar::ColumnType::Str},
                                                                            {"n", columnar::ColumnType::I64},
                                                                            {"when", columnar::ColumnType::DateTime}}));
}

}  // namespace
}  // namespace sarnix
