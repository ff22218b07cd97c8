// Top-10 collection of 1-, 2- and 3-term disjunctions and of conjunctions
// over a million generated documents, pruned by score bounds and exhaustive
// (the buffered union, the intersection), scored with BM25. The BM_*
// benchmarks keep postings as plain vectors, so they measure the
// combinators, the pruning and the scoring arithmetic; the BM_Real* ones
// run the same queries over the same postings written by the postings
// serializer and read back through memory-mapped files by term scorers
// (block decoding, skip data, norms). Pruned disjunctions run window by
// window (max_score_union, what block_wand runs for postings), pruned
// conjunctions through block_max_conjunction.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "sarnix/collector/top_n_buffer.h"
#include "sarnix/directory/composite_file.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/postings/serializer.h"
#include "sarnix/query/term_query.h"
#include "sarnix/query/term_scorer.h"
#include "sarnix/termdict/term_dictionary.h"
#include "sarnix/query/block_wand.h"
#include "sarnix/query/max_score_union.h"
#include "sarnix/query/bm25.h"
#include "sarnix/query/combinators.h"
#include "sarnix/query/term_conjunction.h"
#include "sarnix/query/weight.h"

namespace {

using namespace sarnix;

// Number of generated documents. Every doc id runs from 0 to kDocs - 1, norm_ids has one entry per
// document, and each BM25 weight in the in-memory benchmarks takes this as the total document
// count.
constexpr uint32_t kDocs = 1'000'000;
// Postings per block. Only full blocks get an entry in block_last and block_pair, and follow()
// maps a posting position to its block as pos / kBlock.
constexpr size_t kBlock = 128;

// Field lengths like transcript lines, as norm ids (exact below 41).
const std::vector<uint8_t>& norm_ids() {
  // Built once, on the first call, with seed 1, so every run sees the same lengths. Each id is 3
  // plus a geometric draw with mean (1 - 0.08) / 0.08 = 11.5, capped at 40, so every id lies in
  // 3..40.
  static const std::vector<uint8_t> ids = [] {
    std::mt19937 rng(1);
    std::vector<uint8_t> out(kDocs);
    std::geometric_distribution<int> extra(0.08);
    for (auto& id : out) id = static_cast<uint8_t>(std::min(40, 3 + extra(rng)));
    return out;
  }();
  return ids;
}

// Sums all million ids on each call, so callers compute it once and keep the result. The mean id
// serves as the average field length.
float average_length() {
  double sum = 0;
  for (uint8_t id : norm_ids()) sum += id;
  return static_cast<float>(sum / kDocs);
}

// docs is ascending and tfs runs parallel to it: tfs[i] is the term frequency in docs[i].
struct Postings {
  std::vector<DocId> docs;
  std::vector<uint32_t> tfs;
  // A trailing block with fewer than kBlock postings has no entry here.
  std::vector<DocId> block_last;       // last document of each full block
  std::vector<std::pair<uint8_t, uint32_t>> block_pair;  // the writer's maximum pair per block
};

// A term whose per-token probability is `p` (Zipf rank r gives about 0.1 / r).
Postings make_postings(double p, uint32_t seed) {
  // Each term gets its own seed, so the four terms get different postings that stay the same from
  // run to run.
  std::mt19937 rng(seed);
  Postings out;
  const auto& ids = norm_ids();
  for (DocId doc = 0; doc < kDocs; ++doc) {
    // The term frequency is binomial over the document's length with per-token probability p. For
    // example, p = 0.01 and length 14 give a nonzero tf with chance 1 - 0.99^14, about 0.13.
    // Documents with tf 0 get no posting.
    std::binomial_distribution<uint32_t> tf(ids[doc], p);
    uint32_t f = tf(rng);
    if (f == 0) continue;
    out.docs.push_back(doc);
    out.tfs.push_back(f);
  }
  float avg = average_length();
  // One weight built from placeholder counts scores every pair of every block. It only picks each
  // block's best (norm id, tf) pair; the term's own bound comes later from block_max_bound.
  Bm25Weight any = Bm25Weight::for_one_term(1, 2, avg);
  // Only full blocks are visited. With 300 postings, blocks start at 0 and 128, and the last 44
  // postings get no block entry.
  for (size_t start = 0; start + kBlock <= out.docs.size(); start += kBlock) {
    std::pair<uint8_t, uint32_t> best{0, 0};
    float best_value = -1;
    for (size_t i = start; i < start + kBlock; ++i) {
      uint8_t id = ids[out.docs[i]];
      float value = any.score(id, out.tfs[i]);
      // Because the test is >=, a tie keeps the later posting's pair.
      if (value >= best_value) {
        best_value = value;
        best = {id, out.tfs[i]};
      }
    }
    out.block_last.push_back(out.docs[start + kBlock - 1]);
    out.block_pair.push_back(best);
  }
  return out;
}

// Walks a Postings held by reference, so the Postings must outlive the scorer; the static
// all_postings() keeps it alive. pos_ indexes the postings, and block_ indexes the block metadata,
// which only moves forward.
class MemoryTermScorer final : public TermScorerBase {
 public:
  // The weight takes the term's postings count as its document frequency and kDocs as the document
  // count.
  MemoryTermScorer(const Postings& postings, float average)
      : p_(postings),
        weight_(Bm25Weight::for_one_term(postings.docs.size(), kDocs, average)),
        ids_(norm_ids()),
        average_(average) {}

