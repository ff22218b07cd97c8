// Phrase (2 and 3 terms, exact and with slop), phrase prefix and fuzzy
// queries over one segment of a million generated documents written through
// the segment writer: words from a vocabulary of 5,000 with Zipf
// frequencies (w0 is the most common, about 11% of the tokens), 12 each, or
// (the "Lines" corpus) lengths like transcript lines: 3 plus a geometric
// number (p = 0.08, at most 40 in all, about 14 on average).
// Each benchmark collects every match of the segment with its score
// (for_each), counts them (count, scoring off), or collects the top 10 as a
// search does (Top10). Long sloppy phrases run over a hundred documents of
// 10,000 tokens, and over small corpora of few words (see below); phrases
// over documents of millions of tokens time each way of walking a document
// (BM_LongDocument, BM_LongDocumentWalks). Times vary from one process to
// the next by up to a fifth (where the program lands in memory): compare
// walks within one run, and runs by their best.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "phrase_walks.h"
#include "sarnix/collector/top_score_collector.h"
#include "sarnix/query/fuzzy_query.h"
#include "sarnix/query/phrase_prefix_query.h"
#include "sarnix/query/phrase_query.h"

namespace {

using namespace sarnix;
using namespace velmora::bench;

constexpr uint32_t kDocs = 1'000'000;
constexpr int kTokensPerDoc = 12;
constexpr int kVocabulary = 5000;
constexpr uint32_t kLongDocs = 100;
constexpr int kLongTokens = 10'000;

enum class Lengths { Fixed, Lines, Long };

// The vocabulary's word of rank `rank`: "w" and the rank.
std::string word_name(size_t rank) {
  std::string out = "w";
  out += std::to_string(rank);
  return out;
}

// The corpus of the given lengths.
std::unique_ptr<Corpus> build_corpus(Lengths lengths) {
  std::vector<double> weights(kVocabulary);
  for (int r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / (r + 1);
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::mt19937 rng(1);
  std::geometric_distribution<int> extra(0.08);
  std::vector<std::string> first_doc;
  const uint32_t docs = lengths == Lengths::Long ? kLongDocs + 2 : kDocs;
  auto out = write_corpus(docs, [&](uint32_t d) {
    std::string text;
    if (lengths == Lengths::Long && d >= kLongDocs) {
      const bool x = d == kLongDocs;
      for (int t = 0; t < (x ? 15 : kLongTokens); ++t) text += x ? "x " : "y ";
    } else {
      const int tokens = lengths == Lengths::Fixed ? kTokensPerDoc
                         : lengths == Lengths::Long ? kLongTokens
                                                    : std::min(40, 3 + extra(rng));
      for (int t = 0; t < tokens; ++t) {
        const std::string token = word_name(word(rng));
        if (d == 0) first_doc.push_back(token);
        text += token + " ";
      }
    }
    return text;
  });
  out->first_doc = std::move(first_doc);
  return out;
}

// Built on first use; the folder is removed when the program ends.
const Corpus& corpus(Lengths lengths = Lengths::Fixed) {
  if (lengths == Lengths::Fixed) {
    static const std::unique_ptr<Corpus> fixed = build_corpus(Lengths::Fixed);
    return *fixed;
  }
  if (lengths == Lengths::Long) {
    static const std::unique_ptr<Corpus> long_docs = build_corpus(Lengths::Long);
    return *long_docs;
  }
  static const std::unique_ptr<Corpus> lines = build_corpus(Lengths::Lines);
  return *lines;
}

void run_scored(benchmark::State& state, const Query& query, Lengths lengths = Lengths::Fixed) {
  const Searcher& searcher = *corpus(lengths).searcher;
  auto weight = query.weight(ScoringMode::enabled(searcher, searcher));
  if (!weight) std::abort();
  uint64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    float sum = 0;
    auto done = (*weight)->for_each(searcher.segment_reader(0), [&](DocId, float s) {
      ++matches;
      sum += s;
    });
    if (!done) std::abort();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void run_count(benchmark::State& state, const Query& query, Lengths lengths = Lengths::Fixed) {
  const Searcher& searcher = *corpus(lengths).searcher;
  auto weight = query.weight(ScoringMode::disabled(*searcher.schema(), &searcher));
  if (!weight) std::abort();
  uint32_t matches = 0;
  for (auto _ : state) {
    auto count = (*weight)->count(searcher.segment_reader(0));
    if (!count) std::abort();
    matches = *count;
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = matches;
}

// The top 10 of the segment, as a search collects them.
void run_top10(benchmark::State& state, const Query& query, Lengths lengths = Lengths::Fixed) {
  const Searcher& searcher = *corpus(lengths).searcher;
  auto weight = query.weight(ScoringMode::enabled(searcher, searcher));
  if (!weight) std::abort();
  const TopScoreCollector collector(10, 0);
  for (auto _ : state) {
    auto best = collector.collect_segment(**weight, 0, searcher.segment_reader(0));
    if (!best) std::abort();
    benchmark::DoNotOptimize(best->data());
  }
}

// The two most common words after w0 (w1 ~5.5%, w2 ~3.7% of the tokens),
// two mid words, and three words, exact and with slop 2.
void BM_Phrase2Common(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w1", "w2"}), 0)); }
void BM_Phrase2CommonTop10(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w1", "w2"}), 0)); }
void BM_Phrase2CommonSlop2Top10(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w1", "w2"}), 2)); }
void BM_Phrase3Top10(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w1", "w2", "w3"}), 0)); }
void BM_Phrase3Slop2Top10(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w1", "w2", "w3"}), 2)); }
void BM_Phrase2CommonTop10Lines(benchmark::State& s) {
  run_top10(s, PhraseQuery(phrase({"w1", "w2"}), 0), Lengths::Lines);
}
void BM_Phrase2CommonSlop2Top10Lines(benchmark::State& s) {
  run_top10(s, PhraseQuery(phrase({"w1", "w2"}), 2), Lengths::Lines);
}
void BM_Phrase3Top10Lines(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w1", "w2", "w3"}), 0), Lengths::Lines); }
// Two words as common as the common terms of the term query benchmarks
// (w10 ~1.0%, w17 ~0.6% of the tokens).
void BM_Phrase2Common1PctTop10(benchmark::State& s) { run_top10(s, PhraseQuery(phrase({"w10", "w17"}), 0)); }
void BM_Phrase2Common1PctTop10Lines(benchmark::State& s) {
  run_top10(s, PhraseQuery(phrase({"w10", "w17"}), 0), Lengths::Lines);
}
// A common word and a word fifty times rarer (w1 ~5.5%, w60 ~0.1% of the tokens).
void BM_Phrase2CommonRarerTop10Lines(benchmark::State& s) {
  run_top10(s, PhraseQuery(phrase({"w1", "w60"}), 0), Lengths::Lines);
}
void BM_Phrase2CommonCount(benchmark::State& s) { run_count(s, PhraseQuery(phrase({"w1", "w2"}), 0)); }
void BM_Phrase2CommonSlop2(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w1", "w2"}), 2)); }
void BM_Phrase2Mid(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w20", "w30"}), 0)); }
void BM_Phrase2MidSlop2(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w20", "w30"}), 2)); }
void BM_Phrase3(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w1", "w2", "w3"}), 0)); }
void BM_Phrase3Slop2(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w1", "w2", "w3"}), 2)); }
void BM_Phrase3Mid(benchmark::State& s) { run_scored(s, PhraseQuery(phrase({"w10", "w20", "w30"}), 0)); }
// Long sloppy phrases over the Long corpus, scored and counted: n times one
// word (w0, x over the 15 x, y over the 10,000 y), against n different words
// (w1..wn) of the same length; a phrase that names w0 and w1 again among
// others (whose places of one word must take distinct occurrences); and one
// cut from a document. The argument is the slop.
std::vector<std::string> repeated(const std::string& w, size_t n) { return std::vector<std::string>(n, w); }
std::vector<std::string> distinct(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= n; ++i) out.push_back(word_name(i));
  return out;
}
std::vector<std::string> mixed(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(word_name(i % 4 == 0 ? 0 : i % 4 == 2 ? 1 : 10 + i));
  return out;
}
// 64 tokens of the first document from its 1000th on, every eighth swapped
// with the next: it matches within a slop, not exactly, and names w0 and
// other common words several times.
std::vector<std::string> text64() {
  const auto& doc = corpus(Lengths::Long).first_doc;
  std::vector<std::string> out(doc.begin() + 1000, doc.begin() + 1064);
  for (size_t i = 0; i + 1 < out.size(); i += 8) std::swap(out[i], out[i + 1]);
  return out;
}
uint32_t slop_of(const benchmark::State& s) { return static_cast<uint32_t>(s.range(0)); }
void BM_Long16xOver15x(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(repeated("x", 16)), slop_of(s)), Lengths::Long);
}
void BM_Long12Common(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(repeated("w0", 12)), slop_of(s)), Lengths::Long);
}
void BM_Long12CommonCount(benchmark::State& s) {
  run_count(s, PhraseQuery(phrase(repeated("w0", 12)), slop_of(s)), Lengths::Long);
}
void BM_Long12Distinct(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(distinct(12)), slop_of(s)), Lengths::Long);
}
void BM_Long12Mixed(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(mixed(12)), slop_of(s)), Lengths::Long);
}
void BM_Long64Common(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(repeated("w0", 64)), slop_of(s)), Lengths::Long);
}
void BM_Long64Distinct(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(distinct(64)), slop_of(s)), Lengths::Long);
}
void BM_Long64Text(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(text64()), slop_of(s)), Lengths::Long);
}
void BM_Long64yOver10000y(benchmark::State& s) {
  run_scored(s, PhraseQuery(phrase(repeated("y", 64)), slop_of(s)), Lengths::Long);
}
// Long sloppy phrases that name words again, whose places must take
// distinct occurrences, over five documents of 2,000 tokens from 20 words
// drawn uniformly ("u0".."u19") or from 50 with Zipf frequencies
// ("z0".."z49"): phrases of 30 to 47 words drawn the same way, or cut from
// a document with every eighth word swapped with the next; and phrases of
// 64 words over documents of 10,000 tokens from the same vocabularies or
// from 3 words. Each case reports its time, the fold's alone over the same
// documents (the same scorer told that no two places name one word: the
// answer when places may share an occurrence), the aim (4 x the fold plus
// 1 ms per document whose check reached the search) and whether the time
// is within it, and how many documents per run reached the search and
// spent its budget.
constexpr uint32_t kRepeatedDocs = 5;

