// Phrase and phrase-prefix scorers over postings written by the postings
// serializer, against brute-force oracles over small random corpora.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarnix/query/phrase_positions.h"
#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/phrase_scorer.h"
#include "support/phrase_oracle.h"
#include "support/position_corpus.h"
#include "support/test_files.h"

namespace sarnix {
namespace {

using test_support::add_place_at_an_offset;
using test_support::first_places;
using test_support::places_text;
using test_support::PositionCorpus;
using Phrase = std::vector<std::pair<uint64_t, std::string>>;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Phrase phrase_of(const std::string& text) {
  Phrase out;
  uint64_t offset = 0;
  for (auto& word : split(text)) out.emplace_back(offset++, word);
  return out;
}

// The scorer, or nothing when a term is absent (the weight's empty scorer).
// Without `named_again`, no place is told that it names a word again: the
// scorer is the fold that lets places share an occurrence.
std::unique_ptr<PhraseScorer> make_scorer(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop,
                                          bool scoring, uint32_t extra_offset = 0, bool named_again = true,
                                          PhraseWalk walk = {}) {
  std::vector<std::pair<uint64_t, SegmentPostings>> postings;
  for (const auto& [offset, term] : phrase) {
    auto cursor = corpus.postings(term);
    if (!cursor) return nullptr;
    postings.emplace_back(offset, std::move(*cursor));
  }
  const std::vector<uint32_t> words = named_again ? first_places(phrase) : std::vector<uint32_t>{};
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  return std::make_unique<PhraseScorer>(std::move(postings), weight, corpus.norms(), slop, extra_offset, 0.0f,
                                        words, walk);
}

// Every way of walking a document: reading every position, each word once
// folded in pieces (here narrow ones), only around the rarest place, and
// the choice a long document gets (every document taken for one).
const PhraseWalk kEveryWalk[] = {{PhraseWalk::Mode::Direct},
                                 {PhraseWalk::Mode::Whole, 7},
                                 {PhraseWalk::Mode::Stretches},
                                 {PhraseWalk::Mode::Auto, 1 << 16, DistinctPlaces::kCellCeiling, 0}};

// Every match and its count. The answers these tests check are exact: no
// search for distinct occurrences may spend its budget on the way.
std::map<DocId, uint32_t> run(PhraseScorer& scorer) {
  std::map<DocId, uint32_t> out;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) out[d] = scorer.phrase_count();
  EXPECT_FALSE(scorer.error().has_value());
  EXPECT_EQ(scorer.distinct_searches().spent, 0u);
  return out;
}

std::set<DocId> docs_of(const std::map<DocId, uint32_t>& counted) {
  std::set<DocId> out;
  for (const auto& entry : counted) out.insert(entry.first);
  return out;
}

TEST(PhraseScorer, ExactAndSloppyTwoTermPhrases) {
  PositionCorpus corpus({split("x x x x a b"), split("x x x x b a"), split("x x x x a x b"), split("a b x a b x a b")});
  struct Case {
    uint32_t slop;
    std::set<DocId> docs;
  };
  for (const Case& c : {Case{0, {0, 3}}, Case{1, {0, 2, 3}}, Case{2, {0, 1, 2, 3}}}) {
    auto scorer = make_scorer(corpus, phrase_of("a b"), c.slop, false);
    EXPECT_EQ(docs_of(run(*scorer)), c.docs) << c.slop;
  }
  auto counting = make_scorer(corpus, phrase_of("a b"), 0, true);
  auto counts = run(*counting);
  EXPECT_EQ(counts[3], 3u);
  counting = make_scorer(corpus, phrase_of("a b"), 0, true);
  counting->seek(3);
  const float expected = counting->weight()->score(corpus.norm_ids[3], 3);
  EXPECT_EQ(counting->score(), expected);
  auto scoreless = make_scorer(corpus, phrase_of("a b"), 0, false);
  EXPECT_EQ(scoreless->score(), 1.0f);
  EXPECT_EQ(scoreless->phrase_count(), 0u);
}

// A slop above 255 is kept whole, and so is what the merge carries: "a b c"
// costs 300 + 0 in the first document and 280 + 30 in the second.
TEST(PhraseScorer, SlopsAbove255AreNeitherCutNorWrapped) {
  auto spread = [](size_t before_b, size_t before_c) {
    std::vector<std::string> doc = {"a"};
    doc.insert(doc.end(), before_b, "x");
    doc.push_back("b");
    doc.insert(doc.end(), before_c, "x");
    doc.push_back("c");
    return doc;
  };
  PositionCorpus corpus({spread(300, 0), spread(280, 30)});
  struct Case {
    std::string phrase;
    uint32_t slop;
    std::set<DocId> docs;
  };
  const Case cases[] = {
      {"a b", 300, {0, 1}},   {"a b", 299, {1}},      {"a b", 279, {}},      {"a b", 1u << 31, {0, 1}},
      {"a b c", 310, {0, 1}}, {"a b c", 309, {0}},    {"a b c", 299, {}},
  };
  for (const Case& c : cases) {
    for (bool scoring : {false, true}) {
      auto scorer = make_scorer(corpus, phrase_of(c.phrase), c.slop, scoring);
      EXPECT_EQ(docs_of(run(*scorer)), c.docs) << c.phrase << "~" << c.slop;
    }
  }
}

// However the documents are walked: positions that the data cannot hold,
// and positions that would go back (deltas whose sum passes 2^32 - 1), end
// the cursor with DataCorruption.
TEST(PhraseScorer, DamagedPositionsEndTheCursorWithTheError) {
  std::vector<std::vector<std::string>> docs(40, split("a b a b a b a b"));
  docs.push_back({"c"});
  PositionCorpus corpus(docs);
  auto info = corpus.dictionary->lookup(std::vector<uint8_t>{'b'});
  auto short_info = corpus.dictionary->lookup(std::vector<uint8_t>{'c'});
  ASSERT_TRUE(info && info->has_value() && short_info && short_info->has_value());
  // The 160 deltas of "b", each 0xF0000000: one block of 32-bit values,
  // then a tail of 32.
  std::vector<uint8_t> wrapping = {0x81, 32};
  for (int i = 0; i < 128; ++i) wrapping.insert(wrapping.end(), {0x00, 0x00, 0x00, 0xF0});
  for (int i = 0; i < 32; ++i) wrapping.insert(wrapping.end(), {0x00, 0x00, 0x00, 0x00, 0x8F});
  const common::FileSlice wrapped = common::FileSlice::from_bytes(common::OwnedBytes::from_vector(wrapping));
  auto scorer_over = [&](const TermInfo& b, const common::FileSlice& positions, const std::string& phrase,
                         uint32_t slop, const PhraseWalk& walk) {
    std::vector<std::pair<uint64_t, SegmentPostings>> postings;
    for (const auto& [offset, word] : phrase_of(phrase)) {
      if (word == "a") {
        postings.emplace_back(offset, *corpus.postings("a"));
        continue;
      }
      auto opened = read_postings(b, corpus.postings_data, positions, RecordOption::Position, RecordOption::Position,
                                  corpus.max_doc());
      EXPECT_TRUE(opened.has_value());
      postings.emplace_back(offset, std::move(*opened));
    }
    return std::make_unique<PhraseScorer>(std::move(postings), std::nullopt, corpus.norms(), slop, 0, 0.0f,
                                          std::vector<uint32_t>{}, walk);
  };
  for (const PhraseWalk& walk : kEveryWalk) {
    TermInfo cut = **info;
    cut.positions_range = (*short_info)->positions_range;  // one position where 160 are read
    auto scorer = scorer_over(cut, corpus.positions_data, "a b", 0, walk);
    DocId last = scorer->doc();
    while (last != TERMINATED_DOC) last = scorer->advance();
    ASSERT_TRUE(scorer->error().has_value()) << static_cast<int>(walk.mode);
    EXPECT_EQ(scorer->error()->kind(), EngineErrorKind::DataCorruption);
    EXPECT_EQ(scorer->advance(), TERMINATED_DOC);
    EXPECT_EQ(scorer->seek(5), TERMINATED_DOC);
    TermInfo back = **info;
    back.positions_range = TermInfo::Range{0, wrapping.size()};
    for (const auto& [phrase, slop] : {std::pair<std::string, uint32_t>{"a b", 0}, {"b a", 2}, {"a b a", 3}}) {
      auto walked = scorer_over(back, wrapped, phrase, slop, walk);
      for (DocId d = walked->doc(); d != TERMINATED_DOC; d = walked->advance()) {
      }
      ASSERT_TRUE(walked->error().has_value()) << phrase << " walk " << static_cast<int>(walk.mode);
      EXPECT_EQ(walked->error()->kind(), EngineErrorKind::DataCorruption) << phrase;
    }
  }
}

// A term that its postings place in a document with positions it does not
// hold (frequency 1, and positions of none: the single byte 0x80) is
// damage under every walk and phrase shape, never a match or a quiet miss.
TEST(PhraseScorer, PositionsMissingForADocumentAreDamageInEveryWalk) {
  PositionCorpus corpus({split("wa wb wc"), split("wa wb wc wa wb wc")});
  auto info = corpus.dictionary->lookup(std::vector<uint8_t>{'w', 'c'});
  ASSERT_TRUE(info && info->has_value());
  const common::FileSlice none = common::FileSlice::from_bytes(common::OwnedBytes::from_vector({0x80}));
  TermInfo emptied = **info;
  emptied.positions_range = TermInfo::Range{0, 1};
  struct Case {
    std::string phrase;
    uint32_t slop;
  };
  const Case cases[] = {{"wa wb wc", 0}, {"wc wa wb", 0}, {"wa wb wc", 2}, {"wb wc", 0}, {"wc wb", 1}, {"wc wa wc", 3}};
  for (const PhraseWalk& walk : kEveryWalk) {
    for (const Case& c : cases) {
      for (bool scoring : {false, true}) {
        std::vector<std::pair<uint64_t, SegmentPostings>> postings;
        const Phrase phrase = phrase_of(c.phrase);
        const std::vector<uint32_t> words = first_places(phrase);
        for (const auto& [offset, word] : phrase) {
          if (word != "wc") {
            postings.emplace_back(offset, *corpus.postings(word));
            continue;
          }
          auto opened = read_postings(emptied, corpus.postings_data, none, RecordOption::Position,
                                      RecordOption::Position, corpus.max_doc());
          ASSERT_TRUE(opened.has_value());
          postings.emplace_back(offset, std::move(*opened));
        }
        std::optional<Bm25Weight> weight;
        if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
        PhraseScorer scorer(std::move(postings), weight, corpus.norms(), c.slop, 0, 0.0f, words, walk);
        const std::string label = c.phrase + "~" + std::to_string(c.slop) + " walk " +
                                  std::to_string(static_cast<int>(walk.mode)) + (scoring ? " scored" : "");
        EXPECT_EQ(scorer.doc(), TERMINATED_DOC) << label;
        ASSERT_TRUE(scorer.error().has_value()) << label;
        EXPECT_EQ(scorer.error()->kind(), EngineErrorKind::DataCorruption) << label;
      }
    }
  }
}

// The phrase's scorer over `corpus`, the positions of `word` read from
// `positions` (its whole range there) in place of the written ones; every
// place naming a word again is told so.
std::unique_ptr<PhraseScorer> scorer_with_positions(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop,
                                                    bool scoring, const std::string& word,
                                                    const std::vector<uint8_t>& positions, const PhraseWalk& walk) {
  const common::FileSlice bytes =
      common::FileSlice::from_bytes(common::OwnedBytes::from_vector(std::vector<uint8_t>(positions)));
  auto opened = corpus.phrase_postings(phrase, word, bytes);
  EXPECT_TRUE(opened && *opened);
  if (!opened || !*opened) return nullptr;
  std::optional<Bm25Weight> weight;
  if (scoring) weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  return std::make_unique<PhraseScorer>(std::move((*opened)->postings), weight, corpus.norms(), slop, 0, 0.0f,
                                        std::move((*opened)->words), walk);
}

// A damaged document whose deltas would make its positions wrap past
// 2^32 - 1 and go down (4294967295, 0, 2 or 4294967295, 0) is DataCorruption
// in every walk, scored or not: the damaged document comes first, so the
// cursor matches nothing, although intact both phrases match it. No walk
// answers from a list that goes down, nor sizes memory by its first and
// last values. The first phrase names a word twice, so that the check of
// distinct occurrences runs over the damaged word.
TEST(PhraseScorer, PositionsThatWouldGoDownAreDamageInEveryWalk) {
  const PhraseWalk walks[] = {{PhraseWalk::Mode::Direct},
                              {PhraseWalk::Mode::Whole, 1},
                              {PhraseWalk::Mode::Whole, 7},
                              {PhraseWalk::Mode::Whole, 1 << 16},
                              {PhraseWalk::Mode::Stretches},
                              {PhraseWalk::Mode::Auto},
                              {PhraseWalk::Mode::Auto, 1 << 16, DistinctPlaces::kCellCeiling, 0}};
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> docs;
    std::string word;
    // The word's positions: no packed block, then the deltas as VInts.
    std::vector<uint8_t> positions;
    std::string phrase;
    uint32_t slop;
    std::set<DocId> intact_matches;  // the documents the phrase matches undamaged
  };
  const Case cases[] = {
      {"deltas 0xFFFFFFFF 1 2 in the only document holding the word",
       {split("wa wb wc wa wb wc wa wa wc wb wa"), std::vector<std::string>(12, "wa")},
       "wc",
       {0x80, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x81, 0x82},
       "wa wc wc",
       2,
       {0}},
      {"deltas 0xFFFFFFFF 1 in a document before an intact one",
       {split("wa wb wc wa wb"), split("wc wa wa wc wb")},
       "wb",
       {0x80, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x81, 0x84},
       "wa wb wc",
       2,
       {0, 1}},
  };
  for (const Case& c : cases) {
    PositionCorpus corpus(c.docs);
    for (const PhraseWalk& walk : walks) {
      for (bool scoring : {false, true}) {
        const std::string label = c.name + ", walk " + std::to_string(static_cast<int>(walk.mode)) + " pieces " +
                                  std::to_string(walk.piece_width) + " long " + std::to_string(walk.long_positions) +
                                  (scoring ? ", scored" : "");
        auto scorer = scorer_with_positions(corpus, phrase_of(c.phrase), c.slop, scoring, c.word, c.positions, walk);
        ASSERT_NE(scorer, nullptr) << label;
        EXPECT_EQ(scorer->doc(), TERMINATED_DOC) << label;
        ASSERT_TRUE(scorer->error().has_value()) << label;
        EXPECT_EQ(scorer->error()->kind(), EngineErrorKind::DataCorruption) << label;
        EXPECT_EQ(scorer->seek(1), TERMINATED_DOC) << label;
      }
    }
    // Intact, the phrase matches the damaged document: no walk may pass it
    // over without reading the damaged word.
    auto intact = make_scorer(corpus, phrase_of(c.phrase), c.slop, false);
    ASSERT_NE(intact, nullptr);
    EXPECT_EQ(docs_of(run(*intact)), c.intact_matches) << c.name;
  }
}

