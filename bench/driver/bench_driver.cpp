/*
 * Drives the search engine from the command line with two commands. "index" parses a JSON-lines
 * corpus on a reader thread and hands documents through a bounded channel to the thread feeding an
 * IndexWriter. It commits and prints one JSON summary line. "query" opens an index and runs every
 * query once untimed to get its count and hits. It then runs warmup and timed rounds and prints
 * per-query latency percentiles, then one line of totals, and optionally writes the hits with
 * their ids. run_bench_command picks the command and turns a Failure into an error line and exit
 * status.
 */
#include "bench/driver/bench_driver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix-common/channel.h"
#include "sarnix-common/json_pull.h"
#include "sarnix-common/thread.h"
#include "sarnix/collector/top_score_collector.h"
#include "sarnix/directory/managed_directory.h"
#include "sarnix/directory/mmap_directory.h"
#include "sarnix/index/index.h"
#include "sarnix/indexer/index_writer.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "sarnix/query/scoring_mode.h"
#include "sarnix/reader/index_reader.h"
#include "sarnix/reader/searcher.h"
#include "sarnix/schema/schema.h"
#include "sarnix/schema/term.h"

namespace sarnix::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: sarnix-bench index CORPUS.jsonl INDEX_DIR [--threads N] [--budget BYTES]\n"
    "       sarnix-bench query INDEX_DIR QUERIES.txt [--rounds R] [--warmup W] [--top K] [--out HITS.jsonl]\n";

// Field numbers follow the order of add_field in bench_schema: "id" is added first, "text" second.
constexpr Field kIdField = 0;
constexpr Field kTextField = 1;

// A failed run: the message for standard error and the exit status.
struct Failure {
  std::string message;
  // 2 marks a usage error; run_bench_command prints kUsage only for that status.
  int status = 1;
};

template <class T>
using Outcome = std::expected<T, Failure>;

std::unexpected<Failure> usage_error(const std::string& message) { return std::unexpected(Failure{message, 2}); }
std::unexpected<Failure> failure(const std::string& message) { return std::unexpected(Failure{message, 1}); }

// Two positional arguments followed by "--name value" options, each named in `allowed` and given once.
struct CommandLine {
  std::string first, second;
  std::vector<std::pair<std::string, std::string>> options;

  // Returns the first match; parse_command_line rejects a repeated name, so there is at most one.
  std::optional<std::string> option(std::string_view name) const {
    for (const auto& [key, value] : options) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// Any argument not starting with "--" is positional, wherever it stands. The token after an option
// is always its value, even if it starts with "--". E.g. "a --threads 4 b" gives first "a", second
// "b" and threads "4". Exactly two nonempty positional arguments are required.
Outcome<CommandLine> parse_command_line(std::span<const std::string> args, std::span<const std::string_view> allowed) {
  CommandLine line;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    if (std::ranges::find(allowed, name) == allowed.end()) return usage_error("unknown option: " + arg);
    if (line.option(name)) return usage_error("option given twice: " + arg);
    // Checked before ++i, so a trailing option never reads past the end.
    if (i + 1 == args.size()) return usage_error("option needs a value: " + arg);
    line.options.emplace_back(name, args[++i]);
  }
  if (positional.size() != 2) return usage_error("expected two arguments");
  for (const std::string& path : positional) {
    if (path.empty()) return usage_error("empty path");
  }
  line.first = positional[0];
  line.second = positional[1];
  return line;
}

// The option's decimal value, at least `min`, or `fallback` when absent.
Outcome<uint64_t> number_option(const CommandLine& line, std::string_view name, uint64_t fallback, uint64_t min) {
  const std::optional<std::string> text = line.option(name);
  if (!text) return fallback;
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // ptr != end rejects trailing text such as "4k". from_chars into an unsigned refuses signs,
  // spaces and out-of-range numbers, and all of these become usage errors.
  if (ec != std::errc() || ptr != end || text->empty()) {
    return usage_error("--" + std::string(name) + " needs a whole number, got \"" + *text + "\"");
  }
  if (value < min) return usage_error("--" + std::string(name) + " must be at least " + std::to_string(min));
  return value;
}

SchemaPtr bench_schema() {
  SchemaBuilder builder;
  builder.add_field("id", FieldType::u64(NumericOptions{false, false, true, true, false}));
  builder.add_field("text",
                    FieldType::text(TextOptions{TextFieldIndexing{RecordOption::Position, true, "default"},
                                                false, {}, false}));
  return builder.build();
}

Outcome<ManagedDirectory> open_directory(const fs::path& path) {
  auto mmap = MmapDirectory::open(path);
  if (!mmap) return failure(path.string() + ": cannot open the index folder");
  // The opened mmap directory is moved onto the heap and handed to the managed directory.
  auto managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(*mmap)));
  if (!managed) return failure(path.string() + ": " + managed.error().display());
  return std::move(*managed);
}

