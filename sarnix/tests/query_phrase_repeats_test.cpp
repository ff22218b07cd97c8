// A word at one position more than once (a pre-tokenized value may put it
// there twice): for a phrase it is one occurrence there, so that every way
// of walking a document, the check of distinct occurrences and the phrase
// prefix scorer answer, count and score as over the list without repeats.
// And the other way round, a phrase that names one word twice at one
// offset: it takes two occurrences there, in every walk alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sarnix/query/phrase_prefix_query.h"
#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/scoring_mode.h"
#include "sarnix/reader/segment_reader.h"
#include "support/phrase_oracle.h"
#include "support/position_corpus.h"
#include "support/query_index.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::PositionCorpus;
using Phrase = std::vector<std::pair<uint64_t, std::string>>;

constexpr Field kBody = 0;
constexpr uint64_t kCells = DistinctPlaces::kCellCeiling;

// Every way of walking a document: every position read; each word read
// once and folded in pieces of several widths; read around the rarest
// place; the automatic choice as a short document gets it and with every
// document taken for a long one.
const PhraseWalk kWalks[] = {{PhraseWalk::Mode::Direct},
                             {PhraseWalk::Mode::Whole, 1},
                             {PhraseWalk::Mode::Whole, 7},
                             {PhraseWalk::Mode::Whole, 1 << 16},
                             {PhraseWalk::Mode::Stretches, 1},
                             {PhraseWalk::Mode::Stretches},
                             {PhraseWalk::Mode::Auto},
                             {PhraseWalk::Mode::Auto, 1 << 16, kCells, 0}};

std::string walk_name(const PhraseWalk& walk) {
  static const char* modes[] = {"auto", "direct", "whole", "stretches"};
  return std::string(modes[static_cast<int>(walk.mode)]) + " (pieces " + std::to_string(walk.piece_width) +
         ", long from " + std::to_string(walk.long_positions) + ")";
}

// Calls check(walk, scoring, label) under every walk, scored and not, for
// the case named `name`.
template <class Check>
void for_every_walk(const std::string& name, Check check) {
  for (const PhraseWalk& walk : kWalks) {
    for (const bool scoring : {false, true}) {
      check(walk, scoring, name + ", " + walk_name(walk) + (scoring ? ", scored" : ""));
    }
  }
}

// A word and the positions at which a pre-tokenized value puts it, once
// per token.
struct Placed {
  std::string word;
  std::vector<uint64_t> positions;
};

OwnedValue pre_tokenized(const std::vector<Placed>& words) {
  PreTokenizedString value;
  uint64_t offset = 0;
  for (const Placed& placed : words) {
    for (const uint64_t position : placed.positions) {
      Token token;
      token.offset_from = offset;
      token.offset_to = offset + placed.word.size();
      token.position = position;
      token.text = placed.word;
      value.tokens.push_back(std::move(token));
      value.text += placed.word + " ";
      offset += placed.word.size() + 1;
    }
  }
  return OwnedValue::from_pre_tokenized(std::move(value));
}

// One segment, written by the segment writer: document 0 the pre-tokenized
// value, document 1 plain text.
struct OneSegment {
  std::unique_ptr<test_support::QueryIndex> index;
  SearcherPtr searcher;
  const SegmentReader& reader() const { return searcher->segment_reader(0); }

  OneSegment(const std::vector<Placed>& words, const std::string& plain) {
    index = std::make_unique<test_support::QueryIndex>(test_support::position_schema());
    std::vector<std::vector<FieldValue>> docs(2);
    docs[0].emplace_back(kBody, pre_tokenized(words));
    docs[1].emplace_back(kBody, OwnedValue::from_str(plain));
    index->add_segment(std::move(docs));
    searcher = index->searcher();
  }

  std::optional<SegmentPostings> postings(const std::string& word) const {
    auto field = reader().inverted_index(kBody);
    EXPECT_TRUE(field.has_value());
    if (!field) return std::nullopt;
    auto opened = (*field)->read_postings(Term::from_field_text(kBody, word), RecordOption::Position);
    EXPECT_TRUE(opened && *opened) << word;
    if (!opened || !*opened) return std::nullopt;
    return std::move(**opened);
  }
  FieldNormReader norms() const {
    auto norms = reader().fieldnorm_reader(kBody);
    EXPECT_TRUE(norms && *norms);
    return **norms;
  }
};