struct RepeatedCorpus {
  std::unique_ptr<Corpus> corpus;
  int tokens;  // per document
  std::vector<std::vector<std::string>> docs;  // their tokens
  std::discrete_distribution<int> word;
  std::string prefix;
};

// Documents of `tokens` words from `words`, uniform or Zipf.
std::unique_ptr<RepeatedCorpus> build_repeated_corpus(int words, bool zipf, int tokens) {
  auto out = std::make_unique<RepeatedCorpus>();
  out->tokens = tokens;
  std::vector<double> weights(static_cast<size_t>(words));
  for (size_t r = 0; r < weights.size(); ++r) weights[r] = zipf ? 1.0 / static_cast<double>(r + 1) : 1.0;
  out->word = std::discrete_distribution<int>(weights.begin(), weights.end());
  out->prefix = zipf ? "z" : "u";
  std::mt19937 rng(zipf ? 7 : 5);
  out->docs.resize(kRepeatedDocs);
  for (auto& doc : out->docs) {
    for (int t = 0; t < tokens; ++t) doc.push_back(out->prefix + std::to_string(out->word(rng)));
  }
  out->corpus = write_corpus(kRepeatedDocs, [&](uint32_t d) {
    std::string text;
    for (const auto& token : out->docs[d]) text += token + " ";
    return text;
  });
  return out;
}