// Seconds and microseconds as JSON numbers with a fixed number of decimals.
std::string fixed(double value, int decimals) {
  char buffer[64];
  // On a conversion failure the text is "0", so the output is still a JSON number.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

// A score as the engine's f32 with its shortest round-trip digits; JSON has
// no text for an infinite or NaN score, which BM25 never gives.
std::string score_text(float score) { return std::isfinite(score) ? f32_debug(score) : "null"; }

// Sums the sizes of the regular files under the folder. The error_code overloads keep a missing or
// unreadable path from throwing.
uint64_t folder_bytes(const fs::path& path) {
  uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
    if (entry.is_regular_file(error)) total += entry.file_size(error);
  }
  return total;
}

// parse_corpus_line in one pass over the text, without a tree: nothing when
// the line is anything but a plain record (an error, a repeated "id" or
// "text", an id written with a sign), which the full parser then decides.
std::optional<CorpusRecord> quick_corpus_record(std::string_view line) {
  common::JsonPullReader reader(line);
  if (!reader.begin_object()) return std::nullopt;
  std::optional<uint64_t> id;
  std::optional<std::string_view> text;
  std::string_view key;
  for (;;) {
    const common::JsonPullStep step = reader.next_member(key);
    if (step == common::JsonPullStep::End) break;
    if (step != common::JsonPullStep::Item) return std::nullopt;
    if (key == "id") {
      // "-0" reads as 0 here but is a signed number to the full parser.
      const size_t at = line.find_first_not_of(" \t\r\n", reader.mark().offset);
      uint64_t value = 0;
      if (id || at == std::string_view::npos || line[at] == '-' || !reader.read_u64(value)) return std::nullopt;
      id = value;
    } else if (key == "text") {
      std::string_view value;
      if (text || !reader.read_string(value)) return std::nullopt;
      text = value;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!id || !text || !reader.finish()) return std::nullopt;
  // The text is copied out, since the view points into the caller's line.
  return CorpusRecord{*id, std::string(*text)};
}

// One corpus line made into a document.
struct ParsedLine {
  Document document;
  uint64_t line_number = 0;
  uint64_t text_bytes = 0;
};

// Consecutive parsed lines; the last chunk of a corpus that cannot be read
// to its end carries the reason.
struct CorpusChunk {
  std::vector<ParsedLine> lines;
  std::optional<std::string> error;
};

// 512 lines per chunk and at most 16 chunks waiting, so the reader is at most about 8,192 parsed
// lines ahead of the writer, plus the chunk it is filling.
constexpr size_t kCorpusChunkLines = 512;
constexpr size_t kCorpusChunksAhead = 16;

// Reads and parses the corpus in file order, handing the documents over in
// chunks, so that the thread that adds them does nothing else (an
// application hands the writer documents it already has). Stops at the
// first bad line, or when nobody receives any more.
void read_corpus(std::istream& corpus, const std::string& corpus_path, common::Sender<CorpusChunk>& out) {
  // Blank lines (only spaces, tabs or CRs) are skipped but still counted, so error positions match
  // the file. A bad line stops reading: its message rides in the same chunk as the good lines
  // before it, which are still sent and added. A false send means the receiver is gone.
  CorpusChunk chunk;
  std::string text;
  for (uint64_t line_number = 1; std::getline(corpus, text); ++line_number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto record = parse_corpus_line(text);
    if (!record) {
      chunk.error = corpus_path + ":" + std::to_string(line_number) + ": " + record.error();
      break;
    }
    ParsedLine line;
    line.line_number = line_number;
    line.text_bytes = record->text.size();
    line.document.reserve(2);
    line.document.emplace_back(kIdField, OwnedValue::from_u64(record->id));
    line.document.emplace_back(kTextField, OwnedValue::from_string(std::move(record->text)));
    chunk.lines.push_back(std::move(line));
    if (chunk.lines.size() == kCorpusChunkLines) {
      if (!out.send(std::move(chunk))) return;
      chunk = CorpusChunk{};
    }
  }
  // getline ending at end of file sets eof and fail, not bad, so only a real read error is
  // reported here.
  if (!chunk.error && corpus.bad()) chunk.error = corpus_path + ": read failed";
  (void)out.send(std::move(chunk));
  out.close();
}

Outcome<void> index_command(std::span<const std::string> args, std::ostream& out) {
  static constexpr std::string_view kOptions[] = {"threads", "budget"};
  auto line = parse_command_line(args, kOptions);
  if (!line) return std::unexpected(line.error());
  auto threads = number_option(*line, "threads", 1, 1);
  if (!threads) return std::unexpected(threads.error());
  // The default budget depends on the thread count just parsed, so --threads is read first.
  auto budget = number_option(*line, "budget", default_index_budget(*threads), 1);
  if (!budget) return std::unexpected(budget.error());
  const std::string& corpus_path = line->first;
  const fs::path index_path = line->second;

  std::ifstream corpus(corpus_path, std::ios::binary);
  if (!corpus) return failure(corpus_path + ": cannot open the corpus");
  std::error_code made;
  // Succeeds when the folder already exists; only a real failure is reported.
  fs::create_directories(index_path, made);
  if (made) return failure(index_path.string() + ": cannot create the index folder: " + made.message());
  auto directory = open_directory(index_path);
  if (!directory) return std::unexpected(directory.error());
  auto index = Index::create(std::move(*directory), bench_schema());
  if (!index) return failure(index_path.string() + ": " + index.error().display());

  uint64_t docs = 0, text_bytes = 0;
  double seconds = 0;
  {
    auto writer = IndexWriter::create_with_num_threads(*index, *budget, *threads);
    if (!writer) return failure(writer.error().display());
    // The clock starts after the writer exists. It covers reading, parsing and adding in parallel,
    // plus the commit, and stops before wait_merges, so background merges are not timed.
    const Clock::time_point start = Clock::now();
    // Declared before the channel: on an early return the channel goes first,
    // so a reader waiting to send sees it gone and ends before it is joined.
    common::NamedThread reader;
    auto [chunks_out, chunks] = common::bounded_channel<CorpusChunk>(kCorpusChunksAhead);
    auto started = common::NamedThread::spawn(
        "corpus-reader", [&corpus, &corpus_path, sender = std::move(chunks_out)]() mutable {
          read_corpus(corpus, corpus_path, sender);
        });
    if (!started) return failure("cannot start the corpus reader: " + started.error().display());
    reader = std::move(*started);
    // recv yields nothing once the reader has closed the channel and every chunk is taken.
    while (auto chunk = chunks.recv()) {
      for (ParsedLine& parsed : chunk->lines) {
        if (auto added = writer->add_document(std::move(parsed.document)); !added) {
          // The refusal only says a worker died; the commit gives its error.
          auto committed = writer->commit();
          return failure(corpus_path + ":" + std::to_string(parsed.line_number) + ": " + added.error().display() +
                         (committed ? std::string() : " (" + committed.error().display() + ")"));
        }
        text_bytes += parsed.text_bytes;
        ++docs;
      }
      // Checked after the chunk's good lines are added, so they are counted before the bad line's
      // error is returned.
      if (chunk->error) return failure(*chunk->error);
    }
    if (auto committed = writer->commit(); !committed) return failure(committed.error().display());
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Waiting for merges lets the segment count below show the merged index.
    writer->wait_merges();
  }
  auto metas = index->load_metas();
  if (!metas) return failure(metas.error().display());
  out << "{\"docs\": " << docs << ", \"text_bytes\": " << text_bytes << ", \"seconds\": " << fixed(seconds, 3)
      << ", \"bytes_on_disk\": " << folder_bytes(index_path) << ", \"segments\": " << metas->segments.size()
      << "}\n";
  return {};
}

struct QueryLine {
  std::string text;
  uint64_t line_number;
};

// Strips a trailing CR and skips empty lines and lines starting with '#'. line_number counts every
// line, so messages point at the file's own lines.
Outcome<std::vector<QueryLine>> read_queries(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return failure(path + ": cannot open the query list");
  std::vector<QueryLine> queries;
  std::string text;
  for (uint64_t line_number = 1; std::getline(file, text); ++line_number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.starts_with('#')) continue;
    queries.push_back({text, line_number});
  }
  if (file.bad()) return failure(path + ": read failed");
  return queries;
}

