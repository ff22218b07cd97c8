// One phrase query in a process of its own, as a search runs one: the
// process opens an index written once on disk, runs the query once (or a
// few times) with the allocator as the environment sets it, and reports
// what the query cost.
//
//     phrase_one_query shapes
//     phrase_one_query write SHAPE DIR
//     phrase_one_query corpus SHAPE FILE
//     phrase_one_query query DIR [--slop N] [--prefix P] [--walk auto|direct|whole|stretches] [--touch-index]
//                                [--repeat N] WORD...
//
// `write` writes the shape's documents (see `shapes`) as one segment into
// DIR, which it creates; a DIR that already holds an index is kept as it
// is. `corpus` writes them instead as a corpus for `sarnix-bench index`,
// one `{"id": N, "text": "..."}` line per document, ids from 0.
//
// `query` looks the words up in the field "text" (what `sarnix-bench index`
// names it, beside its "id") or else "body" (what `write` names its only
// field); an index with neither, or whose field holds no positions, gives
// status 1. It prints one JSON line:
//
//     {"ms": 0.352, "minflt": 170, "matches": 1, "score_sum": 12.75}
//
// - `ms`: wall time of the query, from its weight to the last match scored,
//   over every segment (opening the index is not counted);
// - `minflt`: the process's minor page faults during that time;
// - `matches`, `score_sum`: the documents that matched and the sum of their
//   BM25 scores (the same in every walk).
// With --repeat N (default 1) the query runs N times in turn, each with a
// weight and scorers of its own as a search makes them, and `ms` and
// `minflt` are the last run's: what a query costs once the process has
// already run it, with whatever memory the earlier runs left behind. The
// line then ends with the first run's figures:
//
//     {"ms": 0.301, "minflt": 3, "matches": 1, "score_sum": 12.75, "first_ms": 0.352, "first_minflt": 170}
//
// A run whose matches or score sum differ from the first's gives status 1.
// With --touch-index, every page of the index files that the opened index
// maps is read before the first run, so that `minflt` counts the query's
// own memory and not the first reads of the files.
// A bad command line gives status 2, an index that cannot be read status 1.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "phrase_corpus.h"
#include "sarnix/query/automaton_weight.h"
#include "sarnix/query/phrase_prefix_query.h"
#include "sarnix/query/phrase_prefix_scorer.h"
#include "sarnix/query/reader_access.h"
#include "sarnix/schema/schema.h"

