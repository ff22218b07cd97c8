// The ./velmora script that runs the program from a source checkout, with
// stand-ins for the setup script and for cmake: only the first build says
// what it does (on standard error, with the build's progress where standard
// error is a terminal), later runs add nothing and start the program without
// setup or build unless something it is built from changed, runs started
// together build once, a symbolic link to the script runs it as itself, and
// the program's own output and exit status pass through untouched. The setup
// script runs against stand-ins for dpkg-query, apt-get, sudo and sleep.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_runner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kFirstRunLine =
    "velmora: first run: installing what is missing and building velmora-cli; the first build takes a few minutes";

// Configures by writing the cache; builds by printing progress as ninja does
// and writing a program that prints its arguments and ends with status 3,
// or fails while the file $HOME/broken exists. While the file $HOME/slow
// exists, the build keeps the new program open for writing half a second,
// as a linker does while it writes. Logs "configure" or "build" to
// $HOME/calls.log.
const char* const kFakeCmake =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  -S) echo configure >> \"$HOME/calls.log\"; mkdir -p \"$4\" && touch \"$4/CMakeCache.txt\" ;;\n"
    "  --build)\n"
    "    echo build >> \"$HOME/calls.log\"\n"
    "    if [ -e \"$HOME/broken\" ]; then echo 'FAILED: app.o'; exit 1; fi\n"
    "    echo '[1/2] Building CXX object app.o'\n"
    "    echo '[2/2] Linking CXX executable bin/velmora-cli'\n"
    "    mkdir -p \"$2/bin\"\n"
    "    rm -f \"$2/bin/velmora-cli\"\n"
    "    exec 3> \"$2/bin/velmora-cli\"\n"
    "    printf '#!/bin/sh\\necho \"ran: $*\"\\nexit 3\\n' >&3\n"
    "    chmod +x \"$2/bin/velmora-cli\"\n"
    "    if [ -e \"$HOME/slow\" ]; then sleep 0.5; fi\n"
    "    exec 3>&- ;;\n"
    "esac\n";

struct ScriptRun {
  std::string out;
  std::string err;
  int status = -1;
};