// The value of `id` for each document of each segment (ordinal order).
Outcome<std::vector<columnar::Column<uint64_t>>> id_columns(const Searcher& searcher) {
  std::vector<columnar::Column<uint64_t>> columns;
  for (const SegmentReaderPtr& segment : searcher.segment_readers()) {
    auto column = segment->fast_fields().u64_column_of_types("id", std::nullopt);
    if (!column) return failure(column.error().display());
    if (!*column) return failure("the index has no fast field \"id\"");
    columns.push_back(std::move((*column)->first));
  }
  return columns;
}

// One search as an application runs it: parse, then the best `top` by score.
Outcome<ScoredAddresses> search(const QueryParser& parser, const Searcher& searcher, const QueryLine& query,
                                uint64_t top) {
  auto parsed = parser.parse_query(query.text);
  if (!parsed) return failure("line " + std::to_string(query.line_number) + ": " + parsed.error().display());
  auto weight = (*parsed)->weight(ScoringMode::enabled(searcher, searcher));
  if (!weight) return failure("line " + std::to_string(query.line_number) + ": " + weight.error().display());
  const TopScoreCollector collector(top, 0);
  std::vector<ScoredAddresses> per_segment;
  per_segment.reserve(searcher.segment_readers().size());
  // Collects each segment's best `top` by ordinal, then merge_results keeps the overall best
  // `top`.
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    auto hits = collector.collect_segment(**weight, ord, searcher.segment_reader(ord));
    if (!hits) return failure("line " + std::to_string(query.line_number) + ": " + hits.error().display());
    per_segment.push_back(std::move(*hits));
  }
  return collector.merge_results(per_segment);
}

