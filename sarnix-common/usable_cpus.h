#pragma once
// How many CPUs the process may use, for sizing its thread pools: the CPUs
// its affinity mask allows (taskset, a cpuset), lowered to the CPU time its
// control groups grant (a container limited to two CPUs), and never more
// than the machine has.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace sarnix::common {

// The CPUs a cgroup v2 "cpu.max" text grants ("QUOTA PERIOD" in
// microseconds): the quota over the period rounded up, at least 1; nullopt
// for no limit ("max ...") or a text that does not read as a limit.
std::optional<std::size_t> cpus_of_cpu_max(std::string_view text);

// The same for the cgroup v1 pair "cpu.cfs_quota_us" and "cpu.cfs_period_us";
// a negative quota (-1) is no limit.
std::optional<std::size_t> cpus_of_cfs_quota(std::string_view quota, std::string_view period);

// The tightest CPU limit set by the control groups that `membership` (the
// text of /proc/self/cgroup) names, read from the hierarchies mounted under
// `root` (/sys/fs/cgroup on a running system): cpu.max along the unified
// path ("0::" line) below `root`, and the CFS quota along the "cpu"
// controller's path below `root`/cpu; each group from the process's own up
// to the top, files that are missing or unreadable skipped. nullopt when no
// group sets one.
std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root, std::string_view membership);

// The CPUs the calling thread's process may run on: the CPUs of its affinity
// mask, lowered to its control groups' CPU limit, at most the machine's
// configured processors, at least 1.
std::size_t usable_cpu_count();

}  // namespace sarnix::common