namespace {

using namespace sarnix;
using namespace velmora::bench;

// `tokens` tokens where "p" takes 6% and "q" 1%, the rest 100 filler words.
std::string pq_text(uint64_t tokens, std::mt19937& rng) {
  return shares_text(tokens, {"p", "q"}, {0.06, 0.01}, 100, rng);
}

// `tokens` letters with "a" at 39% and "b".."h" sharing the rest as 1/k.
std::string a39_text(uint64_t tokens, std::mt19937& rng) {
  std::vector<double> weights = {0};
  double rest = 0;
  for (int k = 2; k <= 8; ++k) rest += 1.0 / k;
  for (int k = 2; k <= 8; ++k) weights.push_back(0.61 / k / rest);
  weights[0] = 0.39;
  return letters_text(tokens, weights, rng);
}

// `count` documents of `tokens` English words, each from the paragraphs
// in an order of its own.
std::vector<std::string> english_documents(uint64_t tokens, uint32_t count = 1) {
  std::vector<std::string> docs;
  for (uint32_t d = 0; d < count; ++d) {
    std::vector<std::string> words = english_words(tokens, 3 + d);
    if (words.empty()) return {};
    docs.push_back(joined(words));
  }
  return docs;
}

struct ShapeEntry {
  const char* name;
  const char* about;
  std::function<std::vector<std::string>()> documents;
};

const std::vector<ShapeEntry>& shapes() {
  static const std::vector<ShapeEntry> out = {
      {"walrus-first", "5,000,001 tokens: \"walrus\", then \"a b\" repeated",
       [] { return std::vector{walrus_text(false)}; }},
      {"walrus-middle", "5,000,001 tokens: \"a b\" repeated, \"walrus\" in the middle",
       [] { return std::vector{walrus_text(true)}; }},
      {"quarter", "700,000 tokens, \"b\" 24%, \"ab\" 4%", [] { return shape_documents(Shape::Quarter); }},
      {"falling", "1M tokens of a..h, the k-th at weight 1/k", [] { return shape_documents(Shape::Falling); }},
      {"scattered", "three documents of 300,000 tokens of a, b, c, m and 20 each of x, y, z, xa, xb",
       [] { return shape_documents(Shape::Scattered); }},
      {"halves", "300,000 tokens: \"a b\" repeated, then \"a c\"", [] { return shape_documents(Shape::Halves); }},
      {"halves-apart", "300,000 tokens: \"a b\" repeated, then \"c d\"",
       [] { return shape_documents(Shape::HalvesApart); }},
      {"pq", "1M tokens: \"p\" 6%, \"q\" 1%, 100 filler words",
       [] {
         std::mt19937 rng(1);
         return std::vector{pq_text(1'000'000, rng)};
       }},
      {"pq-ten", "ten documents of 1M tokens, each as pq",
       [] {
         std::mt19937 rng(1);
         std::vector<std::string> docs;
         for (int d = 0; d < 10; ++d) docs.push_back(pq_text(1'000'000, rng));
         return docs;
       }},
      {"english-1m", "1M tokens of English paragraphs (bench/english_text.sh)",
       [] { return english_documents(1'000'000); }},
      {"english-3m", "3M tokens of English paragraphs (bench/english_text.sh)",
       [] { return english_documents(3'000'000); }},
      {"english-two-1m", "two documents of 1M tokens of English paragraphs, the first as english-1m",
       [] { return english_documents(1'000'000, 2); }},
      {"a39-1.5m", "1.5M tokens of a..h, \"a\" 39%",
       [] {
         std::mt19937 rng(2);
         return std::vector{a39_text(1'500'000, rng)};
       }},
      {"a39-3m", "3M tokens of a..h, \"a\" 39%",
       [] {
         std::mt19937 rng(3);
         return std::vector{a39_text(3'000'000, rng)};
       }},
      {"four25", "1M tokens of a, b, c, d, 25% each",
       [] {
         std::mt19937 rng(4);
         return std::vector{letters_text(1'000'000, {1, 1, 1, 1}, rng)};
       }},
      {"four25-3m", "3M tokens of a, b, c, d, 25% each",
       [] {
         std::mt19937 rng(7);
         return std::vector{letters_text(3'000'000, {1, 1, 1, 1}, rng)};
       }},
      {"three-docs", "three documents of 400,000, 450,000 and 550,000 tokens of a..h, the k-th at weight 1/k",
       [] {
         std::mt19937 rng(5);
         std::vector<std::string> docs;
         for (uint64_t tokens : {400'000, 450'000, 550'000}) {
           docs.push_back(
               letters_text(tokens, {1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8}, rng));
         }
         return docs;
       }},
      {"eight", "1M tokens of a..h at 30, 22, 16, 12, 8, 6, 4 and 2%",
       [] {
         std::mt19937 rng(6);
         return std::vector{letters_text(1'000'000, {30, 22, 16, 12, 8, 6, 4, 2}, rng)};
       }},
  };
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: phrase_one_query shapes\n"
               "       phrase_one_query write SHAPE DIR\n"
               "       phrase_one_query corpus SHAPE FILE\n"
               "       phrase_one_query query DIR [--slop N] [--prefix P] [--walk auto|direct|whole|stretches] "
               "[--touch-index] [--repeat N] WORD...\n");
  return 2;
}

const ShapeEntry* find_shape(const std::string& name) {
  for (const ShapeEntry& shape : shapes()) {
    if (name == shape.name) return &shape;
  }
  std::fprintf(stderr, "no shape \"%s\" (see phrase_one_query shapes)\n", name.c_str());
  return nullptr;
}

// The shape's documents; empty (and said why) when its text is missing.
std::vector<std::string> shape_texts(const ShapeEntry& shape) {
  std::vector<std::string> docs = shape.documents();
  if (docs.empty()) std::fprintf(stderr, "%s: no text; write it with bench/english_text.sh\n", english_path().c_str());
  return docs;
}

int write_shape(const std::string& name, const std::filesystem::path& dir) {
  const ShapeEntry* shape = find_shape(name);
  if (shape == nullptr) return 2;
  std::error_code error;
  if (std::filesystem::exists(dir / "meta.json", error)) return 0;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_empty(dir, error)) {
    std::fprintf(stderr, "%s: not an empty folder\n", dir.c_str());
    return 1;
  }
  const std::vector<std::string> docs = shape_texts(*shape);
  if (docs.empty()) return 1;
  write_corpus_at(dir, static_cast<uint32_t>(docs.size()), [&](uint32_t d) { return docs[d]; });
  return 0;
}

