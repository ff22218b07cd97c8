// Indexing throughput and peak memory of the index writer over a generated
// corpus of note-like documents (text made of a Zipf-like vocabulary, a
// stored title and a u64 fast field): with 1, 2 and 3 workers under the
// default budget, and with one worker under the default, a 2 MB and the
// smallest budget a worker may have. Documents are generated while they are
// added, so the corpus itself takes no memory.
// Peak memory is reported twice: the resident peak (VmHWM, which also counts
// the pages of index files that merges map and read) and the sampled peak
// of anonymous memory (the writer's own buffers, queue and threads); the
// budget cases also report how far the anonymous peak rose above what the
// process held before the writer started, and the time per MB of text.
// The index folders go under the system's temporary folder (TMPDIR): the
// budget cases report "on_tmpfs" (1 or 0), since syncing files costs little
// on tmpfs and much on a disk, and small budgets make many small files.
// The corpus size in MB can be set with SARNIX_BENCH_CORPUS_MB (default 100)
// for the worker cases and SARNIX_BENCH_BUDGET_CORPUS_MB (default 4) for the
// budget cases, whose smallest budget makes thousands of segments.

#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/indexer/segment_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace sarnix;

// The corpus size the environment variable `name` gives in MB, else `mb`.
uint64_t corpus_bytes(const char* name, uint64_t mb) {
  const char* text = std::getenv(name);
  return (text ? std::strtoull(text, nullptr, 10) : mb) << 20;
}

// A size line of /proc/self/status ("VmHWM:", "RssAnon:", ...) in bytes.
uint64_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
  }
  return 0;
}

// Peak resident memory of the process (VmHWM).
uint64_t peak_rss() { return status_bytes("VmHWM:"); }
// Resident anonymous memory (RssAnon): the process's own heap and stacks,
// without the index files that readers and merges map.
uint64_t anon_rss() { return status_bytes("RssAnon:"); }

// The largest anonymous resident size seen while it lives, sampled every 5 ms.
class AnonPeakSampler {
 public:
  AnonPeakSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max<uint64_t>(peak_, anon_rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~AnonPeakSampler() { stop(); }
  uint64_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

// Whether the folder lies on tmpfs, where syncing a file costs next to nothing.
bool on_tmpfs(const fs::path& folder) {
  struct statfs status;
  return ::statfs(folder.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// Starts a new peak measurement from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

class Corpus {
 public:
  Corpus() : rng_(42) {
    std::uniform_int_distribution<int> length(3, 10);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 30'000; ++i) {
      std::string word;
      for (int n = length(rng_); n > 0; --n) word.push_back(static_cast<char>(letter(rng_)));
      words_.push_back(std::move(word));
    }
  }

  // A note of about 2 KB.
  std::string note() {
    std::string text;
    while (text.size() < 2048) {
      // Squaring a uniform number favours the first words, as text does.
      const double u = unit_(rng_);
      text += words_[static_cast<size_t>(u * u * static_cast<double>(words_.size()))];
      text.push_back(' ');
    }
    return text;
  }

 private:
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
  std::vector<std::string> words_;
};

SchemaPtr schema() {
  SchemaBuilder builder;
  builder.add_field("title", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Basic, true, "raw"}, true,
                                                        {}, false}));
  builder.add_field("body", FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                       true, {}, false}));
  builder.add_field("date", FieldType::u64(NumericOptions{true, false, true, true, false}));
  return builder.build();
}

// What one indexing run measured.
struct RunFigures {
  uint64_t bytes = 0;          // text bytes added
  uint64_t peak = 0;           // VmHWM
  uint64_t anon_peak = 0;      // sampled peak of RssAnon
  uint64_t anon_before = 0;    // RssAnon before the writer started
  uint64_t segments = 0;       // segments of the committed index
  double seconds = 0;          // the writer's life
};