// The phrase's postings as a scorer takes them, or nothing when one is
// missing.
std::optional<std::vector<std::pair<uint64_t, SegmentPostings>>> phrase_postings(const OneSegment& segment,
                                                                                 const Phrase& phrase) {
  std::vector<std::pair<uint64_t, SegmentPostings>> places;
  for (const auto& [offset, word] : phrase) {
    auto postings = segment.postings(word);
    if (!postings) return std::nullopt;
    places.emplace_back(offset, std::move(*postings));
  }
  return places;
}

// Every match with its count, or nothing on an error; and the scorer's
// searches for distinct occurrences.
struct PhraseRun {
  std::map<DocId, uint32_t> counts;
  DistinctPlaces::Searches searches;
};
std::optional<PhraseRun> run_phrase_searches(const OneSegment& segment, const Phrase& phrase, uint32_t slop,
                                             bool scoring, const PhraseWalk& walk) {
  auto places = phrase_postings(segment, phrase);
  if (!places) return std::nullopt;
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  PhraseScorer scorer(std::move(*places), weight, segment.norms(), slop, 0, 0.0f, test_support::first_places(phrase), walk);
  PhraseRun out;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) {
    out.counts[d] = scorer.phrase_count();
    if (scoring) {
      EXPECT_EQ(scorer.score(), weight->score(scorer.fieldnorm_id(), scorer.phrase_count()));
    }
  }
  EXPECT_FALSE(scorer.error().has_value()) << scorer.error()->display();
  out.searches = scorer.distinct_searches();
  return out;
}

// Every match with its count, or nothing on an error; no search may spend
// its budget.
std::optional<std::map<DocId, uint32_t>> run_phrase(const OneSegment& segment, const Phrase& phrase, uint32_t slop,
                                                    bool scoring, const PhraseWalk& walk) {
  auto run = run_phrase_searches(segment, phrase, slop, scoring, walk);
  if (!run) return std::nullopt;
  EXPECT_EQ(run->searches.spent, 0u);
  return std::move(run->counts);
}

// The phrase prefix scorer's matches with their counts: `phrase` then one
// of `expansions` (the prefix's terms here, in dictionary order) at
// `prefix_offset`; nothing on an error.
std::optional<std::map<DocId, uint32_t>> run_prefix(const OneSegment& segment, const Phrase& phrase,
                                                    const std::vector<std::string>& expansions,
                                                    uint64_t prefix_offset, bool scoring, const PhraseWalk& walk) {
  auto places = phrase_postings(segment, phrase);
  if (!places) return std::nullopt;
  std::vector<SegmentPostings> suffixes;
  for (const std::string& term : expansions) {
    auto postings = segment.postings(term);
    if (!postings) return std::nullopt;
    suffixes.push_back(std::move(*postings));
  }
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  PhrasePrefixScorer scorer(std::move(*places), weight, segment.norms(), std::move(suffixes), prefix_offset,
                            test_support::first_places(phrase), walk);
  std::map<DocId, uint32_t> out;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) out[d] = scorer.phrase_count();
  EXPECT_FALSE(scorer.error().has_value()) << scorer.error()->display();
  return out;
}

// Each row's pre-tokenized document answers, in every walk, as over its
// lists without repeats; the plain document beside it ("wc wb wa") matches
// none of the phrases. The rows the walks answered apart before: "wa wa"
// counted 2 or 3; "wa wa wa"~1 matched one occurrence three times over, or
// not; "wa wb" counted the place of two tokens twice; the phrase through
// the API (a place named at one offset with another word) counted 1 or 2;
// and "wa wb wb"~2 missed its match (wa at 1, wb at 0 and at 3, a cost of 2).
TEST(PhraseRepeats, AWordAtOnePositionIsOneOccurrenceInEveryWalk) {
  struct Row {
    std::string name;
    std::vector<Placed> words;
    Phrase phrase;
    uint32_t slop;
    std::optional<uint32_t> count;  // the pre-tokenized document's, or no match
  };
  const Row rows[] = {
      {"wa at 3 4 4 5, \"wa wa\"", {{"wa", {3, 4, 4, 5}}}, {{0, "wa"}, {1, "wa"}}, 0, 2},
      {"wa at 0 0 0, \"wa wa wa\"~1", {{"wa", {0, 0, 0}}}, {{0, "wa"}, {1, "wa"}, {2, "wa"}}, 1, std::nullopt},
      {"wa at 4 4, wb at 5 5, \"wa wb\"", {{"wa", {4, 4}}, {"wb", {5, 5}}}, {{0, "wa"}, {1, "wb"}}, 0, 1},
      {"wc at 3 3, wb at 0 2 3 4 5, wc and wb at 0, wb at 1",
       {{"wc", {3, 3}}, {"wb", {0, 2, 3, 4, 5}}},
       {{0, "wc"}, {0, "wb"}, {1, "wb"}},
       0,
       1},
      {"wb at 0 3 3 3, wa at 1 4 5, \"wa wb wb\"~2",
       {{"wb", {0, 3, 3, 3}}, {"wa", {1, 4, 5}}},
       {{0, "wa"}, {1, "wb"}, {2, "wb"}},
       2,
       1},
  };
  for (const Row& row : rows) {
    const OneSegment segment(row.words, "wc wb wa");
    for_every_walk(row.name, [&](const PhraseWalk& walk, bool scoring, const std::string& label) {
      const auto got = run_phrase(segment, row.phrase, row.slop, scoring, walk);
      ASSERT_TRUE(got.has_value()) << label;
      std::map<DocId, uint32_t> want;
      if (row.count) want[0] = scoring ? *row.count : 0;
      EXPECT_EQ(*got, want) << label;
    });
  }
}