void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Runs `script` with `args`, with `tools` first on PATH and `home` as HOME;
// standard error goes to a terminal when `terminal`.
ScriptRun run_script(const fs::path& script_path, const std::vector<std::string>& args, const fs::path& tools,
                     const fs::path& home, bool terminal) {
  int out_pipe[2];
  int err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  if (terminal) {
    EXPECT_EQ(::openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr), 0);
    for (const int fd : err_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  } else {
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  const std::string script = script_path.string();
  std::vector<std::string> storage = {script};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<std::string> env = {"PATH=" + tools.string() + ":/usr/bin:/bin", "HOME=" + home.string()};
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ScriptRun result;
  EXPECT_EQ(spawned, 0);
  // Both outputs are read as they come; a terminal's reading end reports
  // EIO once no process holds the other end.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = spawned == 0 ? 2 : 0;
  while (open_count > 0) {
    if (::poll(fds, 2, 20000) <= 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A checkout holding the real script and a few sources, with a setup script
// that installs nothing and a cmake that only pretends; both stand-ins sit
// outside the checkout, and so does their log.
class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "velmora", dir_.mkdir("checkout") / "velmora");
    make_executable(dir_.path() / "checkout/velmora");
    make_executable(dir_.write("checkout/scripts/setup.sh", "#!/bin/sh\necho setup >> \"$HOME/calls.log\"\n"));
    dir_.write("checkout/CMakeLists.txt", "project(velmora)\n");
    dir_.write("checkout/src/app.cpp", "int app;\n");
    make_executable(dir_.write("tools/cmake", kFakeCmake));
    dir_.mkdir("home");
  }

  // Runs the script, or what `script` names relative to the test's folder.
  ScriptRun run(bool terminal = false, const char* script = "checkout/velmora") const {
    return run_script(dir_.path() / script, {"list-meetings"}, dir_.path() / "tools", dir_.path() / "home",
                      terminal);
  }

  // What the stand-ins were asked to do since the last call, one word a line.
  std::string calls() const {
    const fs::path log = dir_.path() / "home/calls.log";
    std::string text = testing::read_text(log);
    fs::remove(log);
    return text;
  }

  TempDir dir_;
};



TEST_F(RunScript, FirstBuildSaysSoOnceLaterRunsAddNothing) {
  const ScriptRun first = run(false);
  EXPECT_EQ(first.out, "ran: list-meetings\n");
  EXPECT_EQ(first.status, 3);
  // No progress where nobody watches: only the one line.
  EXPECT_EQ(first.err, kFirstRunLine + "\n");

  const ScriptRun later = run(false);
  EXPECT_EQ(later.out, "ran: list-meetings\n");
  EXPECT_EQ(later.status, 3);
  EXPECT_EQ(later.err, "");
}

TEST_F(RunScript, FirstBuildShowsItsProgressOnATerminal) {
  const ScriptRun first = run(true);
  EXPECT_EQ(first.out, "ran: list-meetings\n");
  EXPECT_EQ(first.status, 3);
  EXPECT_EQ(first.err.find(kFirstRunLine), 0u) << first.err;
  EXPECT_NE(first.err.find("[2/2] Linking CXX executable bin/velmora-cli"), std::string::npos) << first.err;

  const ScriptRun later = run(true);
  EXPECT_EQ(later.out, "ran: list-meetings\n");
  EXPECT_EQ(later.status, 3);
  EXPECT_EQ(later.err, "");
}

// The installed packages count among what the program is built from; when
// another program changes them while a test runs, building again is right.
std::optional<fs::file_time_type> packages_changed_at() {
  std::error_code error;
  const auto at = fs::last_write_time("/var/lib/dpkg/status", error);
  if (error) return std::nullopt;
  return at;
}

TEST_F(RunScript, LaterRunsStartTheProgramWithoutSetupOrBuild) {
  const auto packages = packages_changed_at();
  EXPECT_EQ(run().out, "ran: list-meetings\n");
  EXPECT_EQ(calls(), "setup\nconfigure\nbuild\n");

  for (int k = 0; k < 2; ++k) {
    const ScriptRun later = run();
    EXPECT_EQ(later.out, "ran: list-meetings\n");
    EXPECT_EQ(later.status, 3);
    EXPECT_EQ(later.err, "");
    if (packages_changed_at() != packages) GTEST_SKIP() << "the installed packages changed during the test";
    EXPECT_EQ(calls(), "");
  }

  // Without the program it is a first build again, configured already.
  fs::remove(dir_.path() / "checkout/build/bin/velmora-cli");
  const ScriptRun again = run();
  EXPECT_EQ(again.out, "ran: list-meetings\n");
  EXPECT_EQ(again.err, kFirstRunLine + "\n");
  EXPECT_EQ(calls(), "setup\nbuild\n");
}

TEST_F(RunScript, WhatTheProgramIsBuiltFromChangedBuildsAgainOtherFilesDoNot) {
  // Folders that exist before the first build, as they would in a checkout
  // in use: creating them adds an entry to the checkout itself.
  for (const char* folder : {"checkout/examples/cache", "checkout/build-asan", "checkout/bench-data", "checkout/.git"})
    dir_.mkdir(folder);
  EXPECT_EQ(run().out, "ran: list-meetings\n");
  EXPECT_EQ(calls(), "setup\nconfigure\nbuild\n");
  const auto packages = packages_changed_at();

  struct Case {
    const char* path;
    bool remove;
    bool builds;
  };
  const Case cases[] = {
      {"src/app.cpp", false, true},
      {"CMakeLists.txt", false, true},
      {"src/new_part.h", false, true},
      {"src/new_part.h", true, true},
      {"build/CMakeCache.txt", false, true},
      {"examples/cache/fts.idx/meta.json", false, false},
      {"build-asan/build.ninja", false, false},
      {"bench-data/cli-runs/meetings-index.json", false, false},
      {".git/index", false, false},
      {"build/.ninja_log", false, false},
  };
  for (const Case& c : cases) {
    const std::string relative = std::string("checkout/") + c.path;
    if (c.remove) fs::remove(dir_.path() / relative);
    else dir_.write(relative, "changed\n");
    const ScriptRun edited = run();
    EXPECT_EQ(edited.out, "ran: list-meetings\n") << c.path;
    EXPECT_EQ(edited.err, "") << c.path;
    const std::string edited_calls = calls();
    // Once built, nothing is due any more.
    run();
    const std::string next_calls = calls();
    if (packages_changed_at() != packages) GTEST_SKIP() << "the installed packages changed during the test";
    EXPECT_EQ(edited_calls, c.builds ? "setup\nbuild\n" : "") << c.path << (c.remove ? " removed" : "");
    EXPECT_EQ(next_calls, "") << c.path;
  }
}

TEST_F(RunScript, AFailedBuildIsTriedAgainOnTheNextRun) {
  EXPECT_EQ(run().out, "ran: list-meetings\n");
  EXPECT_EQ(calls(), "setup\nconfigure\nbuild\n");

  dir_.write("checkout/src/app.cpp", "int app = 1;\n");
  dir_.write("home/broken", "");
  const ScriptRun failed = run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "FAILED: app.o\n");
  EXPECT_EQ(calls(), "setup\nbuild\n");

  fs::remove(dir_.path() / "home/broken");
  const ScriptRun fixed = run();
  EXPECT_EQ(fixed.out, "ran: list-meetings\n");
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(calls(), "setup\nbuild\n");
}