// ---- The slop merge ----

// The merge's definition, computed pair by pair.
std::map<uint32_t, uint64_t> merge_oracle(const std::vector<uint32_t>& c, const std::vector<uint32_t>& s,
                                          const std::vector<uint32_t>& t, uint32_t slop) {
  std::map<uint32_t, uint64_t> out;
  auto put = [&](uint32_t p, uint64_t cost) {
    if (cost > slop) return;
    auto [it, fresh] = out.emplace(p, cost);
    if (!fresh) it->second = std::min(it->second, cost);
  };
  for (size_t i = 0; i < c.size(); ++i) {
    for (uint32_t tv : t) {
      const uint64_t cost = static_cast<uint64_t>(std::llabs(int64_t{c[i]} - int64_t{tv})) + s[i];
      put(c[i], cost);
      put(tv, cost);
    }
  }
  return out;
}

std::vector<uint32_t> sorted_unique(std::mt19937& rng, size_t n, uint32_t range) {
  std::set<uint32_t> values;
  while (values.size() < n) values.insert(static_cast<uint32_t>(rng() % range));
  return {values.begin(), values.end()};
}

// Short lists over a few positions (many shared positions, lists running
// out on either side) and long ones under wide slops, where one pass of the
// merge carries a least cost over many entries. The terms it keeps are
// those whose own cost is within the slop.
TEST(SlopMerge, AscendingWithoutRepeatsAndTheLeastSlop) {
  struct Shape {
    int rounds;
    uint32_t min_range, more_range, max_len, max_carried, max_slop;
  };
  std::mt19937 rng(3);
  SlopMerger merger;
  for (const Shape shape : {Shape{400, 5, 60, 12, 4, 8}, Shape{40, 50, 3000, 400, 60, 200}}) {
    for (int round = 0; round < shape.rounds; ++round) {
      const uint32_t range = shape.min_range + rng() % shape.more_range;
      auto c = sorted_unique(rng, rng() % std::min(range, shape.max_len), range);
      auto t = sorted_unique(rng, rng() % std::min(range, shape.max_len), range);
      std::vector<uint32_t> s;
      for (size_t i = 0; i < c.size(); ++i) s.push_back(rng() % shape.max_carried);
      const uint32_t slop = rng() % shape.max_slop;
      auto expected = merge_oracle(c, s, t, slop);
      auto positions = c;
      auto slops = s;
      merger.merge(positions, slops, t, slop);
      ASSERT_EQ(positions.size(), slops.size());
      ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end()));
      ASSERT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
      std::map<uint32_t, uint64_t> got;
      for (size_t i = 0; i < positions.size(); ++i) got[positions[i]] = slops[i];
      ASSERT_EQ(got, expected) << "round " << round;
      bool final_hit = false;
      std::vector<uint32_t> reachable;
      for (uint32_t tv : t) {
        bool reached = false;
        for (size_t i = 0; i < c.size(); ++i) {
          reached |= static_cast<uint64_t>(std::llabs(int64_t{c[i]} - int64_t{tv})) + s[i] <= slop;
        }
        if (reached) reachable.push_back(tv);
        final_hit |= reached;
      }
      std::vector<uint32_t> kept = t;
      kept.resize(intersect_positions(kept, positions));
      ASSERT_EQ(kept, reachable) << "round " << round;
      EXPECT_EQ(merger.any_final(c, s, t, slop), final_hit);
    }
  }
}