// The phrase prefix scorer reads its words and their expansions with
// repeats collapsed too: a repeated place behind an occurrence is one
// match, whether the repeated word is the phrase's own, its expansion, or
// both, on the single-word side and on the phrase side.
TEST(PhraseRepeats, APhrasePrefixCountsARepeatedPlaceOnce) {
  struct Row {
    std::string name;
    std::vector<Placed> words;
    std::vector<std::string> phrase;     // offsets 0, 1, ...
    std::vector<std::string> expansions; // the prefix's terms here, in dictionary order
    uint32_t count;
  };
  const Row rows[] = {
      {"wa at 3 4 4 5, \"wa wa\"*", {{"wa", {3, 4, 4, 5}}}, {"wa"}, {"wa"}, 2},
      {"wa at 3, wab at 4 4, \"wa wa\"*", {{"wa", {3}}, {"wab", {4, 4}}}, {"wa"}, {"wa", "wab"}, 1},
      {"wa at 3 3, wab at 4 4 4, \"wa wa\"*", {{"wa", {3, 3}}, {"wab", {4, 4, 4}}}, {"wa"}, {"wa", "wab"}, 1},
      {"wb at 2, wa at 3 4 4 5, \"wb wa wa\"*", {{"wb", {2}}, {"wa", {3, 4, 4, 5}}}, {"wb", "wa"}, {"wa"}, 1},
      {"wb at 2 2, wa at 3 3, wab at 4 4, \"wb wa wa\"*",
       {{"wb", {2, 2}}, {"wa", {3, 3}}, {"wab", {4, 4}}},
       {"wb", "wa"},
       {"wa", "wab"},
       1},
  };
  for (const Row& row : rows) {
    const OneSegment segment(row.words, "wc wb wa");
    Phrase phrase;
    for (uint64_t i = 0; i < row.phrase.size(); ++i) phrase.emplace_back(i, row.phrase[i]);
    for_every_walk(row.name, [&](const PhraseWalk& walk, bool scoring, const std::string& label) {
      const auto got = run_prefix(segment, phrase, row.expansions, row.phrase.size(), scoring, walk);
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(*got, (std::map<DocId, uint32_t>{{0, row.count}})) << label;
    });
  }
}

