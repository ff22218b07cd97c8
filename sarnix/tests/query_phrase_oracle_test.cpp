// Phrases typed as queries (and now and then one with two places at one
// offset, as an analyzer that puts two tokens at one position makes it),
// run over real indexes built by the index writer from the same random
// documents in several ways (a segment per document, one worker, several
// workers, beside documents that make other words rare or common), against
// the rule computed by brute force for each document
// alone (support/phrase_oracle.cpp). A document's match and phrase count
// must not depend on how it was indexed nor on what was indexed beside it,
// and counting without scores must find the documents that scoring finds.
//
// Sizes come from the environment for long runs (scripts/phrase_oracle_long.sh):
// SARNIX_PHRASE_ROUNDS corpora, SARNIX_PHRASE_DOCS documents each,
// SARNIX_PHRASE_QUERIES queries per corpus, SARNIX_PHRASE_SEED.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "sarnix/index/index_meta.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/indexer/segment_writer.h"
#include "sarnix/query/phrase_query.h"
#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/reader/index_reader.h"
#include "support/index_folder.h"
#include "support/phrase_oracle.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::env_number;
using test_support::oracle_phrase_count;
using test_support::OraclePhrase;
using test_support::TempDir;
using Tokens = std::vector<std::string>;

constexpr Field kBody = 0;
const std::vector<std::string> kWords = {"alpha", "beta", "gamma", "delta", "epsilon"};

SchemaPtr schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  builder.add_field("body", FieldType::text(text));
  builder.add_field("id", FieldType::u64(NumericOptions{false, false, true, false, false}));
  return builder.build();
}

std::string text_of(const Tokens& tokens) {
  std::string out;
  for (const auto& token : tokens) out += (out.empty() ? "" : " ") + token;
  return out;
}

// How documents reach the index: each in a segment of its own (written by
// the segment writer, workers 0), or through the index writer with how many
// workers, committed how many at a time (0: once at the end), and whether
// `others` go in between.
struct Layout {
  std::string name;
  uint64_t workers;
  size_t per_commit;
  bool beside_others;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"a segment each", 0, 1, false},
      {"one worker", 1, 0, false},
      {"four workers", 4, 0, false},
      {"beside others, three workers, commits of fifteen", 3, 15, true},
  };
  return all;
}

// An index of `docs` (id = index) and, with the layout's `beside_others`,
// `others` (id = docs.size() + index) interleaved.
struct BuiltIndex {
  TempDir dir;
  SearcherPtr searcher;
  std::vector<const Tokens*> by_id;
  std::vector<uint64_t> doc_ids;  // per document of `docs`
};

Document document(const Tokens& tokens, uint64_t id) {
  Document doc;
  doc.emplace_back(kBody, OwnedValue::from_str(text_of(tokens)));
  doc.emplace_back(Field{1}, OwnedValue::from_u64(id));
  return doc;
}

// Every document in a segment of its own, committed once.
std::unique_ptr<BuiltIndex> build_segment_each(const std::vector<Tokens>& docs) {
  auto out = std::make_unique<BuiltIndex>();
  auto index = Index::create(test_support::managed_folder(out->dir.path), schema());
  EXPECT_TRUE(index) << (index ? "" : index.error().display());
  if (!index) return nullptr;
  auto metas = index->load_metas();
  EXPECT_TRUE(metas);
  if (!metas) return nullptr;
  for (const Tokens& tokens : docs) {
    Segment segment = index->new_segment();
    auto writer = SegmentWriter::create(1 << 20, segment);
    EXPECT_TRUE(writer);
    if (!writer) return nullptr;
    out->doc_ids.push_back(out->by_id.size());
    EXPECT_TRUE(writer->add_document(out->by_id.size() + 1, document(tokens, out->by_id.size())));
    out->by_id.push_back(&tokens);
    EXPECT_TRUE(std::move(*writer).finalize());
    metas->segments.push_back(segment.meta().with_max_doc(1));
  }
  metas->opstamp = out->by_id.size() + 1;
  EXPECT_TRUE(save_metas(*metas, index->directory()));
  auto reader = IndexReader::create(*index);
  EXPECT_TRUE(reader);
  if (!reader) return nullptr;
  out->searcher = reader->searcher();
  return out;
}