TEST(SlopMerge, LargeSlopsAreCarriedExactlyAndTheOutputStaysLinear) {
  std::vector<uint32_t> c, t;
  for (uint32_t p = 0; p < 2000; ++p) (p % 2 ? t : c).push_back(p * 3);
  std::vector<uint32_t> s(c.size(), 1'000'000);
  SlopMerger merger;
  auto positions = c;
  auto slops = s;
  merger.merge(positions, slops, t, 4'000'000'000u);
  EXPECT_EQ(positions.size(), c.size() + t.size());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(slops.front(), 1'000'003u);  // c[0] = 0, nearest t = 3
  // A carried cost just above the slop is dropped, one at the slop kept.
  std::vector<uint32_t> far_positions{0};
  std::vector<uint32_t> far_slops{300};
  std::vector<uint32_t> far_terms{10};
  merger.merge(far_positions, far_slops, far_terms, 310);
  EXPECT_EQ(far_slops, (std::vector<uint32_t>{310, 310}));
  EXPECT_FALSE(merger.any_final(far_positions, far_slops, std::vector<uint32_t>{20}, 319));
  EXPECT_TRUE(merger.any_final(far_positions, far_slops, std::vector<uint32_t>{20}, 320));
  // A missing slop entry counts as 0.
  std::vector<uint32_t> short_positions{10, 20};
  std::vector<uint32_t> short_slops{5};
  std::vector<uint32_t> terms{11, 21};
  merger.merge(short_positions, short_slops, terms, 2);
  EXPECT_EQ(short_positions, (std::vector<uint32_t>{20, 21}));
  EXPECT_EQ(short_slops, (std::vector<uint32_t>{1, 1}));
  // Empty sides give nothing.
  std::vector<uint32_t> none;
  merger.merge(short_positions, short_slops, none, 2);
  EXPECT_TRUE(short_positions.empty());
  EXPECT_TRUE(short_slops.empty());
}

TEST(SlopMerge, CountWithinSlopIsGreedy) {
  EXPECT_EQ(count_within_slop(std::vector<uint32_t>{5, 8}, std::vector<uint32_t>{6, 9}, 1), 2u);
  // An occurrence moves past t in the candidates too.
  EXPECT_EQ(count_within_slop(std::vector<uint32_t>{5, 6}, std::vector<uint32_t>{6, 7}, 1), 1u);
  EXPECT_EQ(count_within_slop(std::vector<uint32_t>{1, 2, 3}, std::vector<uint32_t>{2}, 1), 1u);
  EXPECT_EQ(count_within_slop(std::vector<uint32_t>{1}, std::vector<uint32_t>{5}, 3), 0u);
  EXPECT_TRUE(any_within_slop(std::vector<uint32_t>{1, 9}, std::vector<uint32_t>{5, 11}, 2));
  EXPECT_FALSE(any_within_slop(std::vector<uint32_t>{1, 9}, std::vector<uint32_t>{5, 12}, 2));
}

// The counting walk over folded candidates moves on past a pair that costs
// too much, so it may miss a later one within the slop.
TEST(SlopMerge, CountSlopMatchesWalksBothListsOnce) {
  struct Case {
    std::vector<uint32_t> positions, slops, terms;
    uint32_t slop;
    uint32_t matches;
  };
  const Case cases[] = {
      {{2}, {0}, {2, 3}, 1, 1},             // each candidate pairs once
      {{2, 3}, {}, {2, 3}, 1, 2},           // a missing slop counts as 0
      {{1, 5}, {0, 0}, {3}, 2, 1},          // each term too
      {{5}, {3}, {6}, 3, 0},                // the carried slop counts
      {{5}, {3}, {6}, 4, 1},
      {{6, 7}, {2, 0}, {6}, 1, 0},          // 7 against 6 is never tried
      {{10, 30}, {0, 0}, {12, 29}, 2, 2},
      {{}, {}, {1}, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_slop_matches(c.positions, c.slops, c.terms, c.slop), c.matches)
        << c.positions.size() << " candidates, slop " << c.slop;
  }
}

// The anchors kept are those with a shifted position within the reach.
TEST(SlopMerge, KeepAnchorsNearAPositionOfAnotherPlace) {
  constexpr uint32_t kTop = std::numeric_limits<uint32_t>::max();
  struct Case {
    std::vector<uint32_t> anchors, positions;
    uint32_t shift, reach;
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {{10, 20, 30}, {5, 19}, 2, 1, {20}},
      {{3, 5, 8}, {1, 6}, 2, 0, {3, 8}},         // an exact phrase: equal once shifted
      {{4, 6}, {5}, 0, 1, {4, 6}},               // one position near two anchors
      {{4, 6}, {}, 0, 9, {}},
      {{}, {1, 2}, 0, 9, {}},
      {{kTop - 1}, {kTop - 3}, 0, 2, {kTop - 1}},  // no sum wraps
      {{kTop - 1}, {kTop - 3}, 0, 1, {}},
      {{0, 1}, {kTop}, 0, kTop, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> anchors = c.anchors;
    anchors.resize(keep_anchors_near(anchors, c.positions, c.shift, c.reach));
    EXPECT_EQ(anchors, c.kept) << c.anchors.size() << " anchors, reach " << c.reach;
  }
}

// ---- Brute-force oracle over random corpora ----

// The most places that name one word at one offset. m of them take m
// distinct occurrences, whose shifted positions span at least m - 1, and
// no choice costs less than its span: below a slop of m - 1 the phrase
// matches no document.
size_t most_at_one_offset(const Phrase& phrase) {
  size_t most = 0;
  for (const auto& place : phrase) most = std::max<size_t>(most, std::count(phrase.begin(), phrase.end(), place));
  return most;
}

// Where the slop is below what the phrase's places need, the scorer stands
// on no document and never searched for distinct occurrences.
void expect_ruled_out_by_the_phrase(const PhraseScorer& scorer, const Phrase& phrase, uint32_t slop,
                                    const std::string& name) {
  if (uint64_t{slop} + 1 >= most_at_one_offset(phrase)) return;
  EXPECT_EQ(scorer.distinct_searches().searched, 0u) << name;
  EXPECT_EQ(scorer.size_hint(), 0u) << name;
}

// The oracle's answer (support/phrase_oracle.cpp states the rule) for one
// document, which depends on nothing else.
uint32_t oracle_count(const PositionCorpus& corpus, const Phrase& phrase, DocId doc, uint32_t slop) {
  return test_support::oracle_phrase_count(corpus.docs[doc], phrase, slop);
}

// What the scorer must find by the oracle: each matching document and its
// count (0 when not scoring).
std::map<DocId, uint32_t> oracle_matches(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop,
                                         bool scoring) {
  std::map<DocId, uint32_t> out;
  for (DocId d = 0; d < corpus.max_doc(); ++d) {
    const uint32_t count = oracle_count(corpus, phrase, d, slop);
    if (count > 0) out[d] = scoring ? count : 0;
  }
  return out;
}

PositionCorpus random_corpus(std::mt19937& rng, const std::vector<std::string>& vocabulary, size_t docs,
                             size_t max_len) {
  std::vector<std::vector<std::string>> out(docs);
  for (auto& doc : out) {
    const size_t len = rng() % (max_len + 1);
    for (size_t i = 0; i < len; ++i) doc.push_back(vocabulary[rng() % vocabulary.size()]);
  }
  return PositionCorpus(std::move(out));
}

// Random phrases over random corpora against the oracle: `rounds` corpora
// of `docs` documents of up to `max_len` words from `words`, each searched
// with `queries` phrases of `min_places` to `min_places + more_places - 1`
// places (words may repeat; offsets step by 1, now and then 0 or 2; or,
// when `cut`, the words of a stretch of a document, two neighbours
// swapped, at offsets stepping by 1), one in `again_at_offset_one_in` with
// one more place at the offset of another (naming the same word or any),
// and slops up to `max_slop`, scored and not.
struct RandomPhrases {
  std::vector<std::string> words;
  size_t docs, max_len;
  int queries;
  size_t min_places, more_places;
  uint32_t max_slop;
  int shared_offset_one_in;
  bool cut;
  uint64_t again_at_offset_one_in = 4;
};

void expect_random_phrases_match_the_oracle(std::mt19937& rng, uint64_t rounds, const RandomPhrases& shape) {
  for (uint64_t round = 0; round < rounds; ++round) {
    PositionCorpus corpus = random_corpus(rng, shape.words, shape.docs, shape.max_len);
    for (int q = 0; q < shape.queries; ++q) {
      const size_t n = shape.min_places + rng() % shape.more_places;
      Phrase phrase;
      uint64_t offset = 0;
      const auto* doc = shape.cut ? &corpus.docs[rng() % corpus.docs.size()] : nullptr;
      if (doc != nullptr && doc->size() >= n) {
        const size_t start = rng() % (doc->size() - n + 1);
        for (size_t i = 0; i < n; ++i) phrase.emplace_back(i, (*doc)[start + i]);
        const size_t swapped = rng() % (n - 1);
        std::swap(phrase[swapped].second, phrase[swapped + 1].second);
      }
      for (size_t i = phrase.size(); i < n; ++i) {
        phrase.emplace_back(offset, shape.words[rng() % shape.words.size()]);
        offset += rng() % shape.shared_offset_one_in == 0 ? 0 : 1 + (rng() % 4 == 0 ? 1 : 0);
      }
      add_place_at_an_offset(rng, phrase, shape.words, shape.again_at_offset_one_in);
      // A phrase that names a word twice at one offset is tried at slop 0
      // too, below which it could match.
      std::vector<uint32_t> slops = {static_cast<uint32_t>(rng() % (shape.max_slop + 1))};
      if (most_at_one_offset(phrase) > 1 && slops[0] != 0) slops.push_back(0);
      for (const uint32_t slop : slops) {
        for (bool scoring : {false, true}) {
          std::map<DocId, uint32_t> expected;
          for (DocId d = 0; d < corpus.max_doc(); ++d) {
            const uint32_t count = oracle_count(corpus, phrase, d, slop);
            if (phrase.size() == 2) {
              ASSERT_EQ(test_support::oracle_pair_within_slop(corpus.docs[d], phrase, slop), count > 0);
            }
            if (count > 0) expected[d] = scoring ? count : 0;
          }
          for (const PhraseWalk& walk : kEveryWalk) {
            auto scorer = make_scorer(corpus, phrase, slop, scoring, 0, true, walk);
            // A word no document holds: nothing to walk, and nothing matches.
            if (!scorer) {
              ASSERT_TRUE(expected.empty()) << places_text(phrase);
              continue;
            }
            const std::string name = "round " + std::to_string(round) + " query " + std::to_string(q) + ": " +
                                     places_text(phrase) + "~" + std::to_string(slop) + " walk " +
                                     std::to_string(static_cast<int>(walk.mode));
            ASSERT_EQ(run(*scorer), expected) << name;
            expect_ruled_out_by_the_phrase(*scorer, phrase, slop, name);
          }
        }
      }
    }
  }
}

// Random corpora (longer runs: SARNIX_PHRASE_SCORER_ROUNDS, see
// scripts/phrase_oracle_long.sh): words from five, two to four places
// with repeats, occasional gaps and shared offsets, slops 0 to 6; every
// walk of a document answers as the oracle.
TEST(PhraseScorer, MatchesTheOracleForTwoToFourTermsAndSlopsZeroToSix) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 11)));
  expect_random_phrases_match_the_oracle(rng, test_support::env_number("SARNIX_PHRASE_SCORER_ROUNDS", 12),
                                         RandomPhrases{{"a", "b", "c", "d", "e"}, 60, 14, 25, 2, 3, 6, 8, false});
}

// Longer phrases that name two or three words several times each, over
// documents dense in them and slops up to 12: the places of one word must
// take distinct occurrences while the others need not, which is where a
// choice that lets places share an occurrence costs less than any true one.
// Then phrases cut from long documents, where the fold leaves out most
// positions.
TEST(PhraseScorer, LongerPhrasesRepeatingWordsMatchTheOracle) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 13)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_SCORER_ROUNDS", 12);
  expect_random_phrases_match_the_oracle(rng, rounds, RandomPhrases{{"a", "b"}, 30, 11, 6, 5, 2, 12, 6, false});
  expect_random_phrases_match_the_oracle(rng, rounds, RandomPhrases{{"a", "b", "c"}, 30, 11, 6, 5, 2, 12, 6, false});
  std::vector<std::string> twenty;
  for (char c = 'a'; c < 'a' + 20; ++c) twenty.emplace_back(1, c);
  expect_random_phrases_match_the_oracle(rng, rounds, RandomPhrases{twenty, 4, 400, 6, 5, 3, 6, 6, true});
}