// The phrase side of a phrase prefix is a phrase like any other: its places
// that name one word take distinct occurrences, so one word twice at one
// offset matches nowhere (a word at one position is one occurrence there,
// however many tokens put it there), while two words at one offset match
// where a document has both there. In every walk, scored and not, through
// the scorer and through the query's weight, which tells the scorer the
// words. The plain document beside it ("wa wb") matches none.
TEST(PhraseRepeats, APhrasePrefixsPhraseSideTakesDistinctOccurrences) {
  struct Row {
    std::string name;
    std::vector<Placed> words;
    Phrase phrase;  // the prefix "w" follows at the next offset
    std::optional<uint32_t> count;
  };
  const Row rows[] = {
      {"wb at 0, wa at 1, [0:wb 0:wb 1:w*]", {{"wb", {0}}, {"wa", {1}}}, {{0, "wb"}, {0, "wb"}}, std::nullopt},
      {"wb at 0, wa at 1, [0:wb 1:w*]", {{"wb", {0}}, {"wa", {1}}}, {{0, "wb"}}, 1},
      {"wb at 0 0, wa at 1, [0:wb 0:wb 1:w*]", {{"wb", {0, 0}}, {"wa", {1}}}, {{0, "wb"}, {0, "wb"}}, std::nullopt},
      {"wb and wc at 0, wa at 1, [0:wb 0:wc 1:w*]",
       {{"wb", {0}}, {"wc", {0}}, {"wa", {1}}},
       {{0, "wb"}, {0, "wc"}},
       1},
      {"wb at 0, wa at 1 and 2, [0:wb 1:wa 1:wa 2:w*]",
       {{"wb", {0}}, {"wa", {1, 2}}},
       {{0, "wb"}, {1, "wa"}, {1, "wa"}},
       std::nullopt},
  };
  for (const Row& row : rows) {
    const OneSegment segment(row.words, "wa wb");
    const uint64_t prefix_offset = row.phrase.back().first + 1;
    std::map<DocId, uint32_t> want;
    if (row.count) want[0] = *row.count;
    // The prefix's terms: every term of the segment, in dictionary order.
    std::set<std::string> terms_held = {"wa", "wb"};
    for (const Placed& placed : row.words) terms_held.insert(placed.word);
    const std::vector<std::string> expansions(terms_held.begin(), terms_held.end());
    for_every_walk(row.name, [&](const PhraseWalk& walk, bool scoring, const std::string& label) {
      const auto got = run_prefix(segment, row.phrase, expansions, prefix_offset, scoring, walk);
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(*got, want) << label;
    });
    PhraseTerms terms;
    for (const auto& [offset, word] : row.phrase) terms.emplace_back(offset, Term::from_field_text(kBody, word));
    terms.emplace_back(prefix_offset, Term::from_field_text(kBody, "w"));
    const PhrasePrefixQuery query(terms);
    const Searcher& searcher = *segment.searcher;
    for (const bool scoring : {false, true}) {
      const ScoringMode mode =
          scoring ? ScoringMode::enabled(searcher, searcher) : ScoringMode::disabled(*searcher.schema(), &searcher);
      auto weight = query.weight(mode);
      ASSERT_TRUE(weight.has_value()) << row.name;
      std::set<DocId> got;
      auto done = (*weight)->for_each(segment.reader(), [&](DocId d, float) { got.insert(d); });
      ASSERT_TRUE(done.has_value()) << row.name;
      EXPECT_EQ(got, want.contains(0) ? std::set<DocId>{0} : std::set<DocId>{})
          << row.name << (scoring ? ", scored" : "") << ", through the query";
    }
    auto count = query.count(searcher);
    ASSERT_TRUE(count.has_value()) << row.name;
    EXPECT_EQ(*count, want.size()) << row.name << ", counted through the query";
  }
}

// Long documents and phrases that name one word twice at one offset: the
// places of that word take two distinct occurrences, as at two offsets, and
// every walk says so, however few positions it reads. A walk that reads
// only the stretches around the rarest place and counted its check's
// budget over those positions alone would spend it here and match as the
// fold that lets places share an occurrence, where reading every position
// settles that nothing is within the slop.
//   20,000 positions, one word each: wb where p % 8 is 0 or 1, wc elsewhere;
//   wc at 0 to 4,899, and wb also there where p % 8 is 0 or 1.
TEST(PhraseRepeats, OneWordNamedTwiceAtOneOffsetTakesTwoOccurrencesInEveryWalk) {
  auto words = [](uint64_t length, bool both_at_once) {
    std::vector<Placed> out = {{"wc", {}}, {"wb", {}}};
    for (uint64_t p = 0; p < length; ++p) {
      const bool b = p % 8 <= 1;
      if (both_at_once || !b) out[0].positions.push_back(p);
      if (b) out[1].positions.push_back(p);
    }
    return out;
  };
  struct Row {
    std::string name;
    std::vector<Placed> words;
    Phrase phrase;
    uint32_t slop;
    bool matches;
  };
  const Phrase twice_in_two = {{0, "wc"}, {0, "wc"}, {1, "wb"}, {1, "wb"}};
  const Phrase twice_in_one = {{0, "wc"}, {0, "wc"}, {0, "wb"}, {0, "wb"}};
  const Row rows[] = {
      {"wb at p % 8 < 2, wc elsewhere, [0:wc 0:wc 1:wb 1:wb]~1", words(20000, false), twice_in_two, 1, false},
      {"wb at p % 8 < 2, wc elsewhere, [0:wc 0:wc 1:wb 1:wb]~3", words(20000, false), twice_in_two, 3, true},
      {"wc at 0 to 4899, wb too at p % 8 < 2, [0:wc 0:wc 0:wb 0:wb]~1", words(4900, true), twice_in_one, 1, false},
  };
  for (const Row& row : rows) {
    const OneSegment segment(row.words, "wc wb wa");
    std::optional<std::map<DocId, uint32_t>> every_position;
    for_every_walk(row.name, [&](const PhraseWalk& walk, bool scoring, const std::string& label) {
      const auto got = run_phrase(segment, row.phrase, row.slop, scoring, walk);
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(got->contains(0), row.matches) << label;
      EXPECT_FALSE(got->contains(1)) << label;
      // The count, where it matches, is the walk over every position's.
      if (walk.mode == PhraseWalk::Mode::Direct) {
        if (scoring) every_position = got;
      } else if (scoring && every_position) {
        EXPECT_EQ(*got, *every_position) << label;
      }
    });
  }
}

