#pragma once
// The engine's measuring tool: "index" turns a JSON-lines corpus into an
// index, "query" runs a list of queries against it, times them and writes
// their hits. It uses the engine as an application would.

#include <ostream>
#include <span>
#include <string>

namespace sarnix::bench {

// Runs one command (`args` without the program name); JSON lines go to
// `out`, messages to `err`. 0 on success, 1 on bad input or a failed run,
// 2 on a bad command line.
int run_bench_command(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace sarnix::bench