// Adds notes of `target` bytes of text through a writer with `threads`
// workers sharing `budget` bytes, commits and drops the writer; only the
// writer's life is timed.
RunFigures index_corpus(benchmark::State& state, uint64_t threads, uint64_t budget, uint64_t target) {
  RunFigures figures;
  state.PauseTiming();
  const fs::path dir = fs::temp_directory_path() /
                       ("sarnix-bench-writer-" + std::to_string(threads) + "-" + std::to_string(budget));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto mmap = MmapDirectory::open(dir);
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  auto index = Index::create(std::move(*managed), schema());
  if (!index) {
    state.SkipWithError(index.error().display().c_str());
    state.ResumeTiming();
    return figures;
  }
  Corpus corpus;
  reset_peak_rss();
  figures.anon_before = anon_rss();
  AnonPeakSampler sampler;
  state.ResumeTiming();
  const auto start = std::chrono::steady_clock::now();
  {
    auto writer = IndexWriter::create_with_num_threads(*index, budget, threads);
    if (!writer) state.SkipWithError(writer.error().display().c_str());
    writer->delete_all_documents();
    for (uint64_t n = 0; figures.bytes < target; ++n) {
      std::string body = corpus.note();
      std::string title = "note-" + std::to_string(n);
      figures.bytes += body.size() + title.size() + 8;
      Document document;
      document.emplace_back(Field{0}, OwnedValue::from_str(title));
      document.emplace_back(Field{1}, OwnedValue::from_str(body));
      document.emplace_back(Field{2}, OwnedValue::from_u64(n));
      if (!writer->add_document(std::move(document))) state.SkipWithError("add_document failed");
    }
    if (auto committed = writer->commit(); !committed) state.SkipWithError(committed.error().display().c_str());
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.PauseTiming();
  figures.peak = peak_rss();
  figures.anon_peak = sampler.stop();
  if (auto metas = index->load_metas()) figures.segments = metas->segments.size();
  fs::remove_all(dir);
  state.ResumeTiming();
  return figures;
}

constexpr double kMB = 1 << 20;

void BM_IndexCorpus(benchmark::State& state) {
  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  const uint64_t target = corpus_bytes("SARNIX_BENCH_CORPUS_MB", 100);
  RunFigures figures;
  for (auto _ : state) figures = index_corpus(state, threads, kIndexWriterMemoryBudget, target);
  state.SetBytesProcessed(static_cast<int64_t>(figures.bytes * state.iterations()));
  state.counters["peak_rss_MB"] = static_cast<double>(figures.peak) / kMB;
  state.counters["peak_anon_MB"] = static_cast<double>(figures.anon_peak) / kMB;
}

BENCHMARK(BM_IndexCorpus)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One worker with the budget of the argument: the default, 2 MB and the
// smallest a worker may have.
void BM_IndexBudget(benchmark::State& state) {
  const auto budget = static_cast<uint64_t>(state.range(0));
  const uint64_t target = corpus_bytes("SARNIX_BENCH_BUDGET_CORPUS_MB", 4);
  RunFigures figures;
  for (auto _ : state) figures = index_corpus(state, 1, budget, target);
  state.SetBytesProcessed(static_cast<int64_t>(figures.bytes * state.iterations()));
  state.counters["ms_per_MB"] = figures.seconds * 1000.0 / (static_cast<double>(figures.bytes) / kMB);
  state.counters["peak_anon_MB"] = static_cast<double>(figures.anon_peak) / kMB;
  state.counters["anon_growth_MB"] =
      static_cast<double>(figures.anon_peak > figures.anon_before ? figures.anon_peak - figures.anon_before : 0) / kMB;
  state.counters["segments"] = static_cast<double>(figures.segments);
  state.counters["on_tmpfs"] = on_tmpfs(fs::temp_directory_path()) ? 1 : 0;
}

BENCHMARK(BM_IndexBudget)
    ->Arg(kIndexWriterMemoryBudget)
    ->Arg(2'000'000)
    ->Arg(kMinPerThreadMemoryBudget)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