// Several runs that find a build due at once: one builds, the others wait
// for that build and start the program it wrote, never one being written.
TEST_F(RunScript, RunsStartedTogetherBuildOnceAndRunTheNewProgram) {
  dir_.write("home/slow", "");
  struct Case {
    const char* what;
    std::string err;
    std::string calls;
  };
  const Case cases[] = {
      {"first run, without build/", kFirstRunLine + "\n", "setup\nconfigure\nbuild\n"},
      {"a source changed", "", "setup\nbuild\n"},
  };
  for (const Case& c : cases) {
    if (c.err.empty()) dir_.write("checkout/src/app.cpp", "int app = 2;\n");
    const auto packages = packages_changed_at();
    std::vector<std::future<ScriptRun>> runs;
    for (int k = 0; k < 3; ++k) runs.push_back(std::async(std::launch::async, [this] { return run(); }));
    for (auto& together : runs) {
      const ScriptRun result = together.get();
      EXPECT_EQ(result.out, "ran: list-meetings\n") << c.what;
      EXPECT_EQ(result.status, 3) << c.what << ": " << result.err;
      // A run that the machine's load held back until the build was over
      // finds the program there and says nothing.
      EXPECT_TRUE(result.err == c.err || result.err.empty()) << c.what << ": " << result.err;
    }
    if (packages_changed_at() != packages) GTEST_SKIP() << "the installed packages changed during the test";
    EXPECT_EQ(calls(), c.calls) << c.what;
  }
}

TEST_F(RunScript, StartedThroughASymbolicLinkRunsFromTheCheckoutTheLinkLeadsTo) {
  struct Case {
    const char* link;
    fs::path target;
  };
  // A relative link, an absolute one from another folder, and a link to a link.
  const Case cases[] = {
      {"bin/velmora", "../checkout/velmora"},
      {"elsewhere/velmora", dir_.path() / "checkout/velmora"},
      {"bin/vm", "../elsewhere/velmora"},
  };
  for (const Case& c : cases) {
    fs::create_directories((dir_.path() / c.link).parent_path());
    fs::create_symlink(c.target, dir_.path() / c.link);
  }
  const auto packages = packages_changed_at();
  for (const Case& c : cases) {
    const ScriptRun linked = run(false, c.link);
    EXPECT_EQ(linked.out, "ran: list-meetings\n") << c.link;
    EXPECT_EQ(linked.status, 3) << c.link << ": " << linked.err;
  }
  if (packages_changed_at() != packages) GTEST_SKIP() << "the installed packages changed during the test";
  // The first run built the checkout's program; the others only ran it.
  EXPECT_EQ(calls(), "setup\nconfigure\nbuild\n");
  for (const char* folder : {"bin/build", "elsewhere/build"}) EXPECT_FALSE(fs::exists(dir_.path() / folder));
}