// A document's answer is the same beside any other documents: their
// frequencies decide which term drives the intersection, never the order in
// which positions are combined.
TEST(PhraseScorer, TheAnswerDependsOnTheDocumentAlone) {
  struct Case {
    std::string doc;
    std::string phrase;
    uint32_t slop;
    uint32_t count;
  };
  const Case cases[] = {
      {"alpha one beta two gamma", "alpha beta gamma", 2, 1},
      {"alpha one beta two gamma", "gamma beta alpha", 6, 1},
      {"alpha alpha beta beta", "alpha beta", 1, 1},
      {"beta beta alpha alpha", "alpha beta", 3, 2},
      {"alpha x beta gamma x alpha beta x gamma", "alpha beta gamma", 3, 2},
  };
  // Beside documents that make each word in turn the rarest.
  const std::vector<std::vector<std::string>> others = {
      {}, {"gamma beta", "beta"}, {"alpha", "alpha beta", "alpha"}, {"gamma", "gamma", "gamma alpha"}};
  for (const Case& c : cases) {
    for (const auto& beside : others) {
      std::vector<std::vector<std::string>> docs = {split(c.doc)};
      for (const auto& other : beside) docs.push_back(split(other));
      PositionCorpus corpus(docs);
      for (bool scoring : {false, true}) {
        auto counted = run(*make_scorer(corpus, phrase_of(c.phrase), c.slop, scoring));
        ASSERT_TRUE(counted.contains(0)) << c.phrase << " beside " << beside.size();
        EXPECT_EQ(counted[0], scoring ? c.count : 0) << c.phrase << " beside " << beside.size();
      }
      EXPECT_EQ(oracle_count(corpus, phrase_of(c.phrase), 0, c.slop), c.count) << c.phrase;
    }
  }
}

// ---- Long documents: reading only where a match can lie ----

// Every match and its count under one walk, and the scorer's searches.
struct Walked {
  std::map<DocId, uint32_t> counts;
  DistinctPlaces::Searches searches;
};
Walked walk_all(const PositionCorpus& corpus, const Phrase& phrase, uint32_t slop, bool scoring, PhraseWalk walk) {
  Walked out;
  auto scorer = make_scorer(corpus, phrase, slop, scoring, 0, true, walk);
  if (!scorer) return out;
  for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) out.counts[d] = scorer->phrase_count();
  EXPECT_FALSE(scorer->error().has_value());
  out.searches = scorer->distinct_searches();
  return out;
}

// Documents of up to 400 words from "a", "b" and "c", with a rare "r" in
// a few places or none, and phrases of two to seven places that name them
// again (offsets now and then shared or skipped), exact and under slops up
// to 12, now and then 60: reading each word's positions once and folding a
// piece at a time (pieces down to four times the slop wide), reading only
// the stretches around the rarest place, or the choice between them that a
// long document gets (every document taken for one here), finds the
// matches and counts that reading every position does, wherever no check
// of distinct occurrences spent its budget there: a check over fewer
// positions has the same budget and decides wherever that one does.
TEST(PhraseScorer, EveryWalkOfADocumentFindsTheSameMatchesAndCounts) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 71)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_WALK_ROUNDS", 30);
  const std::vector<std::string> words = {"a", "b", "c", "r"};
  constexpr uint64_t kCells = DistinctPlaces::kCellCeiling;
  const PhraseWalk walks[] = {{PhraseWalk::Mode::Whole, 1},
                              {PhraseWalk::Mode::Whole, 7},
                              {PhraseWalk::Mode::Stretches, 1},
                              {PhraseWalk::Mode::Stretches},
                              {PhraseWalk::Mode::Auto, 1, kCells, 0},
                              {PhraseWalk::Mode::Auto, 1 << 16, kCells, 0}};
  uint64_t compared = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> docs(10);
    for (auto& doc : docs) {
      doc.resize(20 + rng() % 380);
      for (auto& token : doc) token = words[rng() % 3];
      for (size_t r = rng() % 4; r > 0; --r) doc[rng() % doc.size()] = "r";
    }
    PositionCorpus corpus(docs);
    for (int q = 0; q < 12; ++q) {
      const size_t n = 2 + rng() % 6;
      Phrase phrase;
      uint64_t offset = 0;
      for (size_t i = 0; i < n; ++i) {
        phrase.emplace_back(offset, words[rng() % (rng() % 3 == 0 ? 4 : 3)]);
        offset += rng() % 8 == 0 ? rng() % 3 : 1;
      }
      const uint32_t slop = rng() % 4 == 0 ? 0 : rng() % 8 == 0 ? rng() % 61 : rng() % 13;
      for (bool scoring : {false, true}) {
        const Walked direct = walk_all(corpus, phrase, slop, scoring, PhraseWalk{PhraseWalk::Mode::Direct});
        for (const PhraseWalk& walk : walks) {
          const Walked got = walk_all(corpus, phrase, slop, scoring, walk);
          if (direct.searches.spent != 0) continue;
          ++compared;
          ASSERT_EQ(got.counts, direct.counts) << "round " << round << " query " << q << " slop " << slop
                                               << " mode " << static_cast<int>(walk.mode) << " piece "
                                               << walk.piece_width;
        }
      }
    }
  }
  EXPECT_GT(compared, rounds * 60);
}

// Long documents (8,500 to 10,000 words: "a" half of them, "b" and "c" a
// quarter each, a rare "r" a few times or not at all), so that the
// automatic walk reads them as long ones, in stretches around the rare
// places where that reads less, against the brute-force rule: phrases of
// two to four places (a rare word often among them, offsets stepping by
// 0, 1 or 2, now and then one more place at the offset of another), slops
// 0 to 3, now and then 6, under every walk and the automatic one as any
// document gets it. Rounds: SARNIX_PHRASE_LONG_ROUNDS (see
// scripts/phrase_oracle_long.sh).
TEST(PhraseScorer, LongDocumentsMatchTheOracle) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 61)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_LONG_ROUNDS", 2);
  const std::vector<std::string> words = {"a", "b", "c", "r"};
  std::vector<PhraseWalk> walks(std::begin(kEveryWalk), std::end(kEveryWalk));
  walks.push_back(PhraseWalk{PhraseWalk::Mode::Auto});
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> docs(3);
    for (auto& doc : docs) {
      doc.resize(8500 + rng() % 1501);
      for (auto& token : doc) token = rng() % 2 == 0 ? "a" : rng() % 2 == 0 ? "b" : "c";
      for (size_t r = rng() % 5; r > 0; --r) doc[rng() % doc.size()] = "r";
    }
    docs.push_back(split("a b c r"));
    const PositionCorpus corpus(docs);
    for (int q = 0; q < 8; ++q) {
      Phrase phrase;
      uint64_t offset = 0;
      for (size_t i = 0, n = 2 + rng() % 3; i < n; ++i) {
        phrase.emplace_back(offset, words[rng() % 3 == 0 ? 3 : rng() % 3]);
        offset += rng() % 4 == 0 ? 0 : 1 + (rng() % 4 == 0 ? 1 : 0);
      }
      add_place_at_an_offset(rng, phrase, words, 3);
      const uint32_t slop = rng() % 5 == 0 ? 6 : rng() % 4;
      for (bool scoring : {false, true}) {
        const std::map<DocId, uint32_t> expected = oracle_matches(corpus, phrase, slop, scoring);
        for (const PhraseWalk& walk : walks) {
          auto scorer = make_scorer(corpus, phrase, slop, scoring, 0, true, walk);
          ASSERT_NE(scorer, nullptr);
          ASSERT_EQ(run(*scorer), expected) << "round " << round << " query " << q << ": " << places_text(phrase)
                                            << "~" << slop << " walk " << static_cast<int>(walk.mode) << " long from "
                                            << walk.long_positions;
        }
      }
    }
  }
}

// The check of distinct occurrences over the positions where a match can
// lie (the stretches' or the fold's, as a walk reads them) decides wherever
// the check over every position decides, and as it does: its budget and
// its ceiling are counted over the whole document, whichever part a walk
// reads. Documents of 20 to 600 words ("a", "b", "c", "b" now and then
// rare, a rare "r"), each alone, and phrases of three to six places that
// name a word again (offsets now and then shared: one word twice at one
// offset too), slops up to 12, under the usual budget and under one step
// per place and position of the document with no floor, which many
// searches spend. Every walk, scored and not, answers each document as the
// walk over every position does where that walk's search did not spend
// its budget; at slop 0, a phrase that names one word twice at one offset
// matches in no walk, without a search. Rounds and seed:
// SARNIX_PHRASE_CHECK_ROUNDS, SARNIX_PHRASE_SEED (see
// scripts/phrase_oracle_long.sh).
TEST(PhraseScorer, TheCheckOverFewerPositionsDecidesWhereverTheCheckOverEveryPositionDoes) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 83)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_CHECK_ROUNDS", 40);
  const std::vector<std::string> words = {"a", "b", "c", "r"};
  constexpr uint64_t kCells = DistinctPlaces::kCellCeiling;
  const DistinctPlaces::SearchBudget budgets[] = {DistinctPlaces::kSearchBudget, {1, 0}};
  uint64_t decided = 0, spent = 0, ruled_out = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::string> doc(20 + rng() % 581);
    const bool rare_b = rng() % 2 == 0;
    for (auto& token : doc) token = rare_b && rng() % 6 != 0 ? (rng() % 2 == 0 ? "a" : "c") : words[rng() % 3];
    for (size_t r = rng() % 5; r > 0; --r) doc[rng() % doc.size()] = "r";
    const PositionCorpus corpus({doc});
    for (int q = 0; q < 6; ++q) {
      Phrase phrase;
      uint64_t offset = 0;
      for (size_t i = 0, n = 3 + rng() % 4; i < n; ++i) {
        phrase.emplace_back(offset, words[rng() % 6 == 0 ? 3 : rng() % 3]);
        offset += rng() % 4 == 0 ? 0 : 1;
      }
      add_place_at_an_offset(rng, phrase, words, 2);
      const uint32_t slop = 1 + rng() % 12;
      for (const DistinctPlaces::SearchBudget& budget : budgets) {
        // At slop 0 one word twice at one offset matches nothing in any
        // walk, decided from the phrase: no search, under either budget.
        if (most_at_one_offset(phrase) > 1) {
          ++ruled_out;
          for (const PhraseWalk::Mode mode : {PhraseWalk::Mode::Direct, PhraseWalk::Mode::Whole,
                                              PhraseWalk::Mode::Stretches, PhraseWalk::Mode::Auto}) {
            for (bool scoring : {false, true}) {
              const Walked got = walk_all(corpus, phrase, 0, scoring, {mode, 1, kCells, 0, budget});
              EXPECT_TRUE(got.counts.empty()) << places_text(phrase) << ", mode " << static_cast<int>(mode);
              EXPECT_EQ(got.searches.searched, 0u) << places_text(phrase) << ", mode " << static_cast<int>(mode);
            }
          }
        }
        const std::vector<PhraseWalk> walks = {{PhraseWalk::Mode::Whole, 7, kCells, 1 << 12, budget},
                                               {PhraseWalk::Mode::Stretches, 1, kCells, 1 << 12, budget},
                                               {PhraseWalk::Mode::Stretches, 1 << 16, kCells, 1 << 12, budget},
                                               {PhraseWalk::Mode::Auto, 1 << 16, kCells, 0, budget}};
        for (bool scoring : {false, true}) {
          const Walked direct = walk_all(corpus, phrase, slop, scoring, {PhraseWalk::Mode::Direct, 1 << 16, kCells,
                                                                         1 << 12, budget});
          if (direct.searches.spent != 0) {
            ++spent;
            continue;
          }
          if (direct.searches.searched != 0) ++decided;
          for (const PhraseWalk& walk : walks) {
            const Walked got = walk_all(corpus, phrase, slop, scoring, walk);
            ASSERT_EQ(got.counts, direct.counts)
                << "round " << round << " query " << q << ": " << places_text(phrase) << "~" << slop << " budget "
                << budget.per_cell << "/" << budget.floor << ", mode " << static_cast<int>(walk.mode) << " piece "
                << walk.piece_width << (scoring ? ", scored" : "") << "; spent " << got.searches.spent;
          }
        }
      }
    }
  }
  // Both kinds of search came up: decided by the walk over every position,
  // and spent there (the others then answer as they may); and phrases that
  // slop 0 rules out.
  EXPECT_GT(decided, 0u);
  EXPECT_GT(spent, 0u);
  EXPECT_GT(ruled_out, 0u);
}