// The sorted sample's value at `fraction` (nearest rank).
double percentile(const std::vector<double>& sorted, double fraction) {
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

Outcome<void> query_command(std::span<const std::string> args, std::ostream& out) {
  static constexpr std::string_view kOptions[] = {"rounds", "warmup", "top", "out"};
  auto line = parse_command_line(args, kOptions);
  if (!line) return std::unexpected(line.error());
  // At least one round, so each query gets at least one timed sample for percentile and front().
  auto rounds = number_option(*line, "rounds", 20, 1);
  if (!rounds) return std::unexpected(rounds.error());
  auto warmup = number_option(*line, "warmup", 5, 0);
  if (!warmup) return std::unexpected(warmup.error());
  auto top = number_option(*line, "top", 10, 1);
  if (!top) return std::unexpected(top.error());
  const std::optional<std::string> hits_path = line->option("out");
  // An empty --out value is refused here, like an empty positional path.
  if (hits_path && hits_path->empty()) return usage_error("empty path");
  const fs::path index_path = line->first;

  if (!fs::is_directory(index_path)) return failure(index_path.string() + ": no such index folder");
  auto directory = open_directory(index_path);
  if (!directory) return std::unexpected(directory.error());
  auto index = Index::open(std::move(*directory));
  if (!index) return failure(index_path.string() + ": " + index.error().display());
  auto queries = read_queries(line->second);
  if (!queries) return std::unexpected(queries.error());
  auto reader = IndexReader::create(*index);
  if (!reader) return failure(reader.error().display());
  const SearcherPtr searcher = reader->searcher();
  auto text_field = index->schema()->get_field("text");
  if (!text_field) return failure(index_path.string() + ": the index has no field \"text\"");
  const QueryParser parser(index->schema(), {*text_field}, index->tokenizers());

  // Untimed: every query parses, its exact count, and its hits for --out.
  std::vector<uint64_t> counts;
  std::vector<ScoredAddresses> first_hits;
  for (const QueryLine& query : *queries) {
    auto parsed = parser.parse_query(query.text);
    if (!parsed) {
      return failure(line->second + ":" + std::to_string(query.line_number) + ": " + parsed.error().display());
    }
    // The exact number of matches, whatever --top is.
    auto count = (*parsed)->count(*searcher);
    if (!count) return failure(line->second + ":" + std::to_string(query.line_number) + ": " + count.error().display());
    counts.push_back(*count);
    auto hits = search(parser, *searcher, query, *top);
    if (!hits) return std::unexpected(hits.error());
    first_hits.push_back(std::move(*hits));
  }

  std::vector<std::vector<double>> micros(queries->size());
  double timed_seconds = 0;
  // Each round runs every query once, in file order. The first `warmup` rounds are run the same
  // way, but their times are dropped.
  for (uint64_t round = 0; round < *warmup + *rounds; ++round) {
    const bool timed = round >= *warmup;
    for (size_t q = 0; q < queries->size(); ++q) {
      const Clock::time_point start = Clock::now();
      auto hits = search(parser, *searcher, (*queries)[q], *top);
      // Elapsed time is taken before the error check, so only the search is timed.
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (!hits) return std::unexpected(hits.error());
      // Only the hit count is compared with the untimed run, not the scores or documents.
      if (hits->size() != first_hits[q].size()) return failure("the hits of a query changed between runs");
      if (timed) {
        micros[q].push_back(elapsed * 1e6);
        timed_seconds += elapsed;
      }
    }
  }

  for (size_t q = 0; q < queries->size(); ++q) {
    std::ranges::sort(micros[q]);
    out << "{\"q\": " << q << ", \"count\": " << counts[q] << ", \"p50_us\": " << fixed(percentile(micros[q], 0.5), 2)
        << ", \"p99_us\": " << fixed(percentile(micros[q], 0.99), 2) << ", \"min_us\": " << fixed(micros[q].front(), 2)
        << "}\n";
  }
  // Timed runs over total timed seconds; e.g. 50 queries × 20 rounds = 1,000 runs in 2 s gives
  // 500.0.
  const double timed_runs = static_cast<double>(queries->size() * *rounds);
  out << "{\"queries\": " << queries->size() << ", \"rounds\": " << *rounds
      << ", \"timed_seconds\": " << fixed(timed_seconds, 3)
      << ", \"qps\": " << fixed(timed_seconds > 0 ? timed_runs / timed_seconds : 0, 1) << "}\n";

  if (hits_path) {
    auto columns = id_columns(*searcher);
    if (!columns) return std::unexpected(columns.error());
    std::ofstream hits_file(*hits_path, std::ios::binary | std::ios::trunc);
    if (!hits_file) return failure(*hits_path + ": cannot create the hits file");
    for (size_t q = 0; q < first_hits.size(); ++q) {
      hits_file << "{\"q\": " << q << ", \"hits\": [";
      for (size_t i = 0; i < first_hits[q].size(); ++i) {
        const auto& [score, address] = first_hits[q][i];
        // Hits are mapped back to the corpus "id" through the segment's fast-field column; a
        // missing value is an error.
        const std::optional<uint64_t> id = (*columns)[address.segment_ord].first(address.doc_id);
        if (!id) return failure("a hit has no \"id\"");
        hits_file << (i == 0 ? "" : ", ") << "[" << *id << ", " << score_text(score) << "]";
      }
      hits_file << "]}\n";
    }
    // Flushing before the stream check catches write errors still sitting in the buffer.
    hits_file.flush();
    if (!hits_file) return failure(*hits_path + ": write failed");
  }
  return {};
}

}  // namespace