// The real setup script with stand-ins for dpkg-query (every package is
// installed except those named in $HOME/unknown, of which it knows nothing,
// and in $HOME/removed, whose configuration files alone are left), apt-get,
// sudo and sleep, which log their arguments to $HOME/calls.log; sleep returns
// at once. Each line "update|message" or "install|message" of
// $HOME/apt-fails fails one apt-get call in turn with that error ("E: " and
// the message, whose "\\n" start new lines), status 100.
class SetupScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "scripts/setup.sh", dir_.mkdir("checkout") / "setup.sh");
    make_executable(dir_.path() / "checkout/setup.sh");
    make_executable(dir_.write("tools/dpkg-query",
                               "#!/bin/sh\n"
                               "shift 2\n"
                               "{ printf dpkg-query; printf ' %s' \"$@\"; echo; } >> \"$HOME/calls.log\"\n"
                               "status=0\n"
                               "for p in \"$@\"; do\n"
                               "  if grep -qx -- \"$p\" \"$HOME/unknown\"; then status=1\n"
                               "  elif grep -qx -- \"$p\" \"$HOME/removed\"; then echo \"$p deinstall ok config-files\"\n"
                               "  else echo \"$p install ok installed\"; fi\n"
                               "done\n"
                               "exit $status\n"));
    make_executable(dir_.write("tools/apt-get",
                               "#!/bin/sh\n"
                               "echo \"apt-get $*\" >> \"$HOME/calls.log\"\n"
                               "for a in \"$@\"; do case \"$a\" in update | install) command=$a ;; esac; done\n"
                               "if [ -s \"$HOME/apt-fails\" ]; then\n"
                               "  IFS='|' read -r on message < \"$HOME/apt-fails\"\n"
                               "  if [ \"$on\" = \"$command\" ]; then\n"
                               "    sed -i 1d \"$HOME/apt-fails\"\n"
                               "    printf 'E: %b\\n' \"$message\" >&2\n"
                               "    exit 100\n"
                               "  fi\n"
                               "fi\n"));
    make_executable(dir_.write("tools/sudo", "#!/bin/sh\nexec \"$@\"\n"));
    make_executable(dir_.write("tools/sleep", "#!/bin/sh\necho \"sleep $*\" >> \"$HOME/calls.log\"\n"));
  }

  ScriptRun run() const {
    return run_script(dir_.path() / "checkout/setup.sh", {}, dir_.path() / "tools", dir_.path() / "home", false);
  }

  TempDir dir_;
};

const std::string kPackageQuery =
    "dpkg-query g++ cmake ninja-build pkg-config python3 libzstd-dev liblz4-dev nlohmann-json3-dev libyaml-dev "
    "libicu-dev libstemmer-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev\n";

TEST_F(SetupScript, AsksForAllPackagesOnceAndInstallsWhatIsMissing) {
  struct Case {
    const char* unknown;
    const char* removed;
    std::string err;
    std::string calls;
  };
  const Case cases[] = {
      {"", "", "", kPackageQuery},
      {"ninja-build\n", "libgtest-dev\n", "installing: ninja-build libgtest-dev\n",
       kPackageQuery + "apt-get update -qq\napt-get install -y -qq --no-install-recommends ninja-build libgtest-dev\n"},
  };
  for (const Case& c : cases) {
    dir_.write("home/unknown", c.unknown);
    dir_.write("home/removed", c.removed);
    fs::remove(dir_.path() / "home/calls.log");
    const ScriptRun setup = run();
    EXPECT_EQ(setup.status, 0) << c.err;
    EXPECT_EQ(setup.out, "");
    EXPECT_EQ(setup.err, c.err);
    EXPECT_EQ(testing::read_text(dir_.path() / "home/calls.log"), c.calls);
  }
}