// Documents of 100,001 words and more ("a b" repeated, with "walrus"
// first, in the middle and last, or nowhere; and "a b" then "a c"): long
// enough that a phrase naming the rare word reads only around it, one
// whose words meet only at the middle reads little more, and one that
// does neither folds a piece at a time. Each phrase answers as reading
// every position does, with the counts a person can check.
TEST(PhraseScorer, ALongDocumentIsReadWhereAMatchCanLie) {
  auto pairs = [](size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      out.push_back("a");
      out.push_back("b");
    }
    return out;
  };
  std::vector<std::string> first = {"walrus"}, middle = pairs(25'000), none = pairs(50'000);
  const auto rest = pairs(50'000);
  first.insert(first.end(), rest.begin(), rest.end());
  middle.push_back("walrus");
  const auto half = pairs(25'000);
  middle.insert(middle.end(), half.begin(), half.end());
  middle.push_back("walrus");
  // "a b" repeated, then "a c": words that never meet but at the middle.
  std::vector<std::string> halves = pairs(25'000);
  for (size_t i = 0; i < 25'000; ++i) {
    halves.push_back("a");
    halves.push_back("c");
  }
  PositionCorpus corpus({first, middle, none, halves});
  auto b_then = [](size_t n, std::vector<std::string> before, const std::vector<std::string>& after) {
    before.insert(before.end(), n, "b");
    before.insert(before.end(), after.begin(), after.end());
    Phrase out;
    for (const auto& word : before) out.emplace_back(out.size(), word);
    return out;
  };
  struct Case {
    Phrase phrase;
    uint32_t slop;
    std::map<DocId, uint32_t> counts;  // scored
  };
  const Case cases[] = {
      {b_then(6, {}, {"walrus"}), 10, {}},
      {b_then(6, {"walrus"}, {}), 10, {}},
      {b_then(3, {"walrus"}, {}), 10, {}},
      {b_then(3, {}, {"walrus"}), 12, {}},
      {phrase_of("a b walrus"), 10, {}},
      {phrase_of("walrus a b"), 10, {}},
      {phrase_of("a b walrus"), 0, {{1, 2}}},
      {phrase_of("walrus a b"), 0, {{0, 1}, {1, 1}}},
      {phrase_of("b a b a b walrus"), 0, {{1, 2}}},
      {phrase_of("a b a b"), 0, {{0, 49'999}, {1, 49'998}, {2, 49'999}, {3, 24'999}}},
      {phrase_of("b b b"), 4, {}},
      {phrase_of("b c"), 0, {}},
      {phrase_of("a b a c"), 0, {{3, 1}}},
      {phrase_of("a b a c"), 100, {}},
      {phrase_of("a c c c"), 30, {}},
      {phrase_of("c b"), 40, {}},
  };
  for (const Case& c : cases) {
    for (bool scoring : {false, true}) {
      const Walked direct = walk_all(corpus, c.phrase, c.slop, scoring, PhraseWalk{PhraseWalk::Mode::Direct});
      const Walked automatic = walk_all(corpus, c.phrase, c.slop, scoring, PhraseWalk{});
      EXPECT_EQ(automatic.counts, direct.counts) << c.phrase.size() << " places, slop " << c.slop;
      EXPECT_EQ(automatic.searches.spent, 0u);
      if (scoring && !c.counts.empty()) {
        EXPECT_EQ(automatic.counts, c.counts) << c.phrase.size() << " places";
      }
    }
  }
}

// Places that name one word take one occurrence each.
TEST(PhraseScorer, APhraseNamingAWordTwiceNeedsTwoOccurrences) {
  struct Case {
    std::string doc;
    Phrase phrase;
    uint32_t slop;
    uint32_t count;  // 0: no match
  };
  const Case cases[] = {
      {"the lazy the dog", phrase_of("the the"), 1, 1},
      {"the lazy dog", phrase_of("the the"), 1, 0},
      {"the the", phrase_of("the the"), 0, 1},
      {"the", phrase_of("the the"), 5, 0},
      {"the x x x x x the", phrase_of("the the"), 5, 1},
      {"the x x x x x the", phrase_of("the the"), 4, 0},
      // The shared occurrence would be three places apart in the phrase
      // and nowhere else: one "the" cannot stand in both.
      {"cat the", phrase_of("the cat the"), 2, 0},
      {"the cat the", phrase_of("the cat the"), 0, 1},
      {"cat the the", phrase_of("the cat the"), 4, 2},
      {"cat the the", phrase_of("the cat the"), 2, 0},
      {"a b a b a", phrase_of("a b a"), 0, 2},
      {"a b a", phrase_of("a b a b"), 6, 0},
      {"a b a b", phrase_of("b a b a"), 3, 0},
      {"a b a b", phrase_of("b a b a"), 4, 2},
      // Two places at one offset: two occurrences, never one.
      {"a", {{0, "a"}, {0, "a"}}, 0, 0},
      {"a", {{0, "a"}, {0, "a"}}, 3, 0},
      {"a a", {{0, "a"}, {0, "a"}}, 1, 1},
      {"a x a b", {{0, "a"}, {0, "a"}, {1, "b"}}, 1, 0},
      {"a x a b", {{0, "a"}, {0, "a"}, {1, "b"}}, 2, 1},
  };
  for (const Case& c : cases) {
    PositionCorpus corpus({split(c.doc), split("x")});
    const std::string name = c.doc + " / " + std::to_string(c.phrase.size()) + " places ~" + std::to_string(c.slop);
    EXPECT_EQ(oracle_count(corpus, c.phrase, 0, c.slop), c.count) << name;
    for (bool scoring : {false, true}) {
      auto counted = run(*make_scorer(corpus, c.phrase, c.slop, scoring));
      const std::map<DocId, uint32_t> expected =
          c.count == 0 ? std::map<DocId, uint32_t>{} : std::map<DocId, uint32_t>{{0, scoring ? c.count : 0}};
      EXPECT_EQ(counted, expected) << name;
    }
  }
}

std::vector<std::string> times(size_t n, const std::string& word) { return std::vector<std::string>(n, word); }

// A phrase that names one word n times needs n occurrences within the
// slop, decided without a search whatever the slop; and every phrase of
// three places or more counts as the walk over its folded candidates does.
TEST(PhraseScorer, LongPhrasesOfOneWordAndTheCountOfThreePlacesOrMore) {
  struct Case {
    std::vector<std::string> doc;
    Phrase phrase;
    uint32_t slop;
    uint32_t count;  // 0: no match
  };
  auto with = [](std::vector<std::string> words, const std::string& before, const std::string& after) {
    if (!before.empty()) words.insert(words.begin(), before);
    if (!after.empty()) words.push_back(after);
    return words;
  };
  auto words_phrase = [](const std::vector<std::string>& words) {
    Phrase out;
    for (const auto& word : words) out.emplace_back(out.size(), word);
    return out;
  };
  auto one_word = [&](size_t n, const std::string& word) { return words_phrase(times(n, word)); };
  std::vector<std::string> spread = split("x b");
  spread.insert(spread.end(), 6, "f");
  spread.push_back("a");
  spread.push_back("x");
  const Case cases[] = {
      {times(13, "x"), one_word(14, "x"), 1000, 0},
      {times(15, "x"), one_word(16, "x"), 1000, 0},
      {times(15, "x"), one_word(15, "x"), 0, 1},
      {times(15, "x"), one_word(15, "x"), 1000, 15},
      {times(15, "x"), one_word(14, "x"), 1000, 15},
      // Three occurrences span 4 positions, 2 more than an exact phrase; the
      // fold, which lets places share one, counts more than they make.
      {split("x y x y x"), one_word(3, "x"), 2, 3},
      {split("x y x y x"), one_word(3, "x"), 1, 0},
      {split("x y x x y x"), one_word(3, "x"), 1, 3},
      {split("x y x x y x"), one_word(3, "x"), 0, 0},
      {split("the cat the the dog the"), one_word(3, "the"), 2, 4},
      // Beside another word, a word named more often than the document
      // holds it near enough needs no search either.
      {with(times(13, "x"), "", "y"), words_phrase(with(times(14, "x"), "", "y")), 1000, 0},
      {with(times(13, "x"), "", "y"), words_phrase(with(times(13, "x"), "", "y")), 1000, 1},
      {with(times(13, "x"), "", "y"), words_phrase(with(times(13, "x"), "y", "")), 1000, 13},
      {with(times(13, "x"), "", "y"), words_phrase(with(times(13, "x"), "y", "")), 12, 0},
      // Two and three places count alike.
      {split("a b c c"), phrase_of("a b c"), 1, 1},
      {split("a b c c"), phrase_of("b c"), 1, 1},
      // The second x of the phrase stands beside b and the first beside a,
      // so they take the word's occurrences against the document's order.
      {spread, phrase_of("a x x b"), 10, 1},
      {spread, phrase_of("a x x b"), 9, 0},
  };
  for (const Case& c : cases) {
    PositionCorpus corpus({c.doc, split("x y")});
    const std::string name = std::to_string(c.doc.size()) + " tokens, " + std::to_string(c.phrase.size()) +
                             " places ~" + std::to_string(c.slop);
    if (c.phrase.size() <= 5) {
      EXPECT_EQ(oracle_count(corpus, c.phrase, 0, c.slop), c.count) << name;
    }
    for (bool scoring : {false, true}) {
      auto scorer = make_scorer(corpus, c.phrase, c.slop, scoring);
      const std::map<DocId, uint32_t> expected =
          c.count == 0 ? std::map<DocId, uint32_t>{} : std::map<DocId, uint32_t>{{0, scoring ? c.count : 0}};
      EXPECT_EQ(run(*scorer), expected) << name;
    }
  }
}

// The decision for phrases of one word against the search over sets of
// occurrences, on many small lists of positions: n places, each offset
// the one before or the next.
TEST(PhraseScorer, OneWordDecisionAgreesWithTheSearch) {
  std::mt19937 rng(41);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = 3 + rng() % 5;
    const uint32_t slop = rng() % 12;
    std::vector<PhrasePlace> places(n);
    std::vector<uint32_t> offsets(n, 0);
    for (size_t k = 1; k < n; ++k) offsets[k] = offsets[k - 1] + (rng() % 4 == 0 ? 0 : 1);
    for (size_t k = 0; k < n; ++k) places[k] = PhrasePlace{offsets[n - 1] - offsets[k], 0};
    const auto positions = sorted_unique(rng, rng() % 12, 30);
    std::vector<std::vector<uint32_t>> lists(n);
    std::vector<std::span<const uint32_t>> spans(n);
    for (size_t k = 0; k < n; ++k) {
      for (uint32_t p : positions) lists[k].push_back(p + places[k].shift);
      spans[k] = lists[k];
    }
    ASSERT_TRUE(places_name_one_word_in_steps(places));
    DistinctPlaces search(places, slop);
    ASSERT_EQ(one_word_within_slop(positions, n, offsets[n - 1], slop), search.matches(spans))
        << "round " << round << ": " << positions.size() << " positions, " << n << " places ~" << slop;
  }
}

// The lists of `tokens` for `phrase` (offsets 0, 1, ...), each place's
// positions shifted, and its places.
struct PlaceLists {
  std::vector<PhrasePlace> places;
  std::vector<std::vector<uint32_t>> lists;
  std::vector<std::span<const uint32_t>> spans;
};
PlaceLists place_lists(const std::vector<std::string>& tokens, const std::vector<std::string>& phrase) {
  PlaceLists out;
  const size_t n = phrase.size();
  out.lists.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t word = static_cast<uint32_t>(std::find(phrase.begin(), phrase.end(), phrase[k]) - phrase.begin());
    out.places.push_back(PhrasePlace{static_cast<uint32_t>(n - 1 - k), word});
    for (size_t p = 0; p < tokens.size(); ++p) {
      if (tokens[p] == phrase[k]) out.lists[k].push_back(static_cast<uint32_t>(p) + out.places[k].shift);
    }
  }
  for (const auto& list : out.lists) out.spans.emplace_back(list);
  return out;
}