// Built on first use, per vocabulary and length.
RepeatedCorpus& repeated_corpus(int words, bool zipf, int tokens) {
  static std::map<std::tuple<int, bool, int>, std::unique_ptr<RepeatedCorpus>> built;
  auto& corpus = built[{words, zipf, tokens}];
  if (!corpus) corpus = build_repeated_corpus(words, zipf, tokens);
  return *corpus;
}

// The phrase of n words of the case: drawn, or cut from document n % 5.
std::vector<std::string> repeated_phrase(RepeatedCorpus& corpus, bool cut, size_t n) {
  std::vector<std::string> out;
  if (cut) {
    const auto& doc = corpus.docs[n % kRepeatedDocs];
    const size_t start = 37 * n % (doc.size() - n);
    out.assign(doc.begin() + static_cast<ptrdiff_t>(start), doc.begin() + static_cast<ptrdiff_t>(start + n));
    for (size_t i = 0; i + 1 < out.size(); i += 8) std::swap(out[i], out[i + 1]);
  } else {
    std::mt19937 rng(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) out.push_back(corpus.prefix + std::to_string(corpus.word(rng)));
  }
  return out;
}

// Every match of the phrase in the corpus's segment, scored, its places
// of one word told apart by `words` (empty: none are); returns the sum of
// the phrase counts, and adds the scorer's searches to `searches`.
uint64_t run_phrase_scorer(const RepeatedCorpus& corpus, const PhraseTerms& terms, uint32_t slop,
                           const std::vector<uint32_t>& words, DistinctPlaces::Searches& searches) {
  const SegmentReader& reader = corpus.corpus->searcher->segment_reader(0);
  auto postings = open_phrase_postings(reader, terms);
  auto norms = phrase_norms(reader, 0, true);
  if (!postings || !*postings || !norms) std::abort();
  const float average = static_cast<float>(corpus.tokens);
  PhraseScorer scorer(std::move(**postings), Bm25Weight::for_one_term(kRepeatedDocs, kRepeatedDocs, average),
                      std::move(*norms), slop, 0, average, words);
  uint64_t counts = 0;
  for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) counts += scorer.phrase_count();
  if (scorer.error()) std::abort();
  searches.searched += scorer.distinct_searches().searched;
  searches.spent += scorer.distinct_searches().spent;
  return counts;
}

