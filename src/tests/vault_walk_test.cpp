// The vault walk: depth first, a folder before its contents, symbolic links
// followed only at the start, unreadable entries skipped. Checks never rely
// on the order of siblings, which is the platform's listing order.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/tests/support/cli_runner.h"
#include "src/vault/walk.h"

namespace velmora {
namespace {

using testing::TempDir;

struct Visit {
  std::string rel;  // relative to the fixture root; "" for the start
  std::size_t depth;
  WalkEntryType type;
};

std::vector<Visit> walk_all(const std::filesystem::path& start, const std::filesystem::path& base,
                            const std::set<std::string>& skip = {}) {
  std::vector<Visit> out;
  walk_tree(start, [&](const WalkEntry& entry) {
    std::string rel = entry.path.lexically_relative(base).generic_string();
    if (rel == ".") rel.clear();
    out.push_back(Visit{rel, entry.depth, entry.type});
    return skip.contains(rel) ? WalkControl::SkipChildren : WalkControl::Continue;
  });
  return out;
}

std::map<std::string, Visit> by_path(const std::vector<Visit>& visits) {
  std::map<std::string, Visit> out;
  for (const Visit& v : visits) out.emplace(v.rel, v);
  return out;
}

TEST(WalkTree, PreOrderWithWholeSubtreesBeforeSiblings) {
  TempDir root;
  root.write("a/x/one.txt", "1");
  root.write("a/x/deep/two.txt", "2");
  root.write("a/y.txt", "y");
  root.write("b/z.txt", "z");
  root.mkdir("c");
  const auto visits = walk_all(root.path(), root.path());

  const std::set<std::string> expected = {"",      "a",      "a/x", "a/x/one.txt", "a/x/deep", "a/x/deep/two.txt",
                                          "a/y.txt", "b",    "b/z.txt", "c"};
  std::set<std::string> seen;
  for (const Visit& v : visits) seen.insert(v.rel);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(visits.size(), expected.size());  // every entry exactly once
  ASSERT_FALSE(visits.empty());
  EXPECT_EQ(visits.front().rel, "");
  EXPECT_EQ(visits.front().depth, 0u);

  // Each folder comes first and its descendants follow it as one block.
  for (std::size_t i = 0; i < visits.size(); ++i) {
    if (visits[i].type != WalkEntryType::Directory) continue;
    const std::string prefix = visits[i].rel.empty() ? "" : visits[i].rel + "/";
    std::size_t end = i + 1;
    while (end < visits.size() && visits[end].rel.starts_with(prefix)) ++end;
    const auto inside = std::count_if(visits.begin(), visits.end(), [&](const Visit& v) {
      return !v.rel.empty() && v.rel != visits[i].rel && v.rel.starts_with(prefix);
    });
    EXPECT_EQ(static_cast<std::size_t>(inside), end - i - 1) << "subtree of '" << visits[i].rel << "' is split";
  }
  const auto entries = by_path(visits);
  EXPECT_EQ(entries.at("a/x/deep/two.txt").depth, 4u);
  EXPECT_EQ(entries.at("a/y.txt").type, WalkEntryType::File);
}

TEST(WalkTree, SymbolicLinksFollowedOnlyAtTheStart) {
  TempDir root;
  root.write("real/inner/file.txt", "x");
  root.write("real/meeting/index.md", "x");
  std::filesystem::create_directory_symlink(root.path() / "real", root.path() / "start");
  std::filesystem::create_directory_symlink(root.path() / "real/meeting", root.path() / "real/linked");

  const auto entries = by_path(walk_all(root.path() / "start", root.path()));
  ASSERT_TRUE(entries.contains("start"));
  EXPECT_EQ(entries.at("start").type, WalkEntryType::Directory);
  EXPECT_TRUE(entries.contains("start/inner/file.txt"));
  ASSERT_TRUE(entries.contains("start/linked"));
  EXPECT_EQ(entries.at("start/linked").type, WalkEntryType::Symlink);
  EXPECT_FALSE(entries.contains("start/linked/index.md"));
}

TEST(WalkTree, ControlAndUnreadableEntries) {
  TempDir root;
  root.write("skip/hidden.txt", "x");
  root.write("keep/shown.txt", "x");
  auto entries = by_path(walk_all(root.path(), root.path(), {"skip"}));
  EXPECT_TRUE(entries.contains("skip"));
  EXPECT_FALSE(entries.contains("skip/hidden.txt"));
  EXPECT_TRUE(entries.contains("keep/shown.txt"));

  std::size_t visited = 0;
  walk_tree(root.path(), [&](const WalkEntry&) {
    ++visited;
    return WalkControl::Stop;
  });
  EXPECT_EQ(visited, 1u);

  // A start that does not exist yields nothing; a file as start yields itself.
  EXPECT_TRUE(walk_all(root.path() / "absent", root.path()).empty());
  const auto single = walk_all(root.path() / "keep/shown.txt", root.path());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].type, WalkEntryType::File);