// A document of up to `max_len` words and a phrase of five or six, both
// drawn from "a", "b" and "c", and a slop of 1 to 12.
struct RepeatCase {
  std::vector<std::string> doc, words;
  Phrase phrase;
  uint32_t slop;
};
RepeatCase draw_repeat_case(std::mt19937& rng, size_t max_len) {
  const std::vector<std::string> vocabulary = {"a", "b", "c"};
  RepeatCase out;
  out.doc.resize(rng() % (max_len + 1));
  out.words.resize(5 + rng() % 2);
  for (auto& token : out.doc) token = vocabulary[rng() % vocabulary.size()];
  for (auto& word : out.words) word = vocabulary[rng() % vocabulary.size()];
  out.slop = 1 + rng() % 12;
  for (const auto& word : out.words) out.phrase.emplace_back(out.phrase.size(), word);
  return out;
}

// "b a b a a"~3 over "a a b b b a": letting places share an occurrence
// it matches, with distinct occurrences it does not, and only the search
// tells. Below its budget the search answers so; a search that spends its
// budget (here: none at all) undecided answers as the fold does.
TEST(PhraseScorer, ASearchThatSpendsItsBudgetAnswersAsTheFold) {
  const std::vector<std::string> doc = split("a a b b b a");
  const std::vector<std::string> phrase = split("b a b a a");
  const uint32_t slop = 3;
  PositionCorpus corpus({doc, split("x")});
  ASSERT_EQ(oracle_count(corpus, phrase_of("b a b a a"), 0, slop), 0u);
  EXPECT_EQ(make_scorer(corpus, phrase_of("b a b a a"), slop, false, 0, false)->doc(), 0u);
  const PlaceLists lists = place_lists(doc, phrase);
  DistinctPlaces exact(lists.places, slop);
  EXPECT_FALSE(exact.matches(lists.spans));
  EXPECT_EQ(exact.searches().searched, 1u);
  EXPECT_EQ(exact.searches().spent, 0u);
  DistinctPlaces spent(lists.places, slop, DistinctPlaces::SearchBudget{0, 0});
  EXPECT_TRUE(spent.matches(lists.spans));
  EXPECT_EQ(spent.searches().searched, 1u);
  EXPECT_EQ(spent.searches().spent, 1u);
  // A check whose table would pass the ceiling is left to the fold too,
  // however the document is read: it matches, and counts as the fold.
  for (const PhraseWalk::Mode mode : {PhraseWalk::Mode::Auto, PhraseWalk::Mode::Whole, PhraseWalk::Mode::Stretches}) {
    const PhraseWalk capped{mode, 1 << 16, 0};
    auto scorer = make_scorer(corpus, phrase_of("b a b a a"), slop, true, 0, true, capped);
    ASSERT_EQ(scorer->doc(), 0u);
    EXPECT_EQ(scorer->distinct_searches().spent, 1u);
    auto fold = make_scorer(corpus, phrase_of("b a b a a"), slop, true, 0, false);
    EXPECT_EQ(scorer->phrase_count(), fold->phrase_count());
    auto exact = make_scorer(corpus, phrase_of("b a b a a"), slop, true, 0, true, PhraseWalk{mode});
    EXPECT_EQ(exact->doc(), TERMINATED_DOC) << "below the ceiling the check rules the document out";
  }
}

