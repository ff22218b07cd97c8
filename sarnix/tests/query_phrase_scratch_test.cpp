// A phrase scorer's scratch over a document (positions loaded, anchors,
// stretches, the fold's and the check's tables) only grows: once a document
// has grown it, the next ones of the same shape allocate nothing, in every
// walk. It outlives the scorer: the next scorer on the thread takes it from
// the thread's pool, within the pool's cap, and the pool is freed with its
// thread. Every allocation of this program goes through the counting
// operators below.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/phrase_scorer.h"
#include "sarnix/query/phrase_scratch.h"
#include "support/position_corpus.h"

namespace {

// Allocations made on this thread while counting is on.
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;
// Blocks allocated and not yet freed, on every thread.
std::atomic<int64_t> g_live{0};

void* counted(size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}

void freed(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freed(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freed(p); }
void operator delete(void* p) noexcept { freed(p); }
void operator delete[](void* p) noexcept { freed(p); }
void operator delete(void* p, size_t) noexcept { freed(p); }
void operator delete[](void* p, size_t) noexcept { freed(p); }

namespace sarnix {
namespace {

using test_support::PositionCorpus;

struct Case {
  std::vector<std::string> phrase;
  uint32_t slop;
};
const Case kCases[] = {
    {{"a", "b"}, 0},      {{"a", "b", "c"}, 0}, {{"b", "a", "b"}, 0}, {{"a", "b"}, 2},
    {{"c", "a", "e"}, 3}, {{"b", "a", "b"}, 4}, {{"d", "d", "d"}, 2}, {{"a", "d", "c", "d", "b"}, 6},
};
// Every document is taken for a long one by the automatic walk.
const PhraseWalk kWalks[] = {{PhraseWalk::Mode::Direct},
                             {PhraseWalk::Mode::Whole, 64},
                             {PhraseWalk::Mode::Stretches},
                             {PhraseWalk::Mode::Auto, 1 << 16, DistinctPlaces::kCellCeiling, 0}};

// Documents of `tokens` words over a few, each the one before and `more`
// words (none: copies of one document).
PositionCorpus documents(size_t count, int tokens, int more) {
  std::mt19937 rng(7);
  const char* words[] = {"a", "b", "b", "c", "d", "d", "d", "e"};
  std::vector<std::vector<std::string>> docs(1);
  for (int i = 0; i < tokens; ++i) docs[0].emplace_back(words[rng() % 8]);
  while (docs.size() < count) {
    docs.push_back(docs.back());
    for (int i = 0; i < more; ++i) docs.back().emplace_back(words[rng() % 8]);
  }
  return PositionCorpus(docs);
}

// What a scorer is made of, made before counting: the phrase's postings
// (offset, postings), per place the first place naming its word, the
// weight and the norms.
struct PhraseParts {
  std::vector<std::pair<uint64_t, SegmentPostings>> postings;
  std::vector<uint32_t> named;
  std::optional<Bm25Weight> weight = Bm25Weight::for_one_term(1, 10, 5.0f);
  FieldNormReader norms;
};
PhraseParts phrase_parts(const PositionCorpus& corpus, const Case& c) {
  PhraseParts parts{{}, {}, Bm25Weight::for_one_term(1, 10, 5.0f), corpus.norms()};
  for (size_t k = 0; k < c.phrase.size(); ++k) {
    auto cursor = corpus.postings(c.phrase[k]);
    if (!cursor) {
      ADD_FAILURE() << "no postings for " << c.phrase[k];
      return parts;
    }
    parts.postings.emplace_back(k, std::move(*cursor));
    uint32_t first = 0;
    while (c.phrase[first] != c.phrase[k]) ++first;
    parts.named.push_back(first);
  }
  // Each postings makes a table of its own when it first reads positions
  // (the postings' memory, not the walk's): made here, on the first
  // document, which the postings still stand on.
  std::vector<uint32_t> positions;
  for (auto& [offset, postings] : parts.postings) EXPECT_TRUE(postings.positions(positions).has_value());
  return parts;
}

std::string label(const PhraseWalk& walk, const Case& c) {
  std::string out = "walk " + std::to_string(static_cast<int>(walk.mode)) + " \"";
  for (const auto& word : c.phrase) out += word + " ";
  return out + "\"~" + std::to_string(c.slop);
}

std::unique_ptr<PhraseScorer> make_scorer(PhraseParts parts, const Case& c, const PhraseWalk& walk) {
  return std::make_unique<PhraseScorer>(std::move(parts.postings), std::move(parts.weight), std::move(parts.norms),
                                        c.slop, 0, 0.0f, std::move(parts.named), walk);
}

// Runs every case under every walk over `corpus`, whose documents all
// match, and calls `check` with each case's label and the allocations
// made in its documents from `warm` on (the ones before grow the scratch).
template <class F>
void count_allocations(const PositionCorpus& corpus, DocId warm, F check) {
  for (const PhraseWalk& walk : kWalks) {
    for (const Case& c : kCases) {
      PhraseParts parts = phrase_parts(corpus, c);
      ASSERT_EQ(parts.postings.size(), c.phrase.size());
      PhraseScorer scorer(std::move(parts.postings), std::move(parts.weight), std::move(parts.norms), c.slop, 0, 0.0f,
                          std::move(parts.named), walk);
      const std::string name = label(walk, c);
      ASSERT_EQ(scorer.doc(), 0u) << name;
      for (DocId d = 1; d < warm; ++d) ASSERT_EQ(scorer.advance(), d) << name;
      t_allocations = 0;
      t_counting = true;
      DocId matched = warm;
      for (DocId d = scorer.advance(); d != TERMINATED_DOC; d = scorer.advance(), ++matched) EXPECT_EQ(d, matched);
      t_counting = false;
      EXPECT_EQ(matched, corpus.max_doc()) << name;
      EXPECT_FALSE(scorer.error().has_value()) << name;
      check(name, t_allocations);
    }
  }
}

// Once the first two documents have grown it (the slop merge's lists trade
// places from one document to the next), copies of a document allocate
// nothing.
TEST(PhraseScratch, DocumentsOfOneShapeAllocateNothingOnceGrown) {
  count_allocations(documents(8, 3000, 0), 2,
                    [](const std::string& label, uint64_t allocations) { EXPECT_EQ(allocations, 0u) << label; });
}

// Documents a little longer each time: each list grows at least twofold
// when it must, so thirty documents allocate a few times in all (a list
// first used in full by a later document), far fewer than once a document
// (any list grown by what each document needs would take thirty).
TEST(PhraseScratch, LongerDocumentsAllocateAFewTimesNotOnceADocument) {
  count_allocations(documents(32, 3000, 20), 2, [](const std::string& label, uint64_t allocations) {
    EXPECT_LT(allocations, 16u) << label;
  });
}

// What a query finds: each document and its score.
using Answers = std::vector<std::pair<DocId, float>>;

// A query from a new scorer to its end, on this thread, with the
// allocations of the scorer's making, walk and end (its postings made
// before).
struct QueryRun {
  Answers answers;
  uint64_t allocations = 0;
};
QueryRun run_query(const PositionCorpus& corpus, const Case& c, const PhraseWalk& walk) {
  PhraseParts parts = phrase_parts(corpus, c);
  QueryRun run;
  run.answers.reserve(corpus.max_doc());
  t_allocations = 0;
  t_counting = true;
  {
    std::unique_ptr<PhraseScorer> scorer = make_scorer(std::move(parts), c, walk);
    for (DocId d = scorer->doc(); d != TERMINATED_DOC; d = scorer->advance()) {
      run.answers.emplace_back(d, scorer->score());
    }
    EXPECT_FALSE(scorer->error().has_value()) << label(walk, c);
  }
  t_counting = false;
  run.allocations = t_allocations;
  return run;
}

// Each test starts from an empty pool at the default cap, and leaves it so.
class PhraseScratchPool : public ::testing::Test {
 protected:
  void SetUp() override { empty_pool(); }
  void TearDown() override { empty_pool(); }
  static void empty_pool() {
    ScratchPool::set_cap(0);
    ScratchPool::set_cap(ScratchPool::kDefaultCap);
  }
};

// A second query on the thread over the same long documents takes the
// lists the first grew: it allocates exactly what a query over one short
// document does once its lists are grown, nothing for its walk's lists.
// What is left is made per query whatever the documents: the scorer
// itself and its settings, the terms and places in both orders (a sort's
// buffer, the places' list growing to the phrase's length), and, where
// places may share an occurrence, the check's places and their links: 8
// to 13 allocations for these phrases, against 15 to 126 for the first
// query.
TEST_F(PhraseScratchPool, ASecondQueryAllocatesNothingForItsWalksLists) {
  const PositionCorpus long_documents = documents(4, 3000, 0);
  const PositionCorpus short_document = documents(1, 64, 0);
  for (const PhraseWalk& walk : kWalks) {
    for (const Case& c : kCases) {
      empty_pool();
      const QueryRun first = run_query(long_documents, c, walk);
      const QueryRun second = run_query(long_documents, c, walk);
      run_query(short_document, c, walk);
      const QueryRun settings = run_query(short_document, c, walk);
      EXPECT_EQ(first.answers.size(), long_documents.max_doc()) << label(walk, c);
      EXPECT_EQ(second.answers, first.answers) << label(walk, c);
      EXPECT_GT(first.allocations, settings.allocations) << label(walk, c);
      EXPECT_EQ(second.allocations, settings.allocations) << label(walk, c);
    }
  }
}

// A scratch comes with what the last query left in it, whatever its phrase
// and documents: every query answers as it does with new lists.
TEST_F(PhraseScratchPool, AQueryAnswersTheSameAfterAnyOther) {
  const PositionCorpus corpora[] = {documents(3, 3000, 0), documents(4, 200, 500)};
  for (const PhraseWalk& walk : kWalks) {
    for (const PositionCorpus& corpus : corpora) {
      for (const Case& c : kCases) {
        empty_pool();
        const Answers fresh = run_query(corpus, c, walk).answers;
        for (const PositionCorpus& before_corpus : corpora) {
          for (const Case& before : kCases) {
            empty_pool();
            run_query(before_corpus, before, walk);
            EXPECT_EQ(run_query(corpus, c, walk).answers, fresh) << label(walk, c) << " after " << label(walk, before);
          }
        }
      }
    }
  }
}

// A query whose scratch would take the pool past its cap gives the excess
// back, its largest lists first, and keeps the rest; with its lists
// released, the next query grows them again and answers the same.
TEST_F(PhraseScratchPool, AScratchPastTheCapGivesTheExcessBack) {
  const PositionCorpus corpus = documents(4, 3000, 0);
  const Case c{{"a", "d", "c", "d", "b"}, 6};
  for (const PhraseWalk& walk : kWalks) {
    empty_pool();
    const Answers fresh = run_query(corpus, c, walk).answers;
    const size_t whole = ScratchPool::kept_bytes();
    ASSERT_GT(whole, size_t{1} << 12) << label(walk, c);
    struct CapCase {
      size_t cap;
      bool keeps_some;
    };
    const CapCase caps[] = {{0, false}, {whole / 8, true}, {whole / 2, true}, {whole - 1, true}, {whole, true}};
    for (const CapCase& cap : caps) {
      const std::string name = label(walk, c) + " cap " + std::to_string(cap.cap) + " of " + std::to_string(whole);
      empty_pool();
      ScratchPool::set_cap(cap.cap);
      EXPECT_EQ(run_query(corpus, c, walk).answers, fresh) << name;
      EXPECT_LE(ScratchPool::kept_bytes(), cap.cap) << name;
      EXPECT_EQ(ScratchPool::kept_count(), cap.keeps_some ? 1u : 0u) << name;
      if (cap.keeps_some) {
        EXPECT_GT(ScratchPool::kept_bytes(), 0u) << name;
      }
      if (cap.cap == whole) {
        EXPECT_EQ(ScratchPool::kept_bytes(), whole) << name;
      }
      EXPECT_EQ(run_query(corpus, c, walk).answers, fresh) << name;
      EXPECT_LE(ScratchPool::kept_bytes(), cap.cap) << name;
    }
  }
}

// Two scorers alive at once on a thread each take a scratch of their own:
// walked in turns, each answers as it does alone, and both scratches are
// kept when they go, each as large as its query grew it alone.
TEST_F(PhraseScratchPool, ScorersAliveAtOnceEachHaveTheirOwnScratch) {
  const PositionCorpus corpus = documents(4, 3000, 0);
  const std::pair<Case, Case> pairs[] = {
      {{{"a", "b"}, 0}, {{"a", "d", "c", "d", "b"}, 6}},
      {{{"b", "a", "b"}, 4}, {{"c", "a", "e"}, 3}},
      {{{"d", "d", "d"}, 2}, {{"b", "a", "b"}, 0}},
  };
  for (const PhraseWalk& walk : kWalks) {
    for (const auto& [one, other] : pairs) {
      const std::string name = label(walk, one) + " with " + label(walk, other);
      empty_pool();
      const Answers one_alone = run_query(corpus, one, walk).answers;
      const size_t one_bytes = ScratchPool::kept_bytes();
      empty_pool();
      const Answers other_alone = run_query(corpus, other, walk).answers;
      const size_t other_bytes = ScratchPool::kept_bytes();
      empty_pool();
      Answers one_answers, other_answers;
      {
        std::unique_ptr<PhraseScorer> first = make_scorer(phrase_parts(corpus, one), one, walk);
        std::unique_ptr<PhraseScorer> second = make_scorer(phrase_parts(corpus, other), other, walk);
        while (first->doc() != TERMINATED_DOC || second->doc() != TERMINATED_DOC) {
          if (first->doc() != TERMINATED_DOC) {
            one_answers.emplace_back(first->doc(), first->score());
            first->advance();
          }
          if (second->doc() != TERMINATED_DOC) {
            other_answers.emplace_back(second->doc(), second->score());
            second->advance();
          }
        }
      }
      EXPECT_EQ(one_answers, one_alone) << name;
      EXPECT_EQ(other_answers, other_alone) << name;
      EXPECT_EQ(ScratchPool::kept_count(), 2u) << name;
      EXPECT_EQ(ScratchPool::kept_bytes(), one_bytes + other_bytes) << name;
    }
  }
}

// A phrase prefix scorer keeps its own lists beside those of the phrase
// scorer it holds: once both are given back, the next one takes both,
// answers the same, and the pool neither grows nor loses them.
TEST_F(PhraseScratchPool, APhrasePrefixScorerGivesItsListsBackBesideItsPhrases) {
  const PositionCorpus corpus = documents(4, 3000, 0);
  auto run = [&](const std::vector<std::string>& words, const PhraseWalk& walk) {
    std::vector<std::pair<uint64_t, SegmentPostings>> phrase;
    for (size_t k = 0; k < words.size(); ++k) phrase.emplace_back(k, *corpus.postings(words[k]));
    std::vector<SegmentPostings> suffixes;
    suffixes.push_back(*corpus.postings("c"));
    PhrasePrefixScorer scorer(std::move(phrase), Bm25Weight::for_one_term(1, 10, 5.0f), corpus.norms(),
                              std::move(suffixes), words.size(), {}, walk);
    Answers answers;
    for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) answers.emplace_back(d, scorer.score());
    EXPECT_FALSE(scorer.error().has_value());
    return answers;
  };
  const std::vector<std::string> forms[] = {{"a"}, {"a", "b"}, {"d", "b", "a"}};
  for (const PhraseWalk& walk : kWalks) {
    for (const auto& words : forms) {
      const std::string name = label(walk, Case{words, 0}) + "c*";
      empty_pool();
      const Answers first = run(words, walk);
      EXPECT_FALSE(first.empty()) << name;
      const size_t kept = ScratchPool::kept_bytes();
      EXPECT_GT(kept, 0u) << name;
      EXPECT_EQ(ScratchPool::kept_count(), words.size() == 1 ? 1u : 2u) << name;
      EXPECT_EQ(run(words, walk), first) << name;
      EXPECT_EQ(ScratchPool::kept_count(), words.size() == 1 ? 1u : 2u) << name;
      EXPECT_EQ(ScratchPool::kept_bytes(), kept) << name;
    }
  }
}

// A thread's pool is freed when the thread ends: nothing it kept outlives it.
TEST_F(PhraseScratchPool, AThreadsScratchIsFreedWithIt) {
  const PositionCorpus corpus = documents(4, 3000, 0);
  const Case c{{"a", "d", "c", "d", "b"}, 6};
  const int64_t live = g_live.load();
  size_t kept = 0;
  std::thread([&] {
    run_query(corpus, c, kWalks[3]);
    kept = ScratchPool::kept_bytes();
  }).join();
  EXPECT_GT(kept, size_t{1} << 16);
  EXPECT_EQ(g_live.load(), live);
}

}  // namespace
}  // namespace sarnix
