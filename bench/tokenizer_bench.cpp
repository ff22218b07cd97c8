// Throughput of text analysis and of the indexing arena's hash map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sarnix-stacker/arena_hashmap.h"
#include "sarnix/tokenizer/tokenizer_manager.h"

namespace {

// About 1 MB of sentence-like text drawn from the given words.
std::string generate_text(const std::vector<std::string>& words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text;
  bool sentence_start = true;
  // Generation stops once the text reaches 1 MiB (1,048,576 bytes), so it ends slightly past that,
  // by one word and its separator.
  while (text.size() < (1u << 20)) {
    std::string word = words[rng() % words.size()];
    // Only a first letter from a to z is lowered by 0x20 into upper case, so "the" becomes "The"
    // while "2024" or "Q3" stay as they are.
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 0x20);
    text += word;
    // One draw in 16 ends the sentence and capitalizes the next word, one in 16 adds a comma, and
    // the rest add a space.
    const uint32_t r = rng() % 16;
    sentence_start = r == 0;
    text += r == 0 ? ". " : r == 1 ? ", " : " ";
  }
  return text;
}

const std::vector<std::string> kEnglish = {
    "the",     "meeting", "agenda",    "we",      "discussed", "quarterly", "results", "and",   "action",
    "items",   "for",     "next",      "week",    "transcript", "speaker", "said",    "that",  "project",
    "timeline", "is",     "on",        "track",   "budget",    "review",    "follow",  "up",    "with",
    "design",  "team",    "about",     "launch",  "customer",  "feedback",  "2024",    "Q3",    "roadmap"};

const std::vector<std::string> kMixed = {
    "the",  "meeting", "r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9", "\xC3\x89" "COLE", "stra\xC3\x9F" "e",
    "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
    "\xE4\xBC\x9A\xE8\xAD\xB0", "d\xC3\xA9j\xC3\xA0-vu", "na\xC3\xAFve", "notes", "42", "\xC4\xB0stanbul"};

void run_analyzer(benchmark::State& state, const char* analyzer, const std::string& text) {
  // The analyzer is looked up once, outside the timed loop, so only tokenizing is measured.
  auto chain = *sarnix::TokenizerManager::make_default().get(analyzer);
  uint64_t tokens = 0;
  for (auto _ : state) {
    auto stream = chain.token_stream(text);
    while (stream->advance()) {
      benchmark::DoNotOptimize(stream->token().text.data());
      ++tokens;
    }
  }
  // Each iteration consumes the whole text, so bytes processed equal iterations times its size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_DefaultAnalyzerAscii(benchmark::State& state) {
  // Static, so the text is generated once; both benchmarks on kEnglish use seed 7 and so analyze
  // identical text.
  static const std::string text = generate_text(kEnglish, 7);
  run_analyzer(state, "default", text);
}
BENCHMARK(BM_DefaultAnalyzerAscii);

void BM_DefaultAnalyzerMixed(benchmark::State& state) {
  static const std::string text = generate_text(kMixed, 11);
  run_analyzer(state, "default", text);
}
BENCHMARK(BM_DefaultAnalyzerMixed);

void BM_EnStemAnalyzerAscii(benchmark::State& state) {
  static const std::string text = generate_text(kEnglish, 7);
  run_analyzer(state, "en_stem", text);
}
BENCHMARK(BM_EnStemAnalyzerAscii);

void BM_ArenaHashMapMillionDistinctTerms(benchmark::State& state) {
  std::vector<std::string> terms;
  terms.reserve(1'000'000);
  // Multiplying by 7919 keeps the million terms distinct ("term0", "term7919", "term15838"), and
  // they are built before timing starts.
  for (uint64_t i = 0; i < 1'000'000; ++i) terms.push_back("term" + std::to_string(i * 7919));
  for (auto _ : state) {
    // A new map is made each iteration, starting at capacity 1 << 12 (4,096), so each pass inserts
    // a million terms into an empty map.
    auto map = sarnix::stacker::StandaloneArenaHashMap::with_capacity(1 << 12);
    for (const auto& term : terms) {
      // The updater sees no value for a new term and stores 1; since all terms differ, every entry
      // ends at 1.
      auto r = map.update_or_create<uint32_t>(term, [](std::optional<uint32_t> v) { return v.value_or(0) + 1; });
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(map.len());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * terms.size()));
}
BENCHMARK(BM_ArenaHashMapMillionDistinctTerms)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
