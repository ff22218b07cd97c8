// A phrase scorer's scratch over a document (positions loaded, anchors,
// stretches, the fold's and the check's tables) lives as long as the
// scorer and only grows: once a document has grown it, the next ones of
// the same shape allocate nothing, in every walk. Every allocation of this
// program goes through the counting operators below.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "sarnix/query/phrase_scorer.h"
#include "support/position_corpus.h"

namespace {

// Allocations made on this thread while counting is on.
thread_local bool t_counting = false;
thread_local uint64_t t_allocations = 0;

void* counted(size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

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

// Runs every case under every walk over `corpus`, whose documents all
// match, and calls `check` with each case's label and the allocations
// made in its documents from `warm` on (the ones before grow the scratch).
template <class F>
void count_allocations(const PositionCorpus& corpus, DocId warm, F check) {
  for (const PhraseWalk& walk : kWalks) {
    for (const Case& c : kCases) {
      std::vector<std::pair<uint64_t, SegmentPostings>> postings;
      std::vector<uint32_t> named;
      for (size_t k = 0; k < c.phrase.size(); ++k) {
        auto cursor = corpus.postings(c.phrase[k]);
        ASSERT_TRUE(cursor.has_value()) << c.phrase[k];
        postings.emplace_back(k, std::move(*cursor));
        uint32_t first = 0;
        while (c.phrase[first] != c.phrase[k]) ++first;
        named.push_back(first);
      }
      PhraseScorer scorer(std::move(postings), Bm25Weight::for_one_term(1, 10, 5.0f), corpus.norms(), c.slop, 0,
                          0.0f, named, walk);
      std::string label = "walk " + std::to_string(static_cast<int>(walk.mode)) + " \"";
      for (const auto& word : c.phrase) label += word + " ";
      label += "\"~" + std::to_string(c.slop);
      ASSERT_EQ(scorer.doc(), 0u) << label;
      for (DocId d = 1; d < warm; ++d) ASSERT_EQ(scorer.advance(), d) << label;
      t_allocations = 0;
      t_counting = true;
      DocId matched = warm;
      for (DocId d = scorer.advance(); d != TERMINATED_DOC; d = scorer.advance(), ++matched) EXPECT_EQ(d, matched);
      t_counting = false;
      EXPECT_EQ(matched, corpus.max_doc()) << label;
      EXPECT_FALSE(scorer.error().has_value()) << label;
      check(label, t_allocations);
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

}  // namespace
}  // namespace sarnix