  // No bound check is needed here: once pos_ passes the end, doc() reports TERMINATED_DOC.
  DocId advance() override {
    ++pos_;
    follow();
    return doc();
  }
  // Gallops from the current position, like a seek within a decoded block.
  DocId seek(DocId target) override {
    // A target at or before the current document leaves the position alone, so seek never moves
    // backwards.
    if (doc() >= target) return doc();
    // Probes pos_+1, pos_+2, pos_+4 and so on until a document reaches the target. For example,
    // from pos_ = 10 with the target at index 15, the probes are 11, 12 and 14 (all below the
    // target), then 18 stops, and lower_bound searches [14, 18) to land on 15.
    size_t step = 1;
    size_t low = pos_;
    size_t high = pos_ + 1;
    while (high < p_.docs.size() && p_.docs[high] < target) {
      low = high;
      step *= 2;
      high = pos_ + step;
    }
    // Clamps the search range to the vector. If every remaining document is below the target, pos_
    // becomes the size and doc() reports TERMINATED_DOC.
    high = std::min(high, p_.docs.size());
    auto docs = p_.docs.begin();
    pos_ = static_cast<size_t>(std::lower_bound(docs + static_cast<std::ptrdiff_t>(low),
                                                docs + static_cast<std::ptrdiff_t>(high), target) - docs);
    follow();
    return doc();
  }
  DocId doc() const override { return pos_ < p_.docs.size() ? p_.docs[pos_] : TERMINATED_DOC; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(p_.docs.size()); }
  // Reads at pos_, so it is only valid while doc() is not terminated. Each call also bumps the
  // shared counter.
  float score() override {
    ++scored;
    return weight_.score(ids_[p_.docs[pos_]], p_.tfs[pos_]);
  }
  // Shared by every instance across all benchmarks; report_scored and the pruned benchmarks reset
  // it to zero.
  static inline uint64_t scored = 0;
  bool reads_term_freqs() const override { return true; }
  float score_upper_bound() const override { return weight_.max_score(); }
  // Past the last full block, this reports TERMINATED_DOC, so the trailing partial block reaches
  // to the end of the postings.
  DocId last_doc_in_block() const override {
    return block_ < p_.block_last.size() ? p_.block_last[block_] : TERMINATED_DOC;
  }
  // Moves only block_ over the block metadata and leaves pos_ alone, so bounds can be checked
  // ahead of the postings.
  void shallow_seek(DocId target) override {
    while (block_ < p_.block_last.size() && p_.block_last[block_] < target) ++block_;
  }
  // Cached per block, as a real term scorer does.
  float block_max_score() override {
    // Beyond the full blocks, falls back to the term-wide maximum.
    if (block_ >= p_.block_pair.size()) return weight_.max_score();
    // Recomputes only when the block changes. The initial SIZE_MAX never matches a real block, so
    // the first call always computes.
    if (cached_block_ != block_) {
      auto [id, tf] = p_.block_pair[block_];
      cached_bound_ = weight_.block_max_bound(id, tf, average_);
      cached_block_ = block_;
    }
    return cached_bound_;
  }