// The text as a JSON string, quotes included.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

int write_driver_corpus(const std::string& name, const std::filesystem::path& file) {
  const ShapeEntry* shape = find_shape(name);
  if (shape == nullptr) return 2;
  const std::vector<std::string> docs = shape_texts(*shape);
  if (docs.empty()) return 1;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (size_t d = 0; d < docs.size() && out; ++d) {
    out << "{\"id\": " << d << ", \"text\": " << json_string(docs[d]) << "}\n";
  }
  out.flush();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write the corpus\n", file.c_str());
    return 1;
  }
  return 0;
}

struct Query {
  Field field = 0;
  std::vector<std::string> words;
  uint32_t slop = 0;
  std::string prefix;
  PhraseWalk walk;
};

// Every expansion of the prefix in the segment, at most as many as a phrase
// prefix query takes.
Result<std::vector<SegmentPostings>> expansions(const SegmentReader& reader, Field field, const std::string& prefix) {
  const Term term = Term::from_field_text(field, prefix);
  auto field_reader = reader_inverted_index(reader, term.field());
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  auto builder = (*field_reader)->terms().range();
  builder.ge(term.value_bytes());
  if (auto successor = prefix_successor(term.value_bytes())) builder.lt(*successor);
  auto stream = std::move(builder).into_stream();
  if (!stream) return std::unexpected(EngineError::io(std::move(stream.error())));
  std::vector<SegmentPostings> out;
  while (out.size() < kDefaultMaxExpansions && stream->advance()) {
    auto opened = (*field_reader)->read_postings_from_terminfo(stream->term_info(), RecordOption::Position);
    if (!opened) return std::unexpected(std::move(opened.error()));
    out.push_back(std::move(*opened));
  }
  if (stream->error()) return std::unexpected(EngineError::io(*stream->error()));
  return out;
}

struct Outcome {
  uint64_t matches = 0;
  double score_sum = 0;
};

// The query over every segment, each match scored as a search scores it.
Result<Outcome> run_query(const Searcher& searcher, const Query& q) {
  PhraseTerms terms;
  for (size_t i = 0; i < q.words.size(); ++i) terms.emplace_back(i, Term::from_field_text(q.field, q.words[i]));
  std::vector<Term> scored;
  for (const auto& entry : terms) scored.push_back(entry.second);
  auto similarity = Bm25Weight::for_terms(searcher, scored);
  if (!similarity) return std::unexpected(std::move(similarity.error()));
  Outcome out;
  auto collect = [&](auto& scorer) -> Result<void> {
    for (DocId d = scorer.doc(); d != TERMINATED_DOC; d = scorer.advance()) {
      ++out.matches;
      out.score_sum += scorer.score();
    }
    return scorer_outcome(scorer);
  };
  for (const auto& segment : searcher.segment_readers()) {
    const SegmentReader& reader = *segment;
    auto norms = phrase_norms(reader, q.field, true);
    if (!norms) return std::unexpected(std::move(norms.error()));
    auto postings = open_phrase_postings(reader, terms);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (!*postings) continue;
    Result<void> done;
    if (q.prefix.empty()) {
      auto field_reader = reader_inverted_index(reader, q.field);
      if (!field_reader) return std::unexpected(std::move(field_reader.error()));
      const float average = static_cast<float>(field_index_view(**field_reader).total_num_tokens) /
                            static_cast<float>(reader_max_doc(reader));
      PhraseScorer scorer(std::move(**postings), *similarity, std::move(*norms), q.slop, 0, average,
                          phrase_words(terms), q.walk);
      done = collect(scorer);
    } else {
      auto suffixes = expansions(reader, q.field, q.prefix);
      if (!suffixes) return std::unexpected(std::move(suffixes.error()));
      PhrasePrefixScorer scorer(std::move(**postings), *similarity, std::move(*norms), std::move(*suffixes),
                                q.words.size(), phrase_words(terms), q.walk);
      done = collect(scorer);
    }
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return out;
}

// What the reads below add up to, kept so that they are not left out.
volatile unsigned g_touched = 0;

// Reads one byte of every page of each mapping of a file in `dir`.
void touch_index_pages(const std::filesystem::path& dir) {
  std::error_code error;
  const std::string prefix = std::filesystem::canonical(dir, error).string() + "/";
  if (error) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::ifstream maps("/proc/self/maps");
  unsigned sum = 0;
  // "start-end perms offset device inode path"
  for (std::string line; std::getline(maps, line);) {
    const size_t path = line.find('/');
    if (path == std::string::npos || line.compare(path, prefix.size(), prefix) != 0) continue;
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    for (uintptr_t at = start; at < end; at += page) sum += *reinterpret_cast<const volatile unsigned char*>(at);
  }
  g_touched = sum;
}

long minor_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The field that holds the text: an index written by `sarnix-bench index`
// has "id" before it, so it is never simply field 0.
std::optional<Field> text_field(const Schema& schema, const std::filesystem::path& dir) {
  for (const char* name : {"text", "body"}) {
    auto field = schema.get_field(name);
    if (!field) continue;
    if (auto positions = check_positions_indexed(schema, *field); !positions) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), positions.error().display().c_str());
      return std::nullopt;
    }
    return *field;
  }
  std::fprintf(stderr, "%s: the index has no field \"text\" (nor \"body\") to look the words up in\n", dir.c_str());
  return std::nullopt;
}

