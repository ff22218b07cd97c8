/*
 * Checks how the usable CPU count is derived. The cgroup v2 cpu.max text and the v1 quota and
 * period texts each become a CPU count rounded up, or no limit. A fake cgroup tree is walked from
 * the process's group up to the top, taking the tightest limit across both hierarchies. The count
 * must also follow the scheduler affinity mask.
 */
#include "sarnix-common/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace sarnix::common {
namespace {

namespace fs = std::filesystem;

// The count is quota divided by period, rounded up. 150000 / 100000 is 1.5, which gives 2, and
// 1000 / 100000 still gives 1. "max", empty, negative, zero-period, non-numeric and three-field
// texts give no limit.
TEST(UsableCpus, CpuMaxTextsGiveTheirQuotaRoundedUp) {
  struct Case {
    const char* text;
    std::optional<size_t> cpus;
  } cases[] = {
      {"max 100000", std::nullopt},
      {"max 100000\n", std::nullopt},
      {"max", std::nullopt},
      {"200000 100000", 2},
      {"150000 100000\n", 2},
      {"100000 100000", 1},
      {"50000 100000", 1},
      {"1000 100000", 1},
      {"350000 50000", 7},
      {"250000", 3},  // the period left at its default
      {"", std::nullopt},
      {"lots 100000", std::nullopt},
      {"-100000 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"100000 100000 7", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpus_of_cpu_max(c.text), c.cpus) << '"' << c.text << '"';
  }
}

// The v1 quota and period come from two files. A quota of -1 means no limit, and a zero period or
// a non-numeric quota also gives none.
TEST(UsableCpus, CfsQuotaTextsGiveTheirQuotaRoundedUp) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<size_t> cpus;
  } cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"200000\n", "100000\n", 2},
      {"150000", "100000", 2},
      {"50000", "100000", 1},
      {"200000", "0", std::nullopt},
      {"x", "100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpus_of_cfs_quota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
  }
}

// Each test gets a fresh cgroup root made by mkdtemp, which rewrites the XXXXXX of the pattern in
// place. TearDown removes the whole tree again.
class CgroupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cgroup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates any missing parent directories before writing a file under the root.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }

  fs::path root_;
};

// A group's limit binds everything below it: the tightest one from the
// process's own group up to the top counts, in either hierarchy.
TEST_F(CgroupTree, TheTightestLimitAlongTheProcessGroupsCounts) {
  // The v2 files sit directly under the root, and the v1 files sit under its cpu directory. For
  // /a/b/c the limits are none, 3 and 5, so the tightest is 3.
  write("a/b/c/cpu.max", "max 100000\n");
  write("a/b/cpu.max", "300000 100000\n");
  write("a/cpu.max", "500000 100000\n");
  write("cpu/x/y/cpu.cfs_quota_us", "-1\n");
  write("cpu/x/y/cpu.cfs_period_us", "100000\n");
  write("cpu/x/cpu.cfs_quota_us", "150000\n");
  write("cpu/x/cpu.cfs_period_us", "100000\n");
  struct Case {
    const char* membership;
    std::optional<size_t> cpus;
  } cases[] = {
      {"0::/a/b/c\n", 3},
      {"0::/a\n", 5},
      {"0::/a/b/c/\n", 3},
      {"0::/\n", std::nullopt},
      {"0::/elsewhere\n", std::nullopt},
      {"4:cpu,cpuacct:/x/y\n1:name=systemd:/\n0::/\n", 2},
      {"3:cpuacct,cpu:/x\n0::/a/b\n", 2},
      {"3:cpuset:/x\n0::/a\n", 5},
      {"2:cpu:/x\n0::/a/b/c\n", 2},
      {"", std::nullopt},
      {"garbage without fields\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cgroup_cpu_limit(root_, c.membership), c.cpus) << c.membership;
  }
}

// Inside a container the process's group is mounted as the top: the path
// it is listed under does not exist there, and the top's own limit counts.
TEST_F(CgroupTree, AContainersOwnTopGroupCounts) {
  // The listed group does not exist under the root, so only the root's own cpu.max counts, and 1.5
  // rounds up to 2.
  write("cpu.max", "150000 100000\n");
  EXPECT_EQ(cgroup_cpu_limit(root_, "0::/system.slice/container-1.scope\n"), 2u);
}

// Returns the calling process's affinity mask, or nothing if the kernel refuses the query.
std::optional<cpu_set_t> affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return set;
}

TEST(UsableCpus, FollowsTheAffinityMask) {
  const auto original = affinity();
  ASSERT_TRUE(original);
  const size_t allowed = static_cast<size_t>(CPU_COUNT(&*original));
  const size_t usable = usable_cpu_count();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, allowed);
  EXPECT_LE(usable, static_cast<size_t>(::sysconf(_SC_NPROCESSORS_CONF)));

  // The mask of a running process holds at least one CPU, so the search below ends.
  int first = 0;
  while (!CPU_ISSET(first, &*original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t restricted = usable_cpu_count();
  // The original mask is restored before the restricted count is checked, so a failed check cannot
  // leave the process pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof *original, &*original), 0);
  EXPECT_EQ(restricted, 1u);
  EXPECT_EQ(usable_cpu_count(), usable);
}

}  // namespace
}  // namespace sarnix::common