std::unique_ptr<BuiltIndex> build(const Layout& layout, const std::vector<Tokens>& docs,
                                  const std::vector<Tokens>& others) {
  if (layout.workers == 0) return build_segment_each(docs);
  auto out = std::make_unique<BuiltIndex>();
  auto index = Index::create(test_support::managed_folder(out->dir.path), schema());
  EXPECT_TRUE(index) << (index ? "" : index.error().display());
  if (!index) return nullptr;
  auto writer = IndexWriter::create_with_num_threads(*index, kIndexWriterMemoryBudget, layout.workers);
  EXPECT_TRUE(writer) << (writer ? "" : writer.error().display());
  if (!writer) return nullptr;
  size_t since_commit = 0;
  auto add = [&](const Tokens& tokens) {
    EXPECT_TRUE(writer->add_document(document(tokens, out->by_id.size())));
    out->by_id.push_back(&tokens);
    if (layout.per_commit != 0 && ++since_commit == layout.per_commit) {
      since_commit = 0;
      EXPECT_TRUE(writer->commit());
    }
  };
  size_t other = 0;
  for (const Tokens& doc : docs) {
    out->doc_ids.push_back(out->by_id.size());
    add(doc);
    for (size_t k = 0; layout.beside_others && k < 2 && other < others.size(); ++k) add(others[other++]);
  }
  while (layout.beside_others && other < others.size()) add(others[other++]);
  auto committed = writer->commit();
  EXPECT_TRUE(committed) << (committed ? "" : committed.error().display());
  auto reader = IndexReader::create(*index);
  EXPECT_TRUE(reader);
  if (!reader) return nullptr;
  out->searcher = reader->searcher();
  return out;
}

// Each matching document's id and phrase count, from the scoring pass.
std::map<uint64_t, uint32_t> scored_counts(const Searcher& searcher, const Query& query) {
  std::map<uint64_t, uint32_t> out;
  auto weight = query.weight(ScoringMode::enabled(searcher, searcher));
  EXPECT_TRUE(weight) << (weight ? "" : weight.error().display());
  if (!weight) return out;
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const SegmentReader& reader = searcher.segment_reader(ord);
    auto ids = reader.fast_fields().u64_column_of_types("id", std::nullopt);
    EXPECT_TRUE(ids && *ids);
    auto scorer = (*weight)->scorer(reader, 1.0f);
    EXPECT_TRUE(scorer);
    if (!scorer || !ids || !*ids) continue;
    const auto* phrase = downcast<PhraseScorer>(**scorer);
    for (DocId d = (*scorer)->doc(); d != TERMINATED_DOC; d = (*scorer)->advance()) {
      uint32_t count = 0;
      if (phrase != nullptr) count = phrase->phrase_count();
      if (const auto* term = downcast<TermScorer>(**scorer)) count = term->term_freq();
      out[(*ids)->first.first(d).value_or(~uint64_t{0})] = count;
    }
    // The answers held to the rule are exact: no search for distinct
    // occurrences spent its budget.
    if (phrase != nullptr) {
      EXPECT_EQ(phrase->distinct_searches().spent, 0u);
    }
  }
  return out;
}

struct Sizes {
  uint64_t rounds, docs, queries, seed;
};

void run_rounds(const Sizes& sizes) {
  std::mt19937_64 rng(sizes.seed);
  const QueryParser parser(schema(), {kBody}, TokenizerManager::make_default());
  for (uint64_t round = 0; round < sizes.rounds; ++round) {
    auto random_doc = [&](size_t words, size_t max_len) {
      Tokens out(rng() % (max_len + 1));
      for (auto& token : out) token = kWords[rng() % words];
      return out;
    };
    std::vector<Tokens> docs(sizes.docs);
    for (auto& doc : docs) doc = random_doc(kWords.size(), 12);
    // Documents of one or two words, several times over: they make those
    // words common in their segments and leave the others rare.
    std::vector<Tokens> others(sizes.docs);
    const size_t common_word = rng() % kWords.size();
    for (auto& doc : others) doc = Tokens(1 + rng() % 3, kWords[rng() % 3 == 0 ? rng() % kWords.size() : common_word]);

    // Typed phrases, and now and then one with a place at the offset of
    // another (the same word again, or another word), which an analyzer
    // that puts two tokens at one position gives: that one is made as the
    // query the parser would make, the text only naming it.
    struct Phrase {
      std::string text;
      OraclePhrase places;
      uint32_t slop;
      bool typed = true;
    };
    std::vector<Phrase> phrases;
    for (uint64_t q = 0; q < sizes.queries; ++q) {
      Phrase phrase;
      const size_t n = 1 + rng() % 4;
      phrase.slop = static_cast<uint32_t>(rng() % 7);
      for (size_t k = 0; k < n; ++k) phrase.places.emplace_back(k, kWords[rng() % kWords.size()]);
      Tokens words;
      for (const auto& place : phrase.places) words.push_back(place.second);
      phrase.text = "\"" + text_of(words) + "\"~" + std::to_string(phrase.slop);
      if (test_support::add_place_at_an_offset(rng, phrase.places, kWords, 4)) {
        phrase.typed = false;
        phrase.text = test_support::places_text(phrase.places) + "~" + std::to_string(phrase.slop);
      }
      phrases.push_back(std::move(phrase));
    }

    for (const Layout& layout : layouts()) {
      auto built = build(layout, docs, others);
      ASSERT_TRUE(built);
      const Searcher& searcher = *built->searcher;
      for (const Phrase& phrase : phrases) {
        const std::string where = "round " + std::to_string(round) + ", " + layout.name + ", " + phrase.text;
        BoxedQuery query;
        if (phrase.typed) {
          auto parsed = parser.parse_query(phrase.text);
          ASSERT_TRUE(parsed) << where;
          query = std::move(*parsed);
        } else {
          PhraseTerms terms;
          for (const auto& [offset, word] : phrase.places) {
            terms.emplace_back(offset, Term::from_field_text(kBody, word));
          }
          query = std::make_unique<PhraseQuery>(std::move(terms), phrase.slop);
        }
        std::map<uint64_t, uint32_t> expected;
        for (uint64_t id = 0; id < built->by_id.size(); ++id) {
          const uint32_t count = oracle_phrase_count(*built->by_id[id], phrase.places, phrase.slop);
          if (count != 0) expected[id] = count;
        }
        const auto scored = scored_counts(searcher, *query);
        if (scored != expected) {
          for (const auto& [id, count] : expected) {
            if (!scored.contains(id) || scored.at(id) != count) {
              ADD_FAILURE() << where << ": document \"" << text_of(*built->by_id[id]) << "\" counts " << count
                            << ", the scorer " << (scored.contains(id) ? std::to_string(scored.at(id)) : "no match");
              break;
            }
          }
          for (const auto& [id, count] : scored) {
            if (!expected.contains(id)) {
              ADD_FAILURE() << where << ": document \"" << text_of(*built->by_id[id])
                            << "\" does not match, the scorer counts " << count;
              break;
            }
          }
          return;
        }
        // The count pass scores nothing and finds the same documents.
        auto counted = query->count(searcher);
        ASSERT_TRUE(counted) << where;
        ASSERT_EQ(*counted, expected.size()) << where;
      }
    }
  }
}