// m places that name one word at one offset take m distinct occurrences,
// whose shifted positions span at least m - 1, and no choice costs less
// than the span of its positions: below a slop of m - 1 the phrase matches
// no document, however long or dense, decided from the phrase alone in
// every walk, scored and not, without a search. A long dense document used
// to spend the search's budget and take the fold's "match" where a short
// one was decided. At the slop the places need, the same documents match,
// with the count of the walk over every position.
//   wa and wb both at every position from 0 to length - 1.
TEST(PhraseRepeats, AWordNamedAtOneOffsetMoreTimesThanTheSlopHoldsMatchesNothing) {
  auto both_everywhere = [](uint64_t length) {
    std::vector<Placed> out = {{"wa", {}}, {"wb", {}}};
    for (uint64_t p = 0; p < length; ++p) {
      out[0].positions.push_back(p);
      out[1].positions.push_back(p);
    }
    return out;
  };
  struct Row {
    Phrase phrase;
    uint32_t slop;
    bool matches;
  };
  const Row rows[] = {
      {{{0, "wa"}, {0, "wb"}, {2, "wb"}, {2, "wb"}}, 0, false},
      {{{0, "wa"}, {0, "wb"}, {2, "wb"}, {2, "wb"}}, 1, true},
      {{{0, "wb"}, {0, "wb"}}, 0, false},
      {{{0, "wb"}, {0, "wb"}}, 1, true},
      {{{0, "wa"}, {0, "wa"}, {0, "wa"}, {1, "wb"}}, 1, false},
      {{{0, "wa"}, {0, "wa"}, {0, "wa"}, {1, "wb"}}, 2, true},
  };
  // Short, below the automatic walk's threshold, and past it.
  for (const uint64_t length : {10u, 3000u, 5000u}) {
    const OneSegment segment(both_everywhere(length), "wc wb wa");
    for (const Row& row : rows) {
      const std::string name = "wa and wb at 0 to " + std::to_string(length - 1) + ", " +
                               test_support::places_text(row.phrase) + "~" + std::to_string(row.slop);
      std::optional<std::map<DocId, uint32_t>> every_position;
      for_every_walk(name, [&](const PhraseWalk& walk, bool scoring, const std::string& label) {
        const auto got = run_phrase_searches(segment, row.phrase, row.slop, scoring, walk);
        ASSERT_TRUE(got.has_value()) << label;
        EXPECT_EQ(got->counts.contains(0), row.matches) << label;
        EXPECT_FALSE(got->counts.contains(1)) << label;
        if (!row.matches) {
          EXPECT_EQ(got->searches.searched, 0u) << label;
        }
        if (walk.mode == PhraseWalk::Mode::Direct) {
          if (scoring) every_position = got->counts;
        } else if (scoring && every_position) {
          EXPECT_EQ(got->counts, *every_position) << label;
        }
      });
    }
  }
}

// ---- Random documents that repeat positions, against the oracle ----

// What a walk answered over a corpus: every match with its count, and
// whether a check of distinct occurrences spent its budget (its answer may
// then fall short of the exact one).
struct Walked {
  std::map<DocId, uint32_t> counts;
  bool spent = false;
};

Walked walk_corpus(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop, bool scoring,
                   const PhraseWalk& walk) {
  // No word's positions are replaced: "" names none.
  auto opened = corpus.phrase_postings(phrase, "", common::FileSlice());
  EXPECT_TRUE(opened && *opened);
  if (!opened || !*opened) return {};
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  PhraseScorer scorer(std::move((*opened)->postings), weight, corpus.norms(), slop, 0, 0.0f,
                      std::move((*opened)->words), walk);
  Walked out;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) out.counts[d] = scorer.phrase_count();
  EXPECT_FALSE(scorer.error().has_value()) << scorer.error()->display();
  out.spent = scorer.distinct_searches().spent != 0;
  return out;
}

