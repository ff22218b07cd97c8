#pragma once
// The engine's measuring tool: "index" turns a JSON-lines corpus into an
// index, "query" runs a list of queries against it, times them and writes
// their hits. It uses the engine as an application would.

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace sarnix::bench {

// One corpus line: a JSON object whose "id" is a u64 and whose "text" is a
// string (other members are ignored; of a repeated member the last counts).
struct CorpusRecord {
  uint64_t id = 0;
  std::string text;
};

// The record of one corpus line, or why it is none: "not a JSON value",
// "not a JSON object", "\"id\" is not a u64" or "\"text\" is not a string".
std::expected<CorpusRecord, std::string> parse_corpus_line(std::string_view line);

// The total memory budget `index` gives a writer of `threads` workers when
// none is asked for: the writer's own up to its own worker count, beyond it
// the same share per worker, so that more workers never make smaller segments.
uint64_t default_index_budget(uint64_t threads);

// Runs one command (`args` without the program name); JSON lines go to
// `out`, messages to `err`. 0 on success, 1 on bad input or a failed run,
// 2 on a bad command line.
int run_bench_command(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace sarnix::bench