TEST(PhraseOracle, MatchesAndCountsDependOnTheDocumentAlone) {
  run_rounds(Sizes{env_number("SARNIX_PHRASE_ROUNDS", 1), env_number("SARNIX_PHRASE_DOCS", 10),
                   env_number("SARNIX_PHRASE_QUERIES", 100), env_number("SARNIX_PHRASE_SEED", 1)});
}

// The examples behind the rule, typed as queries: a document indexed beside
// others that make its words rare or common answers as it does alone, a
// word named twice needs two occurrences, and a slop of 300 is 300; a
// phrase that names one word more often than a note holds it answers at
// once, whatever the slop.
TEST(PhraseOracle, NamedCases) {
  struct Case {
    std::string doc;
    std::string query;
    uint32_t count;  // 0: no match
  };
  const std::string far = "alpha " + text_of(Tokens(300, "x")) + " beta";
  auto quoted = [](size_t n, const std::string& slop) { return "\"" + text_of(Tokens(n, "x")) + "\"~" + slop; };
  const Case cases[] = {
      {"alpha one beta two gamma", "\"alpha beta gamma\"~2", 1},
      {"alpha alpha beta beta", "\"alpha beta\"~1", 1},
      {"the lazy the dog", "\"the the\"~1", 1},
      {"the lazy dog", "\"the the\"~1", 0},
      {far, "\"alpha beta\"~300", 1},
      {far, "\"alpha beta\"~299", 0},
      {text_of(Tokens(13, "x")), quoted(14, "1000"), 0},
      {text_of(Tokens(15, "x")), quoted(16, "1000"), 0},
      {text_of(Tokens(15, "x")), quoted(15, "1000"), 15},
      {"alpha beta gamma gamma", "\"alpha beta gamma\"~1", 1},
  };
  std::vector<Tokens> docs;
  for (const Case& c : cases) {
    Tokens tokens;
    std::string word;
    for (char ch : c.doc + " ") {
      if (ch != ' ') {
        word += ch;
      } else if (!word.empty()) {
        tokens.push_back(std::move(word));
        word.clear();
      }
    }
    docs.push_back(std::move(tokens));
  }
  const std::vector<Tokens> others = {{"gamma", "beta"}, {"beta"}, {"beta"}, {"alpha"}};
  const QueryParser parser(schema(), {kBody}, TokenizerManager::make_default());
  for (const Layout& layout : layouts()) {
    auto built = build(layout, docs, others);
    ASSERT_TRUE(built);
    for (size_t i = 0; i < std::size(cases); ++i) {
      auto query = parser.parse_query(cases[i].query);
      ASSERT_TRUE(query);
      const auto scored = scored_counts(*built->searcher, **query);
      const auto found = scored.find(built->doc_ids[i]);
      EXPECT_EQ(found == scored.end() ? 0u : found->second, cases[i].count)
          << layout.name << ": " << cases[i].doc.substr(0, 40) << " / " << cases[i].query;
    }
  }
}

}  // namespace
}  // namespace sarnix