// The quick reader is tried first; anything it declines goes to a full JSON parse with exceptions
// off, so bad JSON comes back as a discarded value. is_number_unsigned rejects signed and
// fractional ids.
std::expected<CorpusRecord, std::string> parse_corpus_line(std::string_view line) {
  if (auto quick = quick_corpus_record(line)) return std::move(*quick);
  const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_discarded()) return std::unexpected("not a JSON value");
  if (!record.is_object()) return std::unexpected("not a JSON object");
  const auto id = record.find("id");
  if (id == record.end() || !id->is_number_unsigned()) return std::unexpected("\"id\" is not a u64");
  const auto body = record.find("text");
  if (body == record.end() || !body->is_string()) return std::unexpected("\"text\" is not a string");
  return CorpusRecord{id->get<uint64_t>(), body->get<std::string>()};
}

// Up to kMaxIndexingThreads threads share the fixed budget. Above that it grows with the
// per-thread share, so twice that many threads get about twice the budget.
uint64_t default_index_budget(uint64_t threads) {
  return threads <= kMaxIndexingThreads ? kIndexWriterMemoryBudget
                                        : kIndexWriterMemoryBudget / kMaxIndexingThreads * threads;
}

// args[0] names the command and the rest go to it. On success the output is flushed and checked,
// and a failed write becomes status 1. Every failure goes to `err` prefixed with "sarnix-bench: ".
int run_bench_command(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  Outcome<void> outcome;
  if (!args.empty() && args[0] == "index") {
    outcome = index_command(args.subspan(1), out);
  } else if (!args.empty() && args[0] == "query") {
    outcome = query_command(args.subspan(1), out);
  } else {
    outcome = usage_error(args.empty() ? "no command" : "unknown command: " + args[0]);
  }
  if (outcome) {
    out.flush();
    if (out) return 0;
    outcome = failure("cannot write the output");
  }
  err << "sarnix-bench: " << outcome.error().message << "\n";
  if (outcome.error().status == 2) err << kUsage;
  return outcome.error().status;
}

}  // namespace sarnix::bench