struct Run {
  double ms = 0;
  long minflt = 0;
  Outcome outcome;
};

int query(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::filesystem::path dir = argv[2];
  Query q;
  bool touch = false;
  unsigned long repeat = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--slop" && has_value) {
      char* end = nullptr;
      const unsigned long slop = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || slop > UINT32_MAX) return usage();
      q.slop = static_cast<uint32_t>(slop);
    } else if (arg == "--prefix" && has_value) {
      q.prefix = argv[++i];
    } else if (arg == "--walk" && has_value) {
      const std::string walk = argv[++i];
      if (walk == "auto") {
        q.walk.mode = PhraseWalk::Mode::Auto;
      } else if (walk == "direct") {
        q.walk.mode = PhraseWalk::Mode::Direct;
      } else if (walk == "whole") {
        q.walk.mode = PhraseWalk::Mode::Whole;
      } else if (walk == "stretches") {
        q.walk.mode = PhraseWalk::Mode::Stretches;
      } else {
        return usage();
      }
    } else if (arg == "--touch-index") {
      touch = true;
    } else if (arg == "--repeat" && has_value) {
      char* end = nullptr;
      repeat = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || repeat == 0 || repeat > 1'000'000) return usage();
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      q.words.push_back(arg);
    }
  }
  // A phrase has two places at least, a phrase prefix one before the prefix.
  if (q.words.size() < (q.prefix.empty() ? 2u : 1u)) return usage();
  auto corpus = open_corpus(dir);
  if (!corpus) {
    std::fprintf(stderr, "%s: no index to read\n", dir.c_str());
    return 1;
  }
  const std::optional<Field> field = text_field(*corpus->index->schema(), dir);
  if (!field) return 1;
  q.field = *field;
  if (touch) touch_index_pages(dir);
  Run first;
  Run last;
  for (unsigned long n = 0; n < repeat; ++n) {
    const long faults_before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_query(*corpus->searcher, q);
    last.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    last.minflt = minor_faults() - faults_before;
    if (!outcome) {
      std::fprintf(stderr, "%s: %s\n", dir.c_str(), outcome.error().display().c_str());
      return 1;
    }
    last.outcome = *outcome;
    if (n == 0) {
      first = last;
    } else if (last.outcome.matches != first.outcome.matches || last.outcome.score_sum != first.outcome.score_sum) {
      std::fprintf(stderr, "%s: run %lu found %llu matches, score sum %.9g; the first found %llu, %.9g\n", dir.c_str(),
                   n + 1, static_cast<unsigned long long>(last.outcome.matches), last.outcome.score_sum,
                   static_cast<unsigned long long>(first.outcome.matches), first.outcome.score_sum);
      return 1;
    }
  }
  std::printf("{\"ms\": %.3f, \"minflt\": %ld, \"matches\": %llu, \"score_sum\": %.9g", last.ms, last.minflt,
              static_cast<unsigned long long>(last.outcome.matches), last.outcome.score_sum);
  if (repeat > 1) std::printf(", \"first_ms\": %.3f, \"first_minflt\": %ld", first.ms, first.minflt);
  std::printf("}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "shapes" && argc == 2) {
    for (const ShapeEntry& shape : shapes()) std::printf("%-14s %s\n", shape.name, shape.about);
    return 0;
  }
  if (command == "write" && argc == 4) return write_shape(argv[2], argv[3]);
  if (command == "corpus" && argc == 4) return write_driver_corpus(argv[2], argv[3]);
  if (command == "query") return query(argc, argv);
  return usage();
}
