// The automatic phrase walk against every walk forced, over a grid of long
// documents rather than chosen shapes, with the allocator's churn taken
// out (freed memory stays with the program). Each point is one phrase over
// one document: its walks' best times (auto_ms, direct_ms, whole_ms,
// stretches_ms), heap peaks (*_MB), the aim (aim_ms: 1.1 x the best forced
// walk + 0.1 ms and 1.1 x direct + 0.1 ms, a forced walk whose peak passes
// the phrase's positions by more than 64 MB not counting as the best),
// within = 1 when auto is within it, equal = 1 when every walk found the
// same matches and score sum.
//
// The points:
// - "grid": documents of 100k, 1M and 4M tokens where each word of a
//   palette takes a share of the tokens (0.1, 1, 3, 6, 15, 25 or 40%),
//   placed independently ("indep") or, up to 25%, in bursts (each word in a
//   random half of the runs of 2,000 tokens, twice as dense there:
//   "bursty"), the rest from 100 filler words; two words of
//   every pair of shares and every slop (0, 1, 2, 3, 5, 10, 30, 100; the
//   bursty pairs at slops 0, 1, 5 and 30), and 360 drawn phrases of three
//   to five words, half of them naming a word twice, each with a drawn slop,
//   over every size;
// - "english": documents of 1M and 3M tokens of real English paragraphs
//   (bench/english_text.sh writes them; VELMORA_BENCH_ENGLISH names the
//   file, bench-data/english.txt by default) with phrases of 2 to 5 words
//   cut from them, exact and sloppy, and a few of common words.
//
// At the end it prints, for the points that ran (--benchmark_filter picks
// them by name: grid/words:N/doc:SIZE/PLACEMENT/shares:.../slop:N and
// english/doc:SIZE/...), the worst point on each axis by auto / aim and
// the points not within the aim or not equal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "phrase_walks.h"

