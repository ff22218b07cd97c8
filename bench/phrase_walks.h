#pragma once
// Every way of walking a long document timed against the others, in one
// process, with the heap each walk holds counted. Include this header in
// one source file of a program only: it replaces the program's operator
// new and delete, and keeps freed memory in the program (no trimming, no
// block of its own from the system), so that a walk's time does not depend
// on which walk ran before it and freed what.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "bench/phrase_corpus.h"
#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/phrase_query.h"

// The heap this program holds, and the most it held since the last reset:
// every allocation goes through the operators below.
std::atomic<int64_t> g_heap{0};
std::atomic<int64_t> g_heap_peak{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  const int64_t now =
      g_heap.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void* counted_new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}

void* counted_aligned_new(size_t size, std::align_val_t align) {
  const size_t alignment = static_cast<size_t>(align);
  void* p = std::aligned_alloc(alignment, (std::max<size_t>(size, 1) + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}

void counted_delete(void* p) {
  if (p == nullptr) return;
  g_heap.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void* operator new(size_t size) { return counted_new(size); }
void* operator new[](size_t size) { return counted_new(size); }
void* operator new(size_t size, std::align_val_t align) { return counted_aligned_new(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return counted_aligned_new(size, align); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { counted_delete(p); }

namespace velmora::bench {

[[maybe_unused]] const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// A phrase over a corpus: its words, slop, and a phrase prefix's expansions
// when not empty.
struct WalkCase {
  std::vector<std::string> words;
  uint32_t slop = 0;
  std::vector<std::string> suffixes;
};

// One run of a case under one walk: its time, the most heap it held above
// what was held before, its matches and the sum of their scores.
struct WalkRun {
  double ms = 0;
  double peak_mb = 0;
  uint64_t matches = 0;
  double score_sum = 0;
};

// Every match of the case in the corpus's first segment under `walk`,
// scored with BM25 for a field of `average` tokens a document.
inline WalkRun run_walk(const Corpus& corpus, const WalkCase& c, sarnix::PhraseWalk walk, float average) {
  using namespace sarnix;
  const SegmentReader& reader = corpus.searcher->segment_reader(0);
  const int64_t before = g_heap.load();
  g_heap_peak.store(before);
  const auto start = std::chrono::steady_clock::now();
  auto postings = open_phrase_postings(reader, phrase(c.words));
  auto norms = phrase_norms(reader, 0, true);
  if (!postings || !*postings || !norms) std::abort();
  const Bm25Weight weight = Bm25Weight::for_one_term(3, 3, average);
  WalkRun out;
  auto collect = [&](auto& scorer) {
    for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) {
      ++out.matches;
      out.score_sum += scorer.score();
    }
    if (scorer.error()) std::abort();
  };
  if (c.suffixes.empty()) {
    PhraseScorer scorer(std::move(**postings), weight, std::move(*norms), c.slop, 0, average,
                        phrase_words(phrase(c.words)), walk);
    collect(scorer);
  } else {
    PhraseTerms suffix_terms;
    for (const auto& suffix : c.suffixes) suffix_terms.emplace_back(0, word(suffix));
    auto suffix_postings = open_phrase_postings(reader, suffix_terms);
    if (!suffix_postings || !*suffix_postings) std::abort();
    std::vector<SegmentPostings> suffixes;
    for (auto& entry : **suffix_postings) suffixes.push_back(std::move(entry.second));
    PhrasePrefixScorer scorer(std::move(**postings), weight, std::move(*norms), std::move(suffixes), c.words.size(),
                              phrase_words(phrase(c.words)), walk);
    collect(scorer);
  }
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out.peak_mb = static_cast<double>(g_heap_peak.load() - before) / (1 << 20);
  return out;
}

// The best of a few runs of each walk (at least `min_rounds`, more while
// they take under `budget_ms` in all, at most 50), taken in turns so that
// each meets the machine as the others do; the heap's peak is the most of
// them.
inline std::vector<WalkRun> best_walks(const Corpus& corpus, const WalkCase& c,
                                       std::span<const sarnix::PhraseWalk> walks, float average, int min_rounds = 3,
                                       double budget_ms = 200) {
  std::vector<WalkRun> best(walks.size());
  double spent = 0;
  for (int round = 0; round < min_rounds || (spent < budget_ms && round < 50); ++round) {
    for (size_t i = 0; i < walks.size(); ++i) {
      const WalkRun run = run_walk(corpus, c, walks[i], average);
      spent += run.ms;
      const double peak = std::max(best[i].peak_mb, run.peak_mb);
      if (round == 0 || run.ms < best[i].ms) best[i] = run;
      best[i].peak_mb = peak;
    }
  }
  return best;
}

// The positions of the case's distinct words in the corpus's first segment,
// 4 bytes each, in MB.
inline double positions_mb(const Corpus& corpus, const WalkCase& c) {
  using namespace sarnix;
  const SegmentReader& reader = corpus.searcher->segment_reader(0);
  std::vector<std::string> distinct_words = c.words;
  distinct_words.insert(distinct_words.end(), c.suffixes.begin(), c.suffixes.end());
  std::sort(distinct_words.begin(), distinct_words.end());
  distinct_words.erase(std::unique(distinct_words.begin(), distinct_words.end()), distinct_words.end());
  double positions = 0;
  for (const auto& w : distinct_words) {
    auto postings = open_phrase_postings(reader, phrase({w, w}));
    if (!postings || !*postings) std::abort();
    SegmentPostings& p = (**postings)[0].second;
    for (DocId d = p.doc(); d != TERMINATED_DOC; d = p.advance()) positions += p.term_freq();
  }
  return positions * 4 / (1 << 20);
}

// The walks compared, in this order; direct is the walk over every
// position that the others replace.
inline constexpr const char* kWalkNames[] = {"auto", "direct", "whole", "stretches"};
inline constexpr sarnix::PhraseWalk kWalks[] = {{sarnix::PhraseWalk::Mode::Auto},
                                                {sarnix::PhraseWalk::Mode::Direct},
                                                {sarnix::PhraseWalk::Mode::Whole},
                                                {sarnix::PhraseWalk::Mode::Stretches}};

// Each walk's best run over one case, and the automatic walk's aim: within
// 1.1 x the best forced walk + 0.1 ms and 1.1 x direct + 0.1 ms, where a
// forced walk whose heap peak passes the phrase's positions by more than
// 64 MB does not count as the best; equal when every walk found the same
// matches and score sum.
struct WalkComparison {
  std::vector<WalkRun> runs;  // per kWalks
  double positions_mb = 0;
  double aim_ms = 0;
  bool within = false;
  bool equal = false;
  double ratio() const { return runs[0].ms / aim_ms; }  // auto / aim
};

inline WalkComparison compare_walks(const Corpus& corpus, const WalkCase& c, float average, int min_rounds = 3,
                                    double budget_ms = 200) {
  WalkComparison out;
  out.positions_mb = positions_mb(corpus, c);
  out.runs = best_walks(corpus, c, kWalks, average, min_rounds, budget_ms);
  double best = std::numeric_limits<double>::infinity();
  out.equal = true;
  for (size_t i = 0; i < out.runs.size(); ++i) {
    if (i > 0 && out.runs[i].peak_mb <= out.positions_mb + 64) best = std::min(best, out.runs[i].ms);
    out.equal =
        out.equal && out.runs[i].matches == out.runs[0].matches && out.runs[i].score_sum == out.runs[0].score_sum;
  }
  out.aim_ms = std::min(1.1 * best + 0.1, 1.1 * out.runs[1].ms + 0.1);
  out.within = out.runs[0].ms <= out.aim_ms;
  return out;
}

// The comparison as the benchmark's counters: each walk's best time
// (auto_ms, direct_ms, whole_ms, stretches_ms) and heap peak (*_MB), the
// phrase's positions (positions_MB), matches, aim_ms, within and equal.
inline void report_walks(benchmark::State& s, const WalkComparison& walks) {
  for (size_t i = 0; i < walks.runs.size(); ++i) {
    s.counters[std::string(kWalkNames[i]) + "_ms"] = walks.runs[i].ms;
    s.counters[std::string(kWalkNames[i]) + "_MB"] = walks.runs[i].peak_mb;
  }
  s.counters["matches"] = static_cast<double>(walks.runs[0].matches);
  s.counters["positions_MB"] = walks.positions_mb;
  s.counters["aim_ms"] = walks.aim_ms;
  s.counters["within"] = walks.within ? 1 : 0;
  s.counters["equal"] = walks.equal ? 1 : 0;
}

}  // namespace velmora::bench
