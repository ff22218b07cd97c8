/*
 * Works out a CPU count for sizing thread pools from three sources: sysconf for the configured
 * processors, sched_getaffinity for the mask, and the control-group files named by
 * /proc/self/cgroup. Limits from cgroup v2 cpu.max and v1 CFS quota files become whole CPUs by
 * rounding quota over period up, and every group from the process's own to the hierarchy root is
 * checked, keeping the smallest. Missing or unparsable inputs read as no limit, so the count falls
 * back to the affinity or machine count, then is clamped between 1 and the machine count.
 */
#include "sarnix-common/usable_cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sarnix::common {
namespace {

// Strips spaces, tabs and line ends from both ends; empty or all-space text gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The whole of `text` as a number of type T, or nullopt.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text, a rejected sign, empty text or overflow all give nullopt, e.g. "12ms".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::size_t> cpus_of_quota(uint64_t quota, uint64_t period) {
  if (period == 0) return std::nullopt;
  // Rounds up: quota 150000 over period 100000 gives 1 + 1 = 2, so part of a CPU still counts as
  // one.
  const uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  // A zero quota gives 0 and is raised to 1; the upper clamp keeps the cast within size_t.
  return static_cast<std::size_t>(std::clamp<uint64_t>(cpus, 1, SIZE_MAX));
}

// A small file of the control group file systems, or nullopt when it
// cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[256];
  // Reads in 256-byte pieces and stops once 64 KiB are held, so the string stays bounded.
  while (text.size() < 65536 && in.read(buffer, sizeof buffer).gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  // Reaching end of file sets only eofbit and failbit, so bad() alone marks a read error.
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<std::size_t> tighter(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  // nullopt means no limit, so it never wins over a present one.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest limit `read_level` finds in the group at `group_path` (as
// /proc/self/cgroup writes it) below `base` and in each group above it.
template <class ReadLevel>
std::optional<std::size_t> tightest_along(const std::filesystem::path& base, std::string_view group_path,
                                          ReadLevel read_level) {
  // Leading and trailing slashes are dropped so the path joins below base; e.g. "/a/b" becomes
  // a/b.
  std::string relative(trim(group_path));
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  std::filesystem::path level(relative);
  std::optional<std::size_t> limit;
  for (;;) {
    limit = tighter(limit, read_level(level.empty() ? base : base / level));
    if (level.empty()) return limit;
    // Example: a/b is checked, then a, then the empty path, which reads base itself and ends the
    // walk.
    level = level.parent_path();
  }
}

bool names_cpu_controller(std::string_view controllers) {
  while (!controllers.empty()) {
    const size_t comma = controllers.find(',');
    // Exact match on each comma-separated name: "cpu,cpuacct" matches, "cpuset" does not.
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

// The CPUs of the calling thread's affinity mask, or nullopt when the
// system does not say.
std::optional<std::size_t> affinity_cpu_count() {
  // The mask grows until it holds every CPU the kernel knows of.
  for (size_t sets = 1; sets <= 1024; sets *= 2) {
    std::vector<cpu_set_t> mask(sets);
    const size_t bytes = sets * sizeof(cpu_set_t);
    // sched_getaffinity fails with EINVAL while the mask is smaller than the kernel's, so the size
    // doubles up to 1024 sets.
    if (sched_getaffinity(0, bytes, mask.data()) == 0) return static_cast<std::size_t>(CPU_COUNT_S(bytes, mask.data()));
    // Any other error ends the search with nullopt.
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cpus_of_cpu_max(std::string_view text) {
  text = trim(text);
  const size_t space = text.find_first_of(" \t");
  const std::string_view quota = text.substr(0, space);
  // The period defaults to 100 ms when only the quota was written.
  const std::string_view period = space == std::string_view::npos ? "100000" : trim(text.substr(space));
  if (quota == "max") return std::nullopt;
  const auto quota_us = parse_number<uint64_t>(quota);
  const auto period_us = parse_number<uint64_t>(period);
  if (!quota_us || !period_us) return std::nullopt;
  // Example: "200000 100000" gives 2, and "50000" alone gives 1 with the default period.
  return cpus_of_quota(*quota_us, *period_us);
}

std::optional<std::size_t> cpus_of_cfs_quota(std::string_view quota, std::string_view period) {
  const auto quota_us = parse_number<int64_t>(trim(quota));
  const auto period_us = parse_number<int64_t>(trim(period));
  // A negative quota (-1 in v1) is no limit; a period of 0 or less also reads as no limit.
  if (!quota_us || !period_us || *quota_us < 0 || *period_us <= 0) return std::nullopt;
  return cpus_of_quota(static_cast<uint64_t>(*quota_us), static_cast<uint64_t>(*period_us));
}

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& root, std::string_view membership) {
  std::optional<std::size_t> limit;
  while (!membership.empty()) {
    const size_t newline = membership.find('\n');
    const std::string_view line = membership.substr(0, newline);
    // Consumes the line and its newline; the last line may lack one.
    membership.remove_prefix(newline == std::string_view::npos ? membership.size() : newline + 1);
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // Lines with fewer than two colons are skipped.
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // Hierarchy 0 with no controllers is the cgroup v2 line; its cpu.max files sit directly under
    // root.
    if (id == "0" && controllers.empty()) {
      limit = tighter(limit, tightest_along(root, path, [](const std::filesystem::path& group) {
                        const auto text = read_small_file(group / "cpu.max");
                        return text ? cpus_of_cpu_max(*text) : std::nullopt;
                      }));
    } else if (names_cpu_controller(controllers)) {
      // A v1 line listing cpu: e.g. "4:cpu,cpuacct:/x" reads root/cpu/x, then root/cpu, and the
      // result is combined with any v2 limit.
      limit = tighter(limit, tightest_along(root / "cpu", path, [](const std::filesystem::path& group) {
                        const auto quota = read_small_file(group / "cpu.cfs_quota_us");
                        const auto period = read_small_file(group / "cpu.cfs_period_us");
                        // Both files must be readable for a level to give a limit.
                        return quota && period ? cpus_of_cfs_quota(*quota, *period) : std::nullopt;
                      }));
    }
  }
  return limit;
}

std::size_t usable_cpu_count() {
  const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
  // sysconf returns -1 on failure; then the machine is taken as one CPU.
  const std::size_t machine = configured > 0 ? static_cast<std::size_t>(configured) : 1;
  std::size_t count = affinity_cpu_count().value_or(machine);
  if (const auto membership = read_small_file("/proc/self/cgroup")) {
    // The cgroup limit can only lower the count, never raise it.
    if (const auto limit = cgroup_cpu_limit("/sys/fs/cgroup", *membership)) count = std::min(count, *limit);
  }
  // Raises an empty affinity count to 1 and lowers one above the configured processors to that
  // number.
  return std::clamp<std::size_t>(count, 1, machine);
}

}  // namespace sarnix::common