// The phrase of `words` followed by the prefix `prefix`.
PhrasePrefixQuery phrase_prefix(const std::vector<std::string>& words, const std::string& prefix) {
  PhraseTerms terms = phrase(words);
  terms.emplace_back(words.size(), word(prefix));
  return PhrasePrefixQuery(terms);
}

// The one document of walrus_text (5,000,001 tokens). Phrases over it
// read only the stretches where a match can lie, around the rare word's
// occurrence when they name it.
const Corpus& long_document(bool middle) {
  static const std::unique_ptr<Corpus> first = write_documents({walrus_text(false)});
  static const std::unique_ptr<Corpus> in_middle = write_documents({walrus_text(true)});
  return middle ? *in_middle : *first;
}

struct LongDocumentCase {
  std::vector<std::string> words;
  uint32_t slop;
  std::string prefix;  // a phrase prefix query when not empty
};

std::vector<std::string> with_b(size_t n, const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> out = before;
  out.insert(out.end(), n, "b");
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

const std::vector<LongDocumentCase>& long_document_cases() {
  static const std::vector<LongDocumentCase> cases = {
      {with_b(20, {}, {"walrus"}), 30, ""},
      {with_b(20, {"walrus"}, {}), 30, ""},
      {with_b(20, {}, {}), 30, ""},
      {{"walrus", "b", "b", "b"}, 10, ""},
      {{"b", "b", "b", "walrus"}, 12, ""},
      {{"a", "b", "walrus"}, 10, ""},
      {{"walrus", "a", "b"}, 10, ""},
      {{"a", "b", "walrus"}, 0, ""},
      {{"b", "a", "b", "a", "b", "walrus"}, 0, ""},
      {{"a", "b", "a", "b"}, 0, ""},
      {{"walrus", "a"}, 0, "b"},
      {{"a", "b"}, 0, "walr"},
  };
  return cases;
}

// Arguments: the case, and whether the rare word stands in the middle.
// Reports the phrase's matches and count, the most heap the search held
// above what it held before (peak_MB), and the positions of the phrase's
// distinct words in the document, 4 bytes each (positions_MB).
void BM_LongDocument(benchmark::State& s) {
  const LongDocumentCase& c = long_document_cases()[static_cast<size_t>(s.range(0))];
  const Corpus& corpus = long_document(s.range(1) != 0);
  const Searcher& searcher = *corpus.searcher;
  s.SetLabel(phrase_label(c.words, c.slop, c.prefix));
  std::unique_ptr<Query> query;
  if (c.prefix.empty()) {
    query = std::make_unique<PhraseQuery>(phrase(c.words), c.slop);
  } else {
    query = std::make_unique<PhrasePrefixQuery>(phrase_prefix(c.words, c.prefix));
  }
  std::vector<std::string> distinct_words = c.words;
  if (!c.prefix.empty()) distinct_words.push_back(c.prefix == "walr" ? "walrus" : c.prefix);
  std::sort(distinct_words.begin(), distinct_words.end());
  distinct_words.erase(std::unique(distinct_words.begin(), distinct_words.end()), distinct_words.end());
  double positions = 0;
  for (const auto& w : distinct_words) positions += w == "walrus" ? 1 : kPairs;
  uint64_t matches = 0;
  double score_sum = 0;
  double peak_mb = 0;
  for (auto _ : s) {
    const int64_t before = g_heap.load();
    g_heap_peak.store(before);
    auto weight = query->weight(ScoringMode::enabled(searcher, searcher));
    if (!weight) std::abort();
    matches = 0;
    float sum = 0;
    auto done = (*weight)->for_each(searcher.segment_reader(0), [&](DocId, float score) {
      ++matches;
      sum += score;
    });
    if (!done) std::abort();
    benchmark::DoNotOptimize(sum);
    score_sum = sum;
    weight->reset();
    peak_mb = std::max(peak_mb, static_cast<double>(g_heap_peak.load() - before) / (1 << 20));
  }
  s.counters["matches"] = static_cast<double>(matches);
  s.counters["score_sum"] = score_sum;
  s.counters["peak_MB"] = peak_mb;
  s.counters["positions_MB"] = positions * 4 / (1 << 20);
}

// Long documents of other shapes (see shape_documents), where each way of
// walking a document has its own cost: the automatic choice against every
// walk forced.
const Corpus& shaped_corpus(Shape shape) {
  static std::map<Shape, std::unique_ptr<Corpus>> built;
  auto& corpus = built[shape];
  if (!corpus) corpus = write_documents(shape_documents(shape));
  return *corpus;
}

struct ShapeCase {
  Shape shape;
  std::vector<std::string> words;
  uint32_t slop;
  std::vector<std::string> suffixes;  // a phrase prefix's expansions when not empty
};

const std::vector<ShapeCase>& shape_cases() {
  static const std::vector<ShapeCase> cases = {
      {Shape::Quarter, {"b", "ab"}, 0, {}},
      {Shape::Quarter, {"ab", "b", "ab"}, 0, {}},
      {Shape::Quarter, {"ab", "b"}, 2, {}},
      {Shape::Quarter, {"ab", "c1", "b"}, 3, {}},
      {Shape::Falling, {"g", "h"}, 0, {}},
      {Shape::Falling, {"h", "a"}, 0, {}},
      {Shape::Falling, {"d", "g", "b"}, 0, {}},
      {Shape::Falling, {"b", "a", "c", "a"}, 0, {}},
      {Shape::Falling, {"h", "g", "f", "e", "d"}, 0, {}},
      {Shape::Falling, {"g", "d", "e", "e", "b"}, 0, {}},
      {Shape::Falling, {"a", "f", "h", "d", "c", "e", "f", "b", "g"}, 0, {"e"}},
      {Shape::Falling, {"g", "h", "g"}, 4, {}},
      {Shape::Scattered, {"x", "y", "z", "xb", "m", "a", "b", "c"}, 2, {}},
      {Shape::Scattered, {"z", "xa", "a", "m"}, 5, {}},
      {Shape::Scattered, {"a", "x", "b", "y"}, 3, {}},
      {Shape::Halves, {"a", "c", "c", "c"}, 30, {}},
      {Shape::Halves, {"a", "b", "a", "c"}, 100, {}},
      {Shape::Halves, {"b", "a", "c"}, 0, {}},
      {Shape::HalvesApart, {"a", "c", "c", "c"}, 30, {}},
      {Shape::HalvesApart, {"a", "b", "a", "c"}, 100, {}},
      {Shape::HalvesApart, {"b", "c"}, 100, {}},
      {Shape::HalvesApart, {"a", "b"}, 3, {}},
  };
  return cases;
}

// Argument: the case. Reports each walk's best time (auto_ms, direct_ms,
// whole_ms, stretches_ms; direct is the walk over every position that the
// others replace) and heap peak (*_MB), and the positions of the phrase's
// distinct words, 4 bytes each (positions_MB). A forced walk whose peak
// passes its positions by more than 64 MB does not count as the best. The
// aim: auto within 1.1 x the best + 0.1 ms and 1.1 x direct + 0.1 ms
// (within = 1); equal = 1 when every walk found the same matches and score
// sum.
void BM_LongDocumentWalks(benchmark::State& s) {
  const ShapeCase& c = shape_cases()[static_cast<size_t>(s.range(0))];
  s.SetLabel(shape_name(c.shape) + " " + phrase_label(c.words, c.slop, c.suffixes.empty() ? "" : c.suffixes[0]));
  const Corpus& corpus = shaped_corpus(c.shape);
  WalkComparison walks;
  for (auto _ : s) walks = compare_walks(corpus, {c.words, c.slop, c.suffixes}, 300'000);
  report_walks(s, walks);
}

// Arguments: the vocabulary's size, whether Zipf (else uniform), whether
// cut (else drawn), the phrase's length, the slop and the documents' length.
void BM_RepeatedWords(benchmark::State& s) {
  RepeatedCorpus& corpus =
      repeated_corpus(static_cast<int>(s.range(0)), s.range(1) != 0, static_cast<int>(s.range(5)));
  const PhraseTerms terms = phrase(repeated_phrase(corpus, s.range(2) != 0, static_cast<size_t>(s.range(3))));
  const uint32_t slop = static_cast<uint32_t>(s.range(4));
  const std::vector<uint32_t> words = phrase_words(terms);
  using Clock = std::chrono::steady_clock;
  DistinctPlaces::Searches searches;
  uint64_t counts = 0;
  const auto start = Clock::now();
  for (auto _ : s) counts = run_phrase_scorer(corpus, terms, slop, words, searches);
  const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The fold alone, as many times.
  DistinctPlaces::Searches none;
  uint64_t fold_counts = 0;
  const auto fold_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < s.iterations(); ++i) {
    fold_counts = run_phrase_scorer(corpus, terms, slop, {}, none);
    benchmark::DoNotOptimize(fold_counts);
  }
  const double runs = static_cast<double>(s.iterations());
  const double fold_ms = std::chrono::duration<double, std::milli>(Clock::now() - fold_start).count() / runs;
  const double searched = static_cast<double>(searches.searched) / runs;
  const double aim_ms = 4 * fold_ms + searched;
  s.counters["counts"] = static_cast<double>(counts);
  s.counters["fold_counts"] = static_cast<double>(fold_counts);
  s.counters["fold_ms"] = fold_ms;
  s.counters["aim_ms"] = aim_ms;
  s.counters["within"] = total_ms / runs <= aim_ms ? 1 : 0;
  s.counters["searched"] = searched;
  s.counters["spent"] = static_cast<double>(searches.spent) / runs;
}
// The cases: each vocabulary (`words`, `zipf`) by every phrase length, slop
// and kind.
void repeated_cases(benchmark::internal::Benchmark* b, std::vector<std::pair<int, int>> vocabularies,
                    std::vector<int64_t> lengths, std::vector<int64_t> slops, int64_t tokens) {
  b->ArgNames({"words", "zipf", "cut", "n", "slop", "tokens"})->Unit(benchmark::kMillisecond);
  for (const auto& [words, zipf] : vocabularies) {
    for (int64_t slop : slops) {
      for (int64_t n : lengths) {
        for (int64_t cut : {0, 1}) b->Args({words, zipf, cut, n, slop, tokens});
      }
    }
  }
}

// "w1 w2*": fifty expansions of w2 (w2, w20..w29, w200..); a single phrase
// term scores every match 1.0.
void BM_PhrasePrefix(benchmark::State& s) { run_scored(s, phrase_prefix({"w1"}, "w2")); }
void BM_PhrasePrefix2(benchmark::State& s) { run_scored(s, phrase_prefix({"w1", "w2"}, "w3")); }
void BM_PhrasePrefixTop10(benchmark::State& s) { run_top10(s, phrase_prefix({"w1"}, "w2")); }
void BM_PhrasePrefix2Top10(benchmark::State& s) { run_top10(s, phrase_prefix({"w1", "w2"}, "w3")); }
void BM_Fuzzy1(benchmark::State& s) { run_scored(s, FuzzyTermQuery(word("w1234"), 1, true)); }
void BM_Fuzzy2(benchmark::State& s) { run_scored(s, FuzzyTermQuery(word("w1234"), 2, true)); }

BENCHMARK(BM_Phrase2Common)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonTop10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonSlop2Top10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3Top10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3Slop2Top10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonTop10Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonSlop2Top10Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3Top10Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2Common1PctTop10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2Common1PctTop10Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonRarerTop10Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2CommonSlop2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2Mid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase2MidSlop2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3Slop2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phrase3Mid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Long16xOver15x)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long12Common)->Arg(60)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long12CommonCount)->Arg(60)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long12Distinct)->Arg(60)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long12Mixed)->Arg(2)->Arg(60)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long64Common)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long64Distinct)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long64Text)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Long64yOver10000y)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedWords)->Apply([](benchmark::internal::Benchmark* b) {
  repeated_cases(b, {{20, 0}, {50, 1}}, {30, 38, 47}, {60, 200, 1000}, 2000);
});
BENCHMARK(BM_RepeatedWords)->Apply([](benchmark::internal::Benchmark* b) {
  repeated_cases(b, {{20, 0}, {50, 1}, {3, 0}}, {64}, {60, 200, 1000}, 10000);
});
BENCHMARK(BM_LongDocument)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"case", "middle"})->Unit(benchmark::kMillisecond);
  for (int64_t middle : {0, 1}) {
    for (size_t c = 0; c < long_document_cases().size(); ++c) b->Args({static_cast<int64_t>(c), middle});
  }
});
BENCHMARK(BM_LongDocumentWalks)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"case"})->Unit(benchmark::kMillisecond)->Iterations(1);
  for (size_t c = 0; c < shape_cases().size(); ++c) b->Arg(static_cast<int64_t>(c));
});
BENCHMARK(BM_PhrasePrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhrasePrefix2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhrasePrefixTop10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhrasePrefix2Top10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fuzzy1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fuzzy2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
