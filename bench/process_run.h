#pragma once
// Starting whole programs from a benchmark, as a user would, and reading
// their environment, and measuring such runs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::bench {

// The environment variable's value, or `fallback` when it is unset or empty.
inline std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : fallback;
}

// Runs argv (a program name without a slash is looked up on PATH) with its
// output to /dev/null; gives the exit status (or -1) and stores the peak
// resident memory in kilobytes.
inline int run(const std::vector<std::string>& args, long* max_rss_kb) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *max_rss_kb = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the whole command line `args` once per iteration; reports the peak
// resident memory of the runs ("peak_MB", the largest of them). A run that
// fails ends the benchmark with an error.
inline void measure_runs(benchmark::State& state, const std::vector<std::string>& args) {
  long peak_kb = 0;
  for (auto _ : state) {
    long rss_kb = 0;
    if (run(args, &rss_kb) != 0) {
      state.SkipWithError(("the command failed (is " + args[0] + " installed?)").c_str());
      return;
    }
    peak_kb = std::max(peak_kb, rss_kb);
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

}  // namespace velmora::bench