  if (::geteuid() != 0) {
    root.write("locked/secret.txt", "x");
    std::filesystem::permissions(root.path() / "locked", std::filesystem::perms::none);
    entries = by_path(walk_all(root.path(), root.path()));
    std::filesystem::permissions(root.path() / "locked", std::filesystem::perms::owner_all);
    EXPECT_TRUE(entries.contains("locked"));
    EXPECT_FALSE(entries.contains("locked/secret.txt"));
    EXPECT_TRUE(entries.contains("keep/shown.txt"));
  }
}

// A tree wide and deep enough that helper threads run ahead of the calling
// one: 4 teams of 5 projects of 6 meetings, each with three files, some
// names the takers below treat specially, a link to a folder and a FIFO.
void write_scan_tree(const TempDir& root) {
  for (int team = 0; team < 4; ++team) {
    for (int project = 0; project < 5; ++project) {
      const std::string folder = "t" + std::to_string(team) + "/p" + std::to_string(project);
      for (int meeting = 0; meeting < 6; ++meeting) {
        const std::string m = folder + "/m" + std::to_string(meeting);
        root.write(m + "/index.md", "x");
        root.write(m + "/notes.none", "x");
        root.write(m + "/deeper/transcript.jsonl", "x");
      }
    }
  }
  root.write("t1/skip/inside.txt", "x");
  root.write("t2/p3/stop/inside.txt", "x");
  std::filesystem::create_directory_symlink(root.path() / "t0", root.path() / "t3/link");
  ASSERT_EQ(::mkfifo((root.path() / "t1/p1/fifo").c_str(), 0600), 0);
}

// The parallel walk hands its results over in exactly walk_tree's order and
// obeys the same controls, whatever the number of threads and however they
// run; entries whose work gives nothing are passed over as after Continue.
TEST(WalkTreeParallel, TakesResultsInWalkOrderWithTheSameControls) {
  TempDir root;
  write_scan_tree(root);
  const auto relative = [&](const WalkEntry& entry) {
    return entry.path.lexically_relative(root.path()).generic_string() + "@" + std::to_string(entry.depth) + "/" +
           std::to_string(static_cast<int>(entry.type));
  };
  // The steering of one case: the control for an entry's final name.
  struct Case {
    const char* name;
    std::function<WalkControl(const std::string& name)> control;
  };
  const std::vector<Case> cases = {
      {"continue", [](const std::string&) { return WalkControl::Continue; }},
      {"skip", [](const std::string& name) { return name == "skip" || name == "p2" ? WalkControl::SkipChildren
                                                                                     : WalkControl::Continue; }},
      {"stop", [](const std::string& name) { return name == "stop" ? WalkControl::Stop : WalkControl::Continue; }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    walk_tree(root.path(), [&](const WalkEntry& entry) {
      if (entry.path.extension() == ".none") return WalkControl::Continue;
      expected.push_back(relative(entry));
      return c.control(entry.path.filename().string());
    });
    for (const std::size_t threads : {1, 2, 8}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> taken;
        walk_tree_parallel(
            root.path(), threads,
            [&](const WalkEntry& entry) -> std::optional<std::string> {
              if (entry.path.extension() == ".none") return std::nullopt;
              return relative(entry);
            },
            [&](const WalkEntry& entry, std::string&& value) {
              EXPECT_EQ(value, relative(entry));
              taken.push_back(std::move(value));
              return c.control(entry.path.filename().string());
            });
        ASSERT_EQ(taken, expected) << c.name << " with " << threads << " threads, round " << round;
      }
    }
  }
  // A start that does not exist yields nothing.
  bool taken = false;
  walk_tree_parallel(
      root.path() / "absent", 4, [](const WalkEntry&) { return std::optional<int>(1); },
      [&](const WalkEntry&, int&&) {
        taken = true;
        return WalkControl::Continue;
      });
  EXPECT_FALSE(taken);
}