 private:
  // Keeps block_ at least at the block holding pos_ (for example, pos_ 300 gives block 2) without
  // pulling it back after shallow_seek moved it ahead.
  void follow() { block_ = std::max(block_, pos_ / kBlock); }

  const Postings& p_;
  Bm25Weight weight_;
  const std::vector<uint8_t>& ids_;
  float average_;
  size_t pos_ = 0;
  size_t block_ = 0;
  size_t cached_block_ = SIZE_MAX;
  float cached_bound_ = 0.0f;
};

// Per-token probabilities: a rare term and three common ones.
const std::vector<Postings>& all_postings() {
  // Built once, on the first call. The rare term has per-token probability 0.00002, so with
  // lengths averaging well over a dozen tokens it gets only a few hundred postings, while the
  // common ones get tens of thousands or more.
  static const std::vector<Postings> postings = [] {
    std::vector<Postings> out;
    out.push_back(make_postings(0.00002, 11));  // rare
    out.push_back(make_postings(0.01, 12));     // common
    out.push_back(make_postings(0.006, 13));
    out.push_back(make_postings(0.004, 14));
    return out;
  }();
  return postings;
}

// Maps a benchmark argument to indexes into all_postings. Shape 4, and any value above 3, means
// the rare term plus the most common one.
std::vector<size_t> terms_for(int64_t shape) {
  switch (shape) {
    case 0: return {0};
    case 1: return {1};
    case 2: return {1, 2};
    case 3: return {1, 2, 3};
    default: return {0, 1};
  }
}

// The average is computed once. Each call makes fresh scorers at position zero, so every iteration
// runs the query from the start.
std::vector<std::unique_ptr<TermScorerBase>> scorers(const std::vector<size_t>& terms) {
  static const float average = average_length();
  std::vector<std::unique_ptr<TermScorerBase>> out;
  for (size_t t : terms) out.push_back(std::make_unique<MemoryTermScorer>(all_postings()[t], average));
  return out;
}

// Returns the buffer's threshold after each push, or the lowest float while the buffer has none
// yet. That lets everything through until a threshold exists.
struct Top10 {
  TopNBuffer<DocId> buffer{10, 20};
  float operator()(DocId doc, float score) {
    buffer.push(score, doc);
    return buffer.threshold().value_or(-std::numeric_limits<float>::max());
  }
};

// The unpruned top 10 of a union (one term alone is walked by itself).
void exhaustive_union(std::vector<std::unique_ptr<TermScorerBase>> subs, Top10& top) {
  // A single term is walked directly rather than wrapped in a union.
  if (subs.size() == 1) {
    for_each_pruning_scorer(-std::numeric_limits<float>::max(), *subs[0], std::ref(top));
    return;
  }
  // Scores of matching terms are combined by summing them.
  BoxedScorer scorer = disjunction_to_union(TermDisjunction{std::move(subs)}, CombinerKind::Sum);
  for_each_pruning_scorer(-std::numeric_limits<float>::max(), *scorer, std::ref(top));
}

// The unpruned top 10 of an intersection.
void exhaustive_intersection(std::vector<std::unique_ptr<TermScorerBase>> subs, Top10& top) {
  // Each term scorer moves into a BoxedScorer, which is the form intersect_scorers takes.
  std::vector<BoxedScorer> boxed;
  for (auto& s : subs) boxed.push_back(std::move(s));
  BoxedScorer scorer = intersect_scorers(std::move(boxed));
  for_each_pruning_scorer(-std::numeric_limits<float>::max(), *scorer, std::ref(top));
}

// Documents scored per query, next to the postings lengths.
void report_scored(benchmark::State& state) {
  // Averages the shared counter over the iterations, then resets it so the next run starts from
  // zero. The postings counter adds up the postings of the query's terms.
  state.counters["scored"] = static_cast<double>(MemoryTermScorer::scored) / static_cast<double>(state.iterations());
  MemoryTermScorer::scored = 0;
  size_t postings = 0;
  for (size_t t : terms_for(state.range(0))) postings += all_postings()[t].docs.size();
  state.counters["postings"] = static_cast<double>(postings);
}

// range(0): 0 rare term, 1 common term, 2 two common terms, 3 three common
// terms, 4 rare + common.
void BM_DisjunctionPruned(benchmark::State& state) {
  // all_postings() is called before the loop so generating the postings is not timed.
  auto terms = terms_for(state.range(0));
  all_postings();
  MemoryTermScorer::scored = 0;
  for (auto _ : state) {
    Top10 top;
    (void)max_score_union(TermDisjunction{scorers(terms)}, -std::numeric_limits<float>::max(), std::ref(top));
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
  report_scored(state);
}

// The same queries as the pruned benchmark, but with no score-bound skipping.
void BM_DisjunctionExhaustive(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  all_postings();
  MemoryTermScorer::scored = 0;
  for (auto _ : state) {
    Top10 top;
    exhaustive_union(scorers(terms), top);
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
  report_scored(state);
}

void BM_Conjunction(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  all_postings();
  for (auto _ : state) {
    Top10 top;
    (void)block_max_conjunction(scorers(terms), -std::numeric_limits<float>::max(), std::ref(top));
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

void BM_ConjunctionExhaustive(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  all_postings();
  for (auto _ : state) {
    Top10 top;
    exhaustive_intersection(scorers(terms), top);
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

// The postings above written as one field of a segment: the ".term",
// ".idx" and ".pos" files in a temporary folder, mapped back.
struct WrittenPostings {
  // Builds the temporary folder, writes all four terms with their frequencies into one "body"
  // field, and maps the files back. Any failure aborts. Norms come from the same ids as the
  // in-memory benchmarks, and the token total comes from length_for_norm_id.
  WrittenPostings() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sarnix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    auto directory = MmapDirectory::open(folder);
    if (!directory) std::abort();
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{RecordOption::Freq, true, "default"};
    builder.add_field("body", FieldType::text(text));
    const auto& ids = norm_ids();
    norms.emplace(FieldNormReader::from_bytes(common::OwnedBytes::copy_of(std::span<const uint8_t>(ids))));
    uint64_t tokens = 0;
    for (uint8_t id : ids) tokens += length_for_norm_id(id);
    {
      auto terms = directory->open_write("b.term");
      auto idx = directory->open_write("b.idx");
      auto pos = directory->open_write("b.pos");
      if (!terms || !idx || !pos) std::abort();
      InvertedIndexSerializer serializer(std::move(*terms), std::move(*idx), std::move(*pos), builder.build());
      auto field = serializer.new_field(0, tokens, norms);
      if (!field) std::abort();
      // The keys "t0" to "t3" are written in ascending byte order, and each writes its documents
      // in the ascending order of Postings.
      for (size_t t = 0; t < all_postings().size(); ++t) {
        const Postings& p = all_postings()[t];
        const std::string key = "t" + std::to_string(t);
        const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
        if (!field->new_term({bytes, key.size()}, static_cast<uint32_t>(p.docs.size()), true)) std::abort();
        for (size_t i = 0; i < p.docs.size(); ++i) field->write_doc(p.docs[i], p.tfs[i], {});
        if (!field->close_term()) std::abort();
      }
      if (!field->close() || !std::move(serializer).close()) std::abort();
    }
    auto term_file = CompositeFile::open(*directory->open_read("b.term"));
    auto idx_file = CompositeFile::open(*directory->open_read("b.idx"));
    auto pos_file = CompositeFile::open(*directory->open_read("b.pos"));
    if (!term_file || !idx_file || !pos_file) std::abort();
    const common::FileSlice term_section = *term_file->section(0);
    dictionary.emplace(*TermDictionary::open(term_section.slice_to(term_section.len() - 4)));
    postings_data = idx_file->section(0)->slice_from(8);
    // A missing positions section gives an empty slice instead of failing.
    positions_data = pos_file->section(0).value_or(common::FileSlice());
    // The average comes from the token total rather than from the raw ids as in average_length.
    average = static_cast<float>(tokens) / static_cast<float>(kDocs);
  }
  // Removes the folder and everything in it; any errors are ignored.
  ~WrittenPostings() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Each call looks up the term and decodes a fresh postings reader from the mapped data, weighted
  // by the dictionary's document frequency.
  std::unique_ptr<TermScorer> scorer(size_t t) const {
    const std::string key = "t" + std::to_string(t);
    auto info = dictionary->lookup(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    auto postings = read_postings(**info, postings_data, positions_data, RecordOption::Freq, RecordOption::Freq, kDocs);
    if (!postings) std::abort();
    Bm25Weight weight = Bm25Weight::for_one_term((*info)->doc_freq, kDocs, average);
    return std::make_unique<TermScorer>(std::move(*postings), *norms, std::move(weight), average);
  }

  std::filesystem::path folder;
  std::optional<FieldNormReader> norms;
  std::optional<TermDictionary> dictionary;
  common::FileSlice postings_data;
  common::FileSlice positions_data;
  float average = 1.0f;
};

// Built on the first call and destroyed at exit, which removes the folder.
const WrittenPostings& written() {
  static const WrittenPostings postings;
  return postings;
}

std::vector<std::unique_ptr<TermScorerBase>> real_scorers(const std::vector<size_t>& terms) {
  std::vector<std::unique_ptr<TermScorerBase>> out;
  for (size_t t : terms) out.push_back(written().scorer(t));
  return out;
}

void BM_RealDisjunctionPruned(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  // Calling written() before the loop keeps the writing out of the timing.
  written();
  for (auto _ : state) {
    Top10 top;
    // A single term goes through for_each_pruning_term; two or more terms go through block_wand.
    if (terms.size() == 1) {
      auto scorer = written().scorer(terms[0]);
      (void)for_each_pruning_term(-std::numeric_limits<float>::max(), *scorer, std::ref(top));
    } else {
      block_wand(TermDisjunction{real_scorers(terms)}, -std::numeric_limits<float>::max(), std::ref(top));
    }
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

void BM_RealDisjunctionExhaustive(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  written();
  for (auto _ : state) {
    Top10 top;
    exhaustive_union(real_scorers(terms), top);
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

void BM_RealConjunction(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  written();
  for (auto _ : state) {
    Top10 top;
    (void)block_max_conjunction(real_scorers(terms), -std::numeric_limits<float>::max(), std::ref(top));
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

void BM_RealConjunctionExhaustive(benchmark::State& state) {
  auto terms = terms_for(state.range(0));
  written();
  for (auto _ : state) {
    Top10 top;
    exhaustive_intersection(real_scorers(terms), top);
    benchmark::DoNotOptimize(top.buffer.threshold());
  }
}

// Disjunctions take shapes 0 to 4. Conjunctions take only the multi-term shapes 2 to 4.
BENCHMARK(BM_DisjunctionPruned)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisjunctionExhaustive)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Conjunction)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConjunctionExhaustive)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealDisjunctionPruned)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealDisjunctionExhaustive)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealConjunction)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealConjunctionExhaustive)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