// Documents of words from "a", "b", "c" (now and then a rare "r"), one word
// a position, where now and then (or at most places) a position holds its
// word two or three times; phrases of two to six places that name words
// again (offsets now and then shared or skipped), exact or sloppy, or of
// one word at several places. Each document must answer, in every walk and
// scored or not, as over its tokens without the repeats: by the
// brute-force rule on short documents (up to 12 words, slops up to 12); on
// longer ones (up to 300 words, slops up to 12, now and then 40) and long
// ones (a word with thousands of positions, so that the automatic walk
// reads them as a long document's and cursors cross blocks of positions
// at repeats), as the walk over every position of the same documents
// written without repeats does, which the rule holds elsewhere.
// Rounds and seed: SARNIX_PHRASE_REPEATS_ROUNDS, SARNIX_PHRASE_REPEATS_SEED
// (scripts/phrase_oracle_long.sh runs it long).
TEST(PhraseRepeats, EveryWalkAnswersAsOverTheListsWithoutRepeats) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_REPEATS_SEED", 3)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_REPEATS_ROUNDS", 16);
  const std::vector<std::string> words = {"a", "b", "c", "r"};
  uint64_t compared = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    enum { kShort, kLonger, kLong } const size = round % 4 == 3 ? kLong : round % 2 == 0 ? kShort : kLonger;
    std::vector<std::vector<std::string>> docs(size == kLong ? 3 : 8);
    std::vector<std::vector<uint32_t>> copies(docs.size());
    const uint32_t repeat_one_in = round % 3 == 0 ? 2 : 6;
    for (size_t d = 0; d < docs.size(); ++d) {
      const size_t len = size == kShort ? 1 + rng() % 12 : size == kLonger ? 1 + rng() % 300 : 14000 + rng() % 4000;
      docs[d].resize(len);
      copies[d].resize(len);
      for (size_t p = 0; p < len; ++p) {
        docs[d][p] = words[rng() % 3];
        copies[d][p] = rng() % repeat_one_in == 0 ? 2 + rng() % 2 : 1;
      }
      for (size_t r = rng() % 4; r > 0; --r) docs[d][rng() % len] = "r";
    }
    const PositionCorpus corpus(docs, copies);
    const PositionCorpus without_repeats(docs);
    for (int q = 0; q < 10; ++q) {
      const size_t n = 2 + rng() % 5;
      Phrase phrase;
      uint64_t offset = 0;
      const bool one_word = q % 5 == 4;
      for (size_t i = 0; i < n; ++i) {
        phrase.emplace_back(offset, one_word ? "a" : words[rng() % (rng() % 3 == 0 ? 4 : 3)]);
        offset += rng() % 8 == 0 ? rng() % 3 : 1;
      }
      const uint32_t slop = q % 3 == 0 ? 0 : size != kShort && rng() % 8 == 0 ? 40 : rng() % 13;
      bool absent = false;
      for (const auto& entry : phrase) absent = absent || without_repeats.doc_freq(entry.second) == 0;
      if (absent) continue;
      std::string shown;
      for (const auto& [at, word] : phrase) shown += " " + std::to_string(at) + ":" + word;
      for (const bool scoring : {false, true}) {
        std::map<DocId, uint32_t> expected;
        if (size == kShort) {
          for (DocId d = 0; d < corpus.max_doc(); ++d) {
            const uint32_t count = test_support::oracle_phrase_count(docs[d], phrase, slop);
            if (count > 0) expected[d] = scoring ? count : 0;
          }
        } else {
          const Walked direct =
              walk_corpus(without_repeats, phrase, slop, scoring, PhraseWalk{PhraseWalk::Mode::Direct});
          if (direct.spent) continue;
          expected = direct.counts;
        }
        for (const PhraseWalk& walk : kWalks) {
          const Walked got = walk_corpus(corpus, phrase, slop, scoring, walk);
          if (got.spent) continue;
          ++compared;
          ASSERT_EQ(got.counts, expected) << "round " << round << " query " << q << ":" << shown << " ~" << slop
                                          << ", " << walk_name(walk) << (scoring ? ", scored" : "");
        }
      }
    }
  }
  EXPECT_GT(compared, rounds * 60);
}

}  // namespace
}  // namespace sarnix
