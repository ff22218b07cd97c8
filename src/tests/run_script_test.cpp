// The ./velmora script that runs the program from a source checkout, with
// stand-ins for the setup script and for cmake: only the first build says
// what it does (on standard error, with the build's progress where standard
// error is a terminal), later runs add nothing, and the program's own output
// and exit status pass through untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
// and writing a program that prints its arguments and ends with status 3.
const char* const kFakeCmake =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  -S) mkdir -p \"$4\" && touch \"$4/CMakeCache.txt\" ;;\n"
    "  --build)\n"
    "    echo '[1/2] Building CXX object app.o'\n"
    "    echo '[2/2] Linking CXX executable bin/velmora-cli'\n"
    "    mkdir -p \"$2/bin\"\n"
    "    printf '#!/bin/sh\\necho \"ran: $*\"\\nexit 3\\n' > \"$2/bin/velmora-cli\"\n"
    "    chmod +x \"$2/bin/velmora-cli\" ;;\n"
    "esac\n";

struct ScriptRun {
  std::string out;
  std::string err;
  int status = -1;
};

void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A checkout holding the real script, with a setup script that installs
// nothing and a cmake that only pretends.
class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "velmora", dir_.path() / "velmora");
    make_executable(dir_.path() / "velmora");
    make_executable(dir_.write("scripts/setup.sh", "#!/bin/sh\nexit 0\n"));
    make_executable(dir_.write("tools/cmake", kFakeCmake));
    dir_.mkdir("home");
  }

  // Runs the script; standard error goes to a terminal when `terminal`.
  ScriptRun run(bool terminal) const {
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
    const std::string script = (dir_.path() / "velmora").string();
    std::vector<std::string> storage = {script, "list-meetings"};
    std::vector<std::string> env = {"PATH=" + (dir_.path() / "tools").string() + ":/usr/bin:/bin",
                                    "HOME=" + (dir_.path() / "home").string()};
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

}  // namespace
}  // namespace velmora