// Another package manager holds one of its locks (the package lists' while
// the system updates them, the downloaded archives', dpkg's), or rebuilds
// apt's package cache under this one: each try that fails so is taken back
// and made again a second later, and the setup goes on once the other is
// done. Any other failure ends it at once.
TEST_F(SetupScript, TriesAgainWhileAnotherPackageManagerHoldsALockOrRebuildsTheCacheAndFailsAtOnceOtherwise) {
  const std::string lists_busy =
      "Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)";
  const std::string update = "apt-get update -qq\n";
  const std::string install = "apt-get install -y -qq --no-install-recommends ninja-build\n";
  const std::string installing = "installing: ninja-build\n";
  const std::string waiting = "waiting for another package manager to finish (five minutes at most)\n";
  struct Case {
    std::string fails;
    int status;
    std::string err;
    std::string calls;
  };
  const Case cases[] = {
      {"update|" + lists_busy + "\nupdate|" + lists_busy + "\n", 0, installing + waiting,
       update + "sleep 1\n" + update + "sleep 1\n" + update + install},
      {"update|" + lists_busy +
           "\ninstall|Could not get lock /var/cache/apt/archives/lock. It is held by process 4242 (apt-get)\n"
           "install|Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4243 (dpkg)\n",
       0, installing + waiting, update + "sleep 1\n" + update + install + "sleep 1\n" + install + "sleep 1\n" + install},
      {"update|Failed to fetch http://deb.example/dists/stable/InRelease  Temporary failure resolving\n", 100,
       installing + "E: Failed to fetch http://deb.example/dists/stable/InRelease  Temporary failure resolving\n",
       update},
      {"install|Unable to locate package ninja-build\n", 100,
       installing + "E: Unable to locate package ninja-build\n", update + install},
      // The system rebuilt apt's package cache at the same moment: that
      // passes too.
      {"install|Problem renaming the file /var/cache/apt/pkgcache.bin.ObDR1u to /var/cache/apt/pkgcache.bin - "
       "rename (2: No such file or directory)\\nW: You may want to run apt-get update to correct these "
       "problems\\nE: The package cache file is corrupted\n",
       0, installing + waiting, update + install + "sleep 1\n" + install},
      {"update|Problem renaming the file /var/cache/apt/srcpkgcache.bin.Qz7Lp2 to /var/cache/apt/srcpkgcache.bin "
       "- rename (2: No such file or directory)\n"
       "update|The package cache file is corrupted\n"
       "install|Could not open file /var/cache/apt/pkgcache.bin - open (2: No such file or directory)\n",
       0, installing + waiting, update + "sleep 1\n" + update + "sleep 1\n" + update + install + "sleep 1\n" + install},
      // Only an error counts: a warning that names the cache beside
      // another failure ends the setup at once.
      {"install|Unable to locate package ninja-build\\nW: Problem renaming the file /var/cache/apt/pkgcache.bin\n",
       100,
       installing + "E: Unable to locate package ninja-build\nW: Problem renaming the file /var/cache/apt/pkgcache.bin\n",
       update + install},
  };
  dir_.write("home/unknown", "ninja-build\n");
  dir_.write("home/removed", "");
  for (const Case& c : cases) {
    dir_.write("home/apt-fails", c.fails);
    dir_.write("home/calls.log", "");
    const ScriptRun setup = run();
    EXPECT_EQ(setup.status, c.status) << c.fails;
    EXPECT_EQ(setup.out, "") << c.fails;
    EXPECT_EQ(setup.err, c.err) << c.fails;
    EXPECT_EQ(testing::read_text(dir_.path() / "home/calls.log"), kPackageQuery + c.calls) << c.fails;
  }
}

}  // namespace
}  // namespace velmora