namespace {

using namespace velmora::bench;

const std::vector<uint64_t> kSizes = {100'000, 1'000'000, 4'000'000};
const uint32_t kSlops[] = {0, 1, 2, 3, 5, 10, 30, 100};
constexpr int kFillers = 100;
constexpr uint64_t kBurst = 2000;
constexpr int kDrawn = 360;
// Each point's walks run at least three times each, more while they take
// under this in all.
constexpr double kBudgetMs = 200;

std::string size_name(uint64_t tokens) {
  return tokens >= 1'000'000 ? std::to_string(tokens / 1'000'000) + "M" : std::to_string(tokens / 1000) + "k";
}

std::string share_name(double percent) {
  char out[16];
  std::snprintf(out, sizeof out, "%g", percent);
  return out;
}

// A document's words and their shares (in percent); every palette is one
// document of each size, its words named by the palette's letter and the
// word's place ("pa0", "pa1", ...).
struct Palette {
  char letter;
  std::vector<double> shares;
  bool bursty;
};

const std::vector<Palette>& palettes() {
  static const std::vector<Palette> out = {
      {'a', {40, 25, 15, 6, 3, 1, 0.1}, false},
      {'b', {40, 40, 6, 6, 3, 3, 0.1, 0.1}, false},
      {'c', {25, 25, 15, 15, 6, 3, 1, 1, 0.1, 0.1}, false},
      {'d', {15, 15, 15, 6, 6, 6, 3, 3, 3, 1, 1, 1, 0.1, 0.1, 0.1}, false},
      {'e', {40, 25, 25, 6, 1, 1, 0.1}, false},
      // Doubled in their runs, these shares still fit in the tokens.
      {'f', {25, 15, 6, 3, 1, 0.1}, true},
  };
  return out;
}

std::string palette_word(const Palette& p, size_t i) { return std::string("p") + p.letter + std::to_string(i); }

// One segment per size, one document per palette; built on first use.
const Corpus& grid_corpus(uint64_t tokens) {
  static std::map<uint64_t, std::unique_ptr<Corpus>> built;
  auto& corpus = built[tokens];
  if (corpus) return *corpus;
  std::mt19937 rng(static_cast<uint32_t>(tokens / 1000));
  corpus = write_corpus(static_cast<uint32_t>(palettes().size()), [&](uint32_t d) {
    const Palette& p = palettes()[d];
    std::vector<std::string> words;
    std::vector<double> shares;
    for (size_t i = 0; i < p.shares.size(); ++i) {
      words.push_back(palette_word(p, i));
      shares.push_back(p.shares[i] / 100);
    }
    return shares_text(tokens, words, shares, kFillers, rng, p.bursty ? kBurst : 0);
  });
  return *corpus;
}

struct English {
  std::vector<std::string> words;                // the longest document's tokens; the others are its beginning
  std::vector<std::unique_ptr<Corpus>> corpora;  // one segment of one document per size
};
const std::vector<uint64_t> kEnglishSizes = {1'000'000, 3'000'000};

// Built on first use; null when there is no text.
const English* english() {
  static const std::unique_ptr<English> built = [] {
    auto out = std::make_unique<English>();
    out->words = english_words(kEnglishSizes.back(), 3);
    if (out->words.empty()) return std::unique_ptr<English>();
    for (uint64_t tokens : kEnglishSizes) {
      out->corpora.push_back(
          write_documents({joined({out->words.begin(), out->words.begin() + static_cast<ptrdiff_t>(tokens)})}));
    }
    return out;
  }();
  return built.get();
}

// A point's place on each axis, for the summary.
struct Point {
  std::string name;
  std::string label;
  std::string doc;      // "100k", "1M", "4M", or "english 1M"...
  size_t words = 0;     // places in the phrase
  bool repeat = false;  // a word named twice
  bool bursty = false;
  std::vector<std::string> shares;  // the distinct words' shares
  uint32_t slop = 0;
};

struct Outcome {
  Point point;
  WalkComparison walks;
};
std::vector<Outcome> g_outcomes;

void report(benchmark::State& s, const Point& point, const WalkComparison& walks) {
  report_walks(s, walks);
  g_outcomes.push_back({point, walks});
}

// Registers a grid point: the palette's words at `places` (indices into its
// words), over every size.
void register_grid(const Palette& p, const std::vector<size_t>& places, uint32_t slop) {
  WalkCase c;
  c.slop = slop;
  std::set<size_t> distinct(places.begin(), places.end());
  std::string shares;
  Point point;
  for (size_t place : places) {
    c.words.push_back(palette_word(p, place));
    if (!shares.empty()) shares += ',';
    shares += share_name(p.shares[place]);
  }
  for (size_t place : distinct) point.shares.push_back(share_name(p.shares[place]));
  point.words = places.size();
  point.repeat = distinct.size() < places.size();
  point.bursty = p.bursty;
  point.slop = slop;
  point.label = phrase_label(c.words, slop);
  for (uint64_t tokens : kSizes) {
    point.doc = size_name(tokens);
    point.name = "grid/words:" + std::to_string(places.size()) + "/doc:" + point.doc + "/" +
                 (p.bursty ? "bursty" : "indep") + "/shares:" + shares + "/slop:" + std::to_string(slop);
    benchmark::RegisterBenchmark(point.name.c_str(),
                                 [c, point, tokens](benchmark::State& s) {
                                   s.SetLabel(point.label);
                                   const Corpus& corpus = grid_corpus(tokens);
                                   WalkComparison walks;
                                   for (auto _ : s) {
                                     walks = compare_walks(corpus, c, static_cast<float>(tokens), 3, kBudgetMs);
                                   }
                                   report(s, point, walks);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

void register_grid_points() {
  const auto& all = palettes();
  const Palette& a = all[0];
  // Two words: every ordered pair of shares; two words of one share come
  // from the palettes that hold two.
  auto pair_of = [&](size_t i, size_t j, uint32_t slop) {
    if (i != j) return register_grid(a, {i, j}, slop);
    const double share = a.shares[i];
    for (const Palette& p : all) {
      if (p.bursty) continue;
      for (size_t k = 0; k + 1 < p.shares.size(); ++k) {
        if (p.shares[k] == share && p.shares[k + 1] == share) return register_grid(p, {k, k + 1}, slop);
      }
    }
  };
  for (uint32_t slop : kSlops) {
    for (size_t i = 0; i < a.shares.size(); ++i) {
      for (size_t j = 0; j < a.shares.size(); ++j) pair_of(i, j, slop);
    }
  }
  const Palette& bursty = all.back();
  for (uint32_t slop : {0u, 1u, 5u, 30u}) {
    for (size_t i = 0; i < bursty.shares.size(); ++i) {
      for (size_t j = 0; j < bursty.shares.size(); ++j) {
        if (i != j) register_grid(bursty, {i, j}, slop);
      }
    }
  }
  // Three to five places from a drawn palette, half of them naming a word
  // twice, with a drawn slop.
  std::mt19937 rng(29);
  for (int n = 0; n < kDrawn; ++n) {
    const Palette& p = all[rng() % all.size()];
    const size_t places = 3 + rng() % 3;
    const bool repeat = n % 2 == 1;
    std::vector<size_t> order(p.shares.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<size_t> chosen(order.begin(), order.begin() + static_cast<ptrdiff_t>(repeat ? places - 1 : places));
    if (repeat) chosen.push_back(chosen[rng() % chosen.size()]);
    std::shuffle(chosen.begin(), chosen.end(), rng);
    register_grid(p, chosen, kSlops[rng() % std::size(kSlops)]);
  }
}

// Phrases cut from the English text (it is the same for every run, so the
// phrases are drawn when the text is first read): per size, 48 phrases of 2
// to 5 words, half exact, half with a drawn slop whose words skip one or
// two words of the text; and common words near and apart.
constexpr int kEnglishCut = 48;

void run_english(benchmark::State& s, const std::string& name, size_t doc, int cut, const WalkCase& named) {
  const English* text = english();
  if (text == nullptr) {
    s.SkipWithError("no English text: run bench/english_text.sh bench-data/english.txt");
    return;
  }
  WalkCase c = named;
  Point point;
  point.doc = "english " + size_name(kEnglishSizes[doc]);
  if (cut >= 0) {
    std::mt19937 rng(static_cast<uint32_t>(1000 * doc + static_cast<size_t>(cut)));
    const size_t words = 2 + static_cast<size_t>(cut) % 4;
    const bool sloppy = cut % 8 >= 4;
    const uint32_t skipped = sloppy ? 1 + rng() % 2 : 0;
    const uint32_t slops[] = {1, 2, 3, 5, 10};
    c.slop = sloppy ? std::max(skipped, slops[rng() % std::size(slops)]) : 0;
    const uint64_t start = rng() % (kEnglishSizes[doc] - 16);
    std::vector<std::string> window(text->words.begin() + static_cast<ptrdiff_t>(start),
                                    text->words.begin() + static_cast<ptrdiff_t>(start + words + skipped));
    // The first and last words stay, so the phrase matches within its slop.
    for (uint32_t i = 0; i < skipped; ++i) {
      window.erase(window.begin() + 1 + static_cast<ptrdiff_t>(rng() % (window.size() - 2)));
    }
    c.words = window;
  }
  point.words = c.words.size();
  point.repeat = std::set<std::string>(c.words.begin(), c.words.end()).size() < c.words.size();
  point.slop = c.slop;
  point.name = name;
  point.label = phrase_label(c.words, c.slop);
  s.SetLabel(point.label);
  WalkComparison walks;
  for (auto _ : s) walks = compare_walks(*text->corpora[doc], c, static_cast<float>(kEnglishSizes[doc]), 3, kBudgetMs);
  report(s, point, walks);
}

void register_english_points() {
  const std::vector<WalkCase> named = {
      {{"of", "the"}, 1, {}}, {{"the", "of"}, 1, {}},  {{"in", "the"}, 2, {}},
      {{"of", "the"}, 0, {}}, {{"and", "the"}, 5, {}}, {{"the", "lord", "and"}, 3, {}},
  };
  for (size_t doc = 0; doc < kEnglishSizes.size(); ++doc) {
    const std::string prefix = "english/doc:" + size_name(kEnglishSizes[doc]) + "/";
    for (size_t i = 0; i < named.size(); ++i) {
      const std::string name = prefix + "common/" + std::to_string(i);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [name, doc, c = named[i]](benchmark::State& s) { run_english(s, name, doc, -1, c); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
    for (int cut = 0; cut < kEnglishCut; ++cut) {
      const std::string name = prefix + "cut/" + std::to_string(cut);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [name, doc, cut](benchmark::State& s) { run_english(s, name, doc, cut, {}); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// The worst point of each group by auto / aim, and how many of the group's
// points were not within the aim.
void print_summary() {
  if (g_outcomes.empty()) return;
  struct Group {
    const Outcome* worst = nullptr;
    int points = 0;
    int outside = 0;
  };
  std::map<std::string, Group> groups;
  auto add = [&](const std::string& axis, const Outcome& o) {
    Group& g = groups[axis];
    ++g.points;
    if (!o.walks.within) ++g.outside;
    if (g.worst == nullptr || o.walks.ratio() > g.worst->walks.ratio()) g.worst = &o;
  };
  int outside = 0;
  int unequal = 0;
  for (const Outcome& o : g_outcomes) {
    const Point& p = o.point;
    const bool in_english = p.doc.rfind("english", 0) == 0;
    add(std::string("all"), o);
    add("words " + std::to_string(p.words), o);
    add("slop " + std::to_string(p.slop), o);
    add("doc " + p.doc, o);
    add(std::string(p.repeat ? "a word named twice" : "no word named twice"), o);
    if (!in_english) {
      add(std::string(p.bursty ? "placement bursty" : "placement indep"), o);
      for (const auto& share : p.shares) add("share " + share + "%", o);
    } else {
      add(std::string("english"), o);
    }
    outside += o.walks.within ? 0 : 1;
    unequal += o.walks.equal ? 0 : 1;
  }
  std::printf("\nWorst point by auto / aim on each axis (%zu points; not within the aim: %d; walks not equal: %d)\n",
              g_outcomes.size(), outside, unequal);
  std::printf("%-22s %6s %8s %7s %9s %9s %9s %9s %9s  %s\n", "axis", "points", "outside", "ratio", "auto_ms", "aim_ms",
              "direct_ms", "whole_ms", "stretch_ms", "point");
  for (const auto& [axis, g] : groups) {
    const WalkComparison& w = g.worst->walks;
    std::printf("%-22s %6d %8d %7.2f %9.3f %9.3f %9.3f %9.3f %9.3f  %s %s\n", axis.c_str(), g.points, g.outside,
                w.ratio(), w.runs[0].ms, w.aim_ms, w.runs[1].ms, w.runs[2].ms, w.runs[3].ms,
                g.worst->point.name.c_str(), g.worst->point.label.c_str());
  }
  if (outside + unequal == 0) return;
  std::printf("\nPoints not within the aim or not equal:\n");
  for (const Outcome& o : g_outcomes) {
    if (o.walks.within && o.walks.equal) continue;
    const WalkComparison& w = o.walks;
    std::printf("%7.2f %9.3f %9.3f %9.3f %9.3f %9.3f  %s %s", w.ratio(), w.runs[0].ms, w.aim_ms, w.runs[1].ms,
                w.runs[2].ms, w.runs[3].ms, o.point.name.c_str(), o.point.label.c_str());
    if (!w.equal) {
      std::printf("  NOT EQUAL, matches (score sum):");
      for (size_t i = 0; i < w.runs.size(); ++i) {
        std::printf(" %s %llu (%.9g)", kWalkNames[i], static_cast<unsigned long long>(w.runs[i].matches),
                    w.runs[i].score_sum);
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_grid_points();
  register_english_points();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}