TEST(ReadUtf8File, TextOrError) {
  TempDir root;
  auto text = read_utf8_file(root.write("a.txt", "h\xC3\xA9llo\r\n"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "h\xC3\xA9llo\r\n");
  auto missing = read_utf8_file(root.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto folder = read_utf8_file(root.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "Is a directory (os error 21)");
  auto bad = read_utf8_file(root.write("b.txt", "\xFF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "stream did not contain valid UTF-8");
}

// A file is read into one buffer of its own size and one byte more (the read
// that finds its end), however large: a sparse file keeps the large ones
// cheap to write.
TEST(ReadFileBytes, BufferHoldsTheFileAndOneByteMore) {
  TempDir root;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{100'000},
                           (std::size_t{64} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::string content;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 100'000); ++i) content.push_back(char('a' + i % 26));
    const std::filesystem::path path = root.write("f" + std::to_string(size), content);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    content.resize(size, '\0');
    auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == content);
    EXPECT_LE(bytes->capacity(), size + 64);
  }
}

// A file that grew after its size was taken, or shrank, is read whole all
// the same; so is a file of the kernel's, whose size says nothing.
TEST(ReadFileBytes, FileThatChangedSizeIsReadWhole) {
  TempDir root;
  std::string content;
  for (int i = 0; i < 100'000; ++i) content.push_back(char('a' + i % 26));
  const std::filesystem::path path = root.write("grown.txt", content);
  for (std::size_t expected : {std::size_t{0}, std::size_t{10}, std::size_t{8192}, std::size_t{99'999},
                               std::size_t{100'000}, std::size_t{250'000}}) {
    SCOPED_TRACE(expected);
    auto fd = open_vault_file(path);
    ASSERT_TRUE(fd);
    auto bytes = read_descriptor_bytes(fd->get(), expected);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == content);
  }
  auto status = read_utf8_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
}

// The unordered scan lists exactly the folders walk_tree enters, each once
// with the entries walk_tree gives, typed alike, whatever the number of
// threads; a folder whose `enter` a visit clears is left out with
// everything below it. The folder's descriptor answers for its entries.
TEST(ScanFolders, ListsTheFoldersTheWalkEntersOnceEach) {
  TempDir root;
  write_scan_tree(root);
  root.mkdir("t0/empty");
  const auto listed_as = [](std::string_view folder, std::string_view name, WalkEntryType type) {
    return std::string(folder) + "|" + std::string(name) + "@" + std::to_string(static_cast<int>(type));
  };
  for (const bool pruning : {false, true}) {
    const auto left_out = [&](std::string_view name) { return pruning && (name == "skip" || name == "p2"); };
    std::multiset<std::string> expected;
    walk_tree(root.path(), [&](const WalkEntry& entry) {
      if (entry.depth > 0) {
        std::string folder = entry.path.parent_path().lexically_relative(root.path()).generic_string();
        if (folder == ".") folder.clear();
        expected.insert(listed_as(folder, entry.path.filename().native(), entry.type));
      }
      return left_out(entry.path.filename().native()) ? WalkControl::SkipChildren : WalkControl::Continue;
    });
    for (const std::size_t threads : {1, 2, 8}) {
      std::mutex mutex;
      std::multiset<std::string> listed;
      std::vector<std::string> folders;
      const std::vector<std::filesystem::path> roots = {root.path()};
      scan_folders(roots, threads, [&](ScannedFolder& folder) {
        EXPECT_LT(folder.worker, threads);
        EXPECT_EQ(folder.root, 0u);
        std::lock_guard lock(mutex);
        folders.emplace_back(folder.path);
        for (ScannedEntry& entry : folder.entries) {
          struct stat st {};
          EXPECT_EQ(::fstatat(folder.fd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW), 0) << entry.name;
          listed.insert(listed_as(folder.path, entry.name, entry.type));
          if (left_out(entry.name)) entry.enter = false;
        }
      });
      EXPECT_EQ(listed, expected) << threads << " threads, pruning " << pruning;
      EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), folders.size());
    }
  }
}

// Each root is scanned like a walk's start: a link to a folder is followed;
// one that is missing or not a folder gives no visit.
TEST(ScanFolders, RootsAreFollowedAndThoseThatAreNoFolderGiveNothing) {
  TempDir root;
  root.write("real/a/x.txt", "x");
  root.write("plain.txt", "x");
  std::filesystem::create_directory_symlink(root.path() / "real", root.path() / "link");
  const std::vector<std::filesystem::path> roots = {root.path() / "absent", root.path() / "link",
                                                    root.path() / "plain.txt", root.path() / "real/a"};
  std::mutex mutex;
  std::set<std::string> seen;
  scan_folders(roots, 2, [&](ScannedFolder& folder) {
    std::lock_guard lock(mutex);
    seen.insert(std::to_string(folder.root) + ":" + std::string(folder.path));
  });
  EXPECT_EQ(seen, (std::set<std::string>{"1:", "1:a", "3:"}));
}

TEST(VaultScanThreads, FollowTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  const std::size_t usable = vault_scan_threads();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, std::min<std::size_t>(8, static_cast<std::size_t>(CPU_COUNT(&original))));
  std::size_t restricted = 0;
  ASSERT_TRUE(testing::on_one_cpu([&] { restricted = vault_scan_threads(); }));
  EXPECT_EQ(restricted, 1u);
}

// A path with a NUL byte names no file; it must never be cut at the NUL and
// taken for the file named by its first part.
TEST(PathHelpers, PathWithNulNamesNoFile) {
  TempDir root;
  const std::filesystem::path real = root.write("m1/transcript.jsonl", "{}");
  const std::filesystem::path with_nul = real.native() + std::string("\0/x", 3);
  EXPECT_TRUE(path_exists(real));
  EXPECT_FALSE(path_exists(with_nul));
  auto probed = probe_path(with_nul);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().display(), "file name contained an unexpected NUL byte");
  auto read = read_utf8_file(with_nul);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "file name contained an unexpected NUL byte");
  std::vector<std::filesystem::path> seen;
  walk_tree(root.path().native() + std::string("\0", 1), [&](const WalkEntry& entry) {
    seen.push_back(entry.path);
    return WalkControl::Continue;
  });
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace velmora