// A document of 200 words drawn from ten and a phrase of 30 drawn alike,
// within a slop of 100: the places that name a word again could take
// distinct occurrences in more ways than the search may try, and it
// spends its budget. The scorer then answers as the fold that lets places
// share an occurrence: the document matches, and counts as that fold does.
// Given ten thousand times the budget per cell, the search finds that no
// choice of distinct occurrences is within the slop.
TEST(PhraseScorer, APhraseWhoseSearchSpendsItsBudgetMatchesAndCountsAsTheFold) {
  std::mt19937 rng(1);
  auto drawn = [&](size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(std::string(1, static_cast<char>('a' + rng() % 10)));
    return out;
  };
  const std::vector<std::string> doc = drawn(200);
  const std::vector<std::string> words = drawn(30);
  Phrase phrase;
  for (const auto& word : words) phrase.emplace_back(phrase.size(), word);
  PositionCorpus corpus({doc});
  auto distinct = make_scorer(corpus, phrase, 100, true);
  ASSERT_NE(distinct, nullptr);
  ASSERT_EQ(distinct->doc(), 0u);
  EXPECT_EQ(distinct->distinct_searches().searched, 1u);
  ASSERT_EQ(distinct->distinct_searches().spent, 1u) << "the search settles: the fixture needs more choices";
  auto fold = make_scorer(corpus, phrase, 100, true, 0, false);
  ASSERT_EQ(fold->doc(), 0u);
  EXPECT_EQ(distinct->phrase_count(), fold->phrase_count());
  EXPECT_EQ(distinct->score(), fold->score());
  EXPECT_EQ(distinct->advance(), TERMINATED_DOC);
  const PlaceLists lists = place_lists(doc, words);
  DistinctPlaces patient(lists.places, 100, DistinctPlaces::SearchBudget{10'000, 1 << 16});
  EXPECT_FALSE(patient.matches(lists.spans));
  EXPECT_EQ(patient.searches().spent, 0u);
}

// The table and the search over only the positions the fold reaches within
// the slop answer as over every position, and as the brute force: phrases
// of five or six places naming two or three words again over documents of
// up to 30 words, under slops of up to 12 that leave many positions out.
TEST(PhraseScorer, ThePositionsTheFoldReachesDecideAsEveryPosition) {
  std::mt19937 rng(53);
  uint64_t narrowed = 0;
  SlopMerger merger;
  for (int round = 0; round < 3000; ++round) {
    const auto [doc, phrase, places, slop] = draw_repeat_case(rng, 30);
    const PlaceLists lists = place_lists(doc, phrase);
    const size_t n = phrase.size();
    if (std::any_of(lists.lists.begin(), lists.lists.end(), [](const auto& list) { return list.empty(); })) continue;
    std::vector<uint32_t> candidates = lists.lists[0], slops;
    std::vector<std::vector<uint32_t>> reached(n);
    for (size_t k = 1; k + 1 < n; ++k) {
      merger.merge(candidates, slops, lists.spans[k], slop);
      reached[k] = lists.lists[k];
      reached[k].resize(intersect_positions(reached[k], candidates));
    }
    if (!merger.any_final(candidates, slops, lists.spans[n - 1], slop)) continue;
    std::vector<std::span<const uint32_t>> reached_spans = lists.spans;
    size_t left_out = 0;
    for (size_t k = 1; k + 1 < n; ++k) {
      reached_spans[k] = reached[k];
      left_out += lists.lists[k].size() - reached[k].size();
    }
    const bool expected = test_support::oracle_phrase_count(doc, places, slop) > 0;
    DistinctPlaces every(lists.places, slop);
    ASSERT_EQ(every.matches(lists.spans), expected) << "round " << round;
    DistinctPlaces some(lists.places, slop);
    const std::optional<bool> settled = some.settles_early(lists.spans);
    const DistinctPlaces::Document document = some.document([&](uint32_t k) { return lists.lists[k].size(); });
    ASSERT_EQ(settled ? *settled : some.matches_reached(lists.spans, reached_spans, document), expected)
        << "round " << round;
    EXPECT_EQ(some.searches().spent, 0u);
    if (!settled && left_out > 0) ++narrowed;
  }
  EXPECT_GT(narrowed, 0u);
}

// Costs grow with distances: every position, shift and slop times 65,537
// answers as before, though no cost then fits the 16 bits the table holds
// under narrower slops. Phrases of five or six places naming two or three
// words again over short documents dense in them, against the brute force.
TEST(PhraseScorer, WideSlopsDecideAsTheirNarrowScale) {
  constexpr uint32_t kScale = 65537;
  std::mt19937 rng(47);
  uint64_t searched = 0;
  for (int round = 0; round < 400; ++round) {
    const auto [doc, phrase, places, slop] = draw_repeat_case(rng, 11);
    PlaceLists lists = place_lists(doc, phrase);
    for (auto& place : lists.places) place.shift *= kScale;
    for (auto& list : lists.lists) {
      for (auto& position : list) position *= kScale;
    }
    DistinctPlaces wide(lists.places, slop * kScale);
    ASSERT_EQ(wide.matches(lists.spans), test_support::oracle_phrase_count(doc, places, slop) > 0)
        << "round " << round << ", slop " << slop;
    EXPECT_EQ(wide.searches().spent, 0u);
    searched += wide.searches().searched;
  }
  EXPECT_GT(searched, 0u);
}

// Through the scorer: phrases of one word (steps of 0 or 1 between
// offsets) over small documents dense in it, against the brute force
// (longer runs: SARNIX_PHRASE_ONE_WORD_ROUNDS, see
// scripts/phrase_oracle_long.sh).
TEST(PhraseScorer, OneWordPhrasesMatchTheOracle) {
  std::mt19937 rng(static_cast<uint32_t>(test_support::env_number("SARNIX_PHRASE_SEED", 43)));
  const uint64_t rounds = test_support::env_number("SARNIX_PHRASE_ONE_WORD_ROUNDS", 6);
  for (uint64_t round = 0; round < rounds; ++round) {
    std::vector<std::vector<std::string>> docs(40);
    for (auto& doc : docs) {
      for (size_t i = 0, len = rng() % 11; i < len; ++i) doc.push_back(rng() % 4 == 0 ? "b" : "a");
    }
    PositionCorpus corpus(std::move(docs));
    for (int q = 0; q < 8; ++q) {
      Phrase phrase;
      uint64_t offset = 0;
      for (size_t k = 0, n = 3 + rng() % 3; k < n; ++k) {
        phrase.emplace_back(offset, "a");
        offset += rng() % 5 == 0 ? 0 : 1;
      }
      const uint32_t slop = rng() % 7;
      for (bool scoring : {false, true}) {
        const std::map<DocId, uint32_t> expected = oracle_matches(corpus, phrase, slop, scoring);
        for (const PhraseWalk& walk : kEveryWalk) {
          ASSERT_EQ(run(*make_scorer(corpus, phrase, slop, scoring, 0, true, walk)), expected)
              << "round " << round << " query " << q << " places " << phrase.size() << " slop " << slop << " walk "
              << static_cast<int>(walk.mode);
        }
      }
    }
  }
}

TEST(PhraseScorer, SeekLandsOnTheFirstMatchAtOrAfterTheTarget) {
  std::mt19937 rng(5);
  PositionCorpus corpus = random_corpus(rng, {"a", "b", "c"}, 300, 10);
  for (uint32_t slop : {0u, 2u}) {
    auto all = run(*make_scorer(corpus, phrase_of("a b c"), slop, false));
    auto scorer = make_scorer(corpus, phrase_of("a b c"), slop, false);
    DocId target = 0;
    while (scorer->doc() != TERMINATED_DOC) {
      target += 1 + rng() % 20;
      const DocId landed = scorer->seek(target);
      auto expected = all.lower_bound(std::max(target, 0u));
      // A seek below the current document stays.
      if (expected == all.end()) {
        EXPECT_EQ(landed, TERMINATED_DOC);
      } else {
        EXPECT_EQ(landed, std::max(expected->first, landed));
        EXPECT_TRUE(all.contains(landed));
      }
      if (landed != TERMINATED_DOC) target = landed;
    }
  }
}

// ---- Intersection windows and skipped positions ----

// The scorer's documents and counts against the oracle, for every phrase.
void expect_oracle(const PositionCorpus& corpus, const std::vector<Phrase>& phrases, const std::string& name) {
  for (const Phrase& phrase : phrases) {
    for (uint32_t slop : {0u, 1u, 2u}) {
      for (bool scoring : {false, true}) {
        auto scorer = make_scorer(corpus, phrase, slop, scoring);
        ASSERT_NE(scorer, nullptr) << name;
        std::map<DocId, uint32_t> expected;
        for (DocId d = 0; d < corpus.max_doc(); ++d) {
          const auto& tokens = corpus.docs[d];
          const bool all_terms = std::all_of(phrase.begin(), phrase.end(), [&](const auto& entry) {
            return std::find(tokens.begin(), tokens.end(), entry.second) != tokens.end();
          });
          if (!all_terms) continue;
          const uint32_t count = oracle_count(corpus, phrase, d, slop);
          if (count > 0) expected[d] = scoring ? count : 0;
        }
        ASSERT_EQ(run(*scorer), expected) << name << " phrase of " << phrase.size() << " slop " << slop;
      }
    }
  }
}

// Documents are intersected a window of blocks at a time (a table of the
// window's documents when it is narrow, a merge when it is wide, a search
// when one term is much denser); positions are read only for shared
// documents, those of the others stepped over. Each corpus puts the terms
// across several blocks of 128 documents and a tail.
TEST(PhraseScorer, EveryWindowShapeMatchesTheOracle) {
  struct Shape {
    std::string name;
    size_t docs;
    std::function<std::vector<std::string>(size_t, std::mt19937&)> doc;
  };
  auto mix = [](std::mt19937& rng, size_t len) {
    std::vector<std::string> out;
    for (size_t i = 0; i < len; ++i) out.push_back(std::string(1, static_cast<char>('a' + rng() % 3)));
    return out;
  };
  const std::vector<Shape> shapes = {
      // Nearly every document holds every term: narrow windows.
      {"dense", 700, [&](size_t, std::mt19937& rng) { return mix(rng, 3 + rng() % 6); }},
      // Terms every 37th or 41st document of many: windows wider than the table.
      {"wide",
       40000,
       [&](size_t d, std::mt19937& rng) {
         std::vector<std::string> out;
         if (d % 45 == 0) out = mix(rng, 2 + rng() % 5);
         return out;
       }},
      // "a" everywhere, "b" and "c" rare: candidates are searched for.
      {"skewed",
       3000,
       [&](size_t d, std::mt19937& rng) {
         std::vector<std::string> out = {"a", "x"};
         if (d % 97 == 0) out = {"a", "b", "c", "a", "c", "b"};
         if (rng() % 2) std::swap(out[0], out[1]);
         return out;
       }},
      // Long documents between short ones: a document's positions span
      // several position blocks, and skipping one steps over whole blocks.
      {"long",
       400,
       [&](size_t d, std::mt19937& rng) { return d % 9 == 4 ? mix(rng, 300 + rng() % 200) : mix(rng, 4); }},
  };
  const std::vector<Phrase> phrases = {phrase_of("a b"), phrase_of("b a"), phrase_of("a b c"), phrase_of("c a b"),
                                       phrase_of("a a"), phrase_of("b c a b")};
  std::mt19937 rng(23);
  for (const Shape& shape : shapes) {
    std::vector<std::vector<std::string>> docs(shape.docs);
    for (size_t d = 0; d < shape.docs; ++d) docs[d] = shape.doc(d, rng);
    PositionCorpus corpus(std::move(docs));
    expect_oracle(corpus, phrases, shape.name);
  }
}

// Hundreds of narrow windows: the table of a window's documents is reused,
// told apart by generation, and cleared when the generation wraps.
TEST(PhraseScorer, ManyWindowsOverTheTable) {
  std::mt19937 rng(31);
  std::vector<std::vector<std::string>> docs(40000);
  for (auto& doc : docs) {
    for (size_t i = 0, len = 2 + rng() % 2; i < len; ++i) doc.push_back(rng() % 3 == 0 ? "c" : rng() % 2 ? "a" : "b");
  }
  PositionCorpus corpus(docs);
  for (const Phrase& phrase : {phrase_of("a b"), phrase_of("b a")}) {
    std::set<DocId> expected;
    for (DocId d = 0; d < corpus.max_doc(); ++d) {
      for (size_t p = 0; p + 1 < docs[d].size(); ++p) {
        if (docs[d][p] == phrase[0].second && docs[d][p + 1] == phrase[1].second) expected.insert(d);
      }
    }
    EXPECT_EQ(docs_of(run(*make_scorer(corpus, phrase, 0, false))), expected);
  }
}

TEST(PhraseScorer, SeeksAcrossWindowsAndCountsOnlyLiveDocuments) {
  std::mt19937 rng(8);
  std::vector<std::vector<std::string>> docs(1500);
  for (auto& doc : docs) {
    for (size_t i = 0, len = 2 + rng() % 8; i < len; ++i) doc.push_back(std::string(1, static_cast<char>('a' + rng() % 3)));
  }
  PositionCorpus corpus(std::move(docs));
  for (const Phrase& phrase : {phrase_of("a b"), phrase_of("a b c")}) {
    const auto all = run(*make_scorer(corpus, phrase, 0, false));
    // Seeks of every length: within the window, to its end, over many blocks.
    for (uint32_t stride : {1u, 5u, 127u, 128u, 300u}) {
      auto scorer = make_scorer(corpus, phrase, 0, false);
      for (DocId target = 0;; target += stride) {
        auto expected = all.lower_bound(target);
        const DocId landed = scorer->seek(target);
        if (expected == all.end()) {
          ASSERT_EQ(landed, TERMINATED_DOC) << stride;
          break;
        }
        ASSERT_EQ(landed, expected->first) << "stride " << stride << " target " << target;
        target = landed;  // a seek below the current document stays on it
        if (stride == 5) {
          // Seeks and advances mixed.
          const auto next = std::next(expected);
          ASSERT_EQ(scorer->advance(), next == all.end() ? TERMINATED_DOC : next->first);
          if (next == all.end()) break;
          target = next->first;
        }
      }
    }
    // Deleted documents: every third one, and all of a block.
    common::BitSet alive = common::BitSet::new_full(corpus.max_doc());
    for (DocId d = 0; d < corpus.max_doc(); ++d) {
      if (d % 3 == 0 || (d >= 256 && d < 384)) alive.remove(d);
    }
    const common::LiveDocBits live = common::LiveDocBits::from_bitset(alive);
    uint32_t expected = 0;
    for (const auto& entry : all) expected += live.is_alive(entry.first) ? 1 : 0;
    EXPECT_EQ(make_scorer(corpus, phrase, 0, true)->count(live), expected);
  }
}

// ---- Phrase prefix ----

// The scorer, or nothing when a phrase term is absent; the phrase side's
// places that name a word again are told so, as the query tells them.
std::unique_ptr<PhrasePrefixScorer> make_prefix_scorer(const PositionCorpus& corpus, const Phrase& phrase,
                                                       const std::string& prefix, uint64_t prefix_offset,
                                                       size_t max_expansions = 50, PhraseWalk walk = {}) {
  std::vector<std::pair<uint64_t, SegmentPostings>> postings;
  for (const auto& [offset, term] : phrase) {
    auto cursor = corpus.postings(term);
    if (!cursor) return nullptr;
    postings.emplace_back(offset, std::move(*cursor));
  }
  std::set<std::string> vocabulary;
  for (const auto& doc : corpus.docs) vocabulary.insert(doc.begin(), doc.end());
  std::vector<SegmentPostings> suffixes;
  for (const auto& term : vocabulary) {
    if (term.compare(0, prefix.size(), prefix) != 0 || suffixes.size() == max_expansions) continue;
    suffixes.push_back(*corpus.postings(term));
  }
  return std::make_unique<PhrasePrefixScorer>(std::move(postings), Bm25Weight::for_one_term(1, 10, 5.0f),
                                              corpus.norms(), std::move(suffixes), prefix_offset,
                                              first_places(phrase), walk);
}

// The documents where the phrase stands at some start, each place on an
// occurrence of its word (places that name one word on distinct ones: a
// word at one position is one occurrence there), with a word that begins
// with the prefix right behind it.
std::set<DocId> oracle_prefix(const PositionCorpus& corpus, const Phrase& phrase, const std::string& prefix,
                              uint64_t prefix_offset) {
  std::set<DocId> out;
  for (DocId d = 0; d < corpus.max_doc(); ++d) {
    const auto& tokens = corpus.docs[d];
    for (size_t s = 0; s + prefix_offset < tokens.size(); ++s) {
      bool hit = tokens[s + prefix_offset].compare(0, prefix.size(), prefix) == 0;
      std::set<std::pair<std::string, size_t>> taken;
      for (const auto& [offset, term] : phrase) {
        hit = hit && tokens[s + offset] == term && taken.emplace(term, s + offset).second;
      }
      if (hit) out.insert(d);
    }
  }
  return out;
}

TEST(PhrasePrefixScorer, FindsTheSuffixRightBehindThePhrase) {
  PositionCorpus corpus({split("x x x a b cat"), split("x x x a b dog cat"), split("a cat a b"), split("b cat")});
  auto scorer = make_prefix_scorer(corpus, phrase_of("a b"), "c", 2);
  std::set<DocId> got;
  for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) got.insert(d);
  EXPECT_EQ(got, (std::set<DocId>{0}));
  auto single = make_prefix_scorer(corpus, phrase_of("a"), "ca", 1);
  EXPECT_EQ(single->doc(), 2u);
  EXPECT_EQ(single->score(), 1.0f);
  EXPECT_EQ(single->advance(), TERMINATED_DOC);
}

TEST(PhrasePrefixScorer, APrefixAfterARemovedTokenGapKeepsItsPlace) {
  // "a b <removed> c*": the prefix sits two places behind b.
  PositionCorpus corpus({split("a b LONG cat"), split("a b cat"), split("z a b q c")});
  for (size_t phrase_len : {1u, 2u}) {
    Phrase phrase = phrase_len == 2 ? phrase_of("a b") : Phrase{{1, "b"}};
    auto scorer = make_prefix_scorer(corpus, phrase, "c", 3);
    std::set<DocId> got;
    for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) got.insert(d);
    EXPECT_EQ(got, (std::set<DocId>{0, 2})) << phrase_len;
  }
}

