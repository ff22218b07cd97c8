// A cache one account builds is searched by any other account that may read
// it: every file of the index folder gets the same permissions, 0666 less the
// umask, and the other account's search answers without writing there.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/test_files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using sarnix::test_support::mode_of;
using sarnix::test_support::UmaskScope;
using testing::CliRun;
using testing::TempDir;

// The account the other search runs as: "nobody" on most systems, and any
// unprivileged id will do, whether or not it has a name.
constexpr uid_t kOtherAccount = 65534;

// What the child exits with when the other account cannot reach the program
// or the test's folder at all, which says nothing about the cache.
constexpr int kUnreachable = 125;

// The file's whole content from its start.
std::string read_back(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  off_t at = 0;
  while ((got = ::pread(fd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

// Runs velmora-cli with `args` and exactly `env` as the account `uid` (its
// group too, without supplementary groups). Only the superuser can switch
// accounts; `reachable` names what the account must be able to reach, and
// when it cannot, the status is kUnreachable.
CliRun run_velmora_as(uid_t uid, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const fs::path& reachable) {
  // Everything the child needs is made before the fork: between fork and
  // exec it only calls what is safe there.
  const std::string binary = testing::velmora_binary();
  const std::string folder = reachable.string();
  std::vector<std::string> argv_storage{binary};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Memory files rather than pipes: the child's output waits there for the
  // parent, whatever its size.
  const int out = ::memfd_create("velmora-out", MFD_CLOEXEC);
  const int err = ::memfd_create("velmora-err", MFD_CLOEXEC);
  CliRun run;
  if (out < 0 || err < 0) {
    run.err = "memfd_create failed";
    return run;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    const gid_t gid = static_cast<gid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
    if (::access(binary.c_str(), X_OK) != 0 || ::access(folder.c_str(), R_OK | X_OK) != 0) ::_exit(kUnreachable);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
    run.out = read_back(out);
    run.err = read_back(err);
  }
  ::close(out);
  ::close(err);
  return run;
}

class SearchPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's folder is made owner-only; open it to others as a home
    // folder usually is, so that only the cache's own modes are tested.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    dir_.mkdir("home");
    dir_.write("vault/notes/ideas.md", "A zeppelin over the harbour.\n");
    dir_.write("vault/folders/team/m1/transcript.jsonl",
               "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"the zeppelin lands\"}\n");
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"VELMORA_VAULT", (dir_.path() / "vault").string()},
            {"VELMORA_CACHE", (dir_.path() / "cache").string()}};
  }

  // Set before the fixture's files are made, so that they too are readable by others.
  UmaskScope umask_{022};
  TempDir dir_;
};

TEST_F(SearchPermissions, IndexBuiltUnderUmask022IsSearchedByAnotherAccount) {
  const std::vector<std::string> query = {"search", "zeppelin"};
  const std::string hits =
      "the zeppelin lands\n    folders/team/m1/transcript.jsonl\n"
      "A zeppelin over the harbour.\n    notes/ideas.md\n";
  CliRun run = testing::run_velmora(query, env());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.out, hits);

  // The index folder holds segment files, the lists of what is live (written
  // through a temporary file) and the lock files: all alike.
  const fs::path index_folder = dir_.path() / "cache" / "fts.idx";
  EXPECT_EQ(mode_of(index_folder), "0755");
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(index_folder)) {
    ++files;
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    EXPECT_EQ(mode_of(entry.path()), "0644") << entry.path();
  }
  EXPECT_GT(files, 4u);
  for (const char* name : {"meta.json", ".managed.json", ".sarnix-meta.lock"}) {
    EXPECT_EQ(mode_of(index_folder / name), "0644") << name;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can run a search as another account";
  run = run_velmora_as(kOtherAccount, query, env(), dir_.path());
  if (run.status == kUnreachable) {
    GTEST_SKIP() << "account " << kOtherAccount << " cannot reach " << testing::velmora_binary() << " or "
                 << dir_.path();
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, hits);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velmora