TEST(PhrasePrefixScorer, ScoresThePhraseAloneAndCountsTheSuffixes) {
  PositionCorpus corpus({split("a b ca a b cb a b x")});
  auto scorer = make_prefix_scorer(corpus, phrase_of("a b"), "c", 2);
  ASSERT_EQ(scorer->doc(), 0u);
  EXPECT_EQ(scorer->phrase_count(), 2u);
  // Three phrase occurrences score as three, whatever the suffixes.
  EXPECT_EQ(scorer->score(), Bm25Weight::for_one_term(1, 10, 5.0f).score(corpus.norm_ids[0], 3));
}

// Phrases of one to three words, now and then with one more place at the
// offset of another (its word again, or any), then a prefix right behind
// them or one token further: every walk of the phrase side finds the
// oracle's documents. One word twice at one offset matches nowhere, as
// one position holds one occurrence of it.
TEST(PhrasePrefixScorer, MatchesTheOracleWithLimitedExpansions) {
  std::mt19937 rng(17);
  const std::vector<std::string> vocabulary = {"a", "b", "ca", "cb", "cc", "d"};
  for (int round = 0; round < 10; ++round) {
    PositionCorpus corpus = random_corpus(rng, vocabulary, 80, 10);
    for (int q = 0; q < 20; ++q) {
      const size_t n = 1 + rng() % 3;
      Phrase phrase;
      uint64_t offset = 0;
      for (size_t i = 0; i < n; ++i) phrase.emplace_back(offset++, vocabulary[rng() % vocabulary.size()]);
      add_place_at_an_offset(rng, phrase, vocabulary, 3);
      const uint64_t prefix_offset = offset + (rng() % 3 == 0 ? 1 : 0);
      const std::string prefix = rng() % 2 ? "c" : vocabulary[rng() % vocabulary.size()];
      const std::set<DocId> expected = oracle_prefix(corpus, phrase, prefix, prefix_offset);
      for (const PhraseWalk& walk : kEveryWalk) {
        auto scorer = make_prefix_scorer(corpus, phrase, prefix, prefix_offset, 50, walk);
        if (!scorer) {
          ASSERT_TRUE(expected.empty()) << places_text(phrase);
          continue;
        }
        std::set<DocId> got;
        for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) got.insert(d);
        EXPECT_FALSE(scorer->error().has_value());
        ASSERT_EQ(got, expected) << round << " " << q << ": " << places_text(phrase) << " then " << prefix << "* at "
                                 << prefix_offset << ", walk " << static_cast<int>(walk.mode);
      }
    }
  }
}

// The single-term form walks the suffixes by the document they stand on and
// lets the term skip to the first of them; seeks must land as iteration does.
TEST(PhrasePrefixScorer, SeeksLandOnTheMatchesThatIterationFinds) {
  std::mt19937 rng(29);
  std::vector<std::string> vocabulary = {"a", "b", "x"};
  for (int i = 0; i < 20; ++i) vocabulary.push_back("c" + std::to_string(i));
  PositionCorpus corpus = random_corpus(rng, vocabulary, 700, 8);
  for (const Phrase& phrase : {phrase_of("a"), phrase_of("x"), phrase_of("a b")}) {
    std::map<DocId, uint32_t> all;
    auto walker = make_prefix_scorer(corpus, phrase, "c", phrase.size());
    for (DocId d = walker->doc(); d != TERMINATED_DOC; d = walker->advance()) all[d] = walker->phrase_count();
    ASSERT_EQ(docs_of(all), oracle_prefix(corpus, phrase, "c", phrase.size()));
    for (uint32_t stride : {1u, 7u, 128u, 300u}) {
      auto scorer = make_prefix_scorer(corpus, phrase, "c", phrase.size());
      for (DocId target = 0;; target += stride) {
        const auto expected = all.lower_bound(target);
        const DocId landed = scorer->seek(target);
        if (expected == all.end()) {
          ASSERT_EQ(landed, TERMINATED_DOC);
          break;
        }
        ASSERT_EQ(landed, expected->first) << "stride " << stride << " target " << target;
        EXPECT_EQ(scorer->phrase_count(), expected->second);
        target = landed;
      }
    }
  }
}

// A long document ("a b" repeated 40,000 times, with "a walrus b" in the
// middle and "a walrus" last): suffixes are read only where the phrase
// ends when those are few, and a single term only where its suffixes
// stand. Counts against the brute force, however the phrase side walks
// the document: every start where the phrase stands and the word behind
// it begins with the prefix.
TEST(PhrasePrefixScorer, ALongDocumentCountsAsTheBruteForce) {
  std::vector<std::string> doc;
  auto pairs = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      doc.push_back("a");
      doc.push_back("b");
    }
  };
  pairs(20'000);
  for (const char* word : {"a", "walrus", "b"}) doc.push_back(word);
  pairs(20'000);
  for (const char* word : {"a", "walrus"}) doc.push_back(word);
  PositionCorpus corpus({doc, split("a b a walrus")});
  struct Case {
    Phrase phrase;
    std::string prefix;
  };
  const Case cases[] = {
      {phrase_of("walrus b"), "a"}, {phrase_of("a"), "walr"},  {phrase_of("a walrus"), "b"},
      {phrase_of("walrus"), "b"},   {phrase_of("a b"), "a"},   {phrase_of("b a"), "w"},
  };
  for (const Case& c : cases) {
    const uint64_t prefix_offset = c.phrase.size();
    std::map<DocId, uint32_t> expected;
    for (DocId d = 0; d < corpus.max_doc(); ++d) {
      const auto& tokens = corpus.docs[d];
      uint32_t count = 0;
      for (size_t s = 0; s + prefix_offset < tokens.size(); ++s) {
        bool hit = tokens[s + prefix_offset].compare(0, c.prefix.size(), c.prefix) == 0;
        for (const auto& [offset, term] : c.phrase) hit = hit && tokens[s + offset] == term;
        count += hit ? 1 : 0;
      }
      if (count > 0) expected[d] = count;
    }
    for (const PhraseWalk::Mode mode :
         {PhraseWalk::Mode::Auto, PhraseWalk::Mode::Direct, PhraseWalk::Mode::Whole, PhraseWalk::Mode::Stretches}) {
      auto scorer = make_prefix_scorer(corpus, c.phrase, c.prefix, prefix_offset, 50, PhraseWalk{mode});
      std::map<DocId, uint32_t> got;
      for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) got[d] = scorer->phrase_count();
      EXPECT_FALSE(scorer->error().has_value());
      EXPECT_EQ(got, expected) << c.phrase.size() << " words then " << c.prefix << ", walk " << static_cast<int>(mode);
    }
  }
}

}  // namespace
}  // namespace sarnix
