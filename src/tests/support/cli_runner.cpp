/*
 * Helpers for tests that run velmora-cli as a child process, plus a temporary folder fixture and a
 * way to pin work to one CPU. run_velmora turns the arguments and environment into argv and envp,
 * wires the child's stdout and stderr as the chosen StdoutMode asks, spawns it, then polls both
 * outputs until each reaches its end. It can SIGKILL the child after a deadline, then reaps it and
 * reports the exit status. TempDir creates a unique folder and writes fixtures into it, and on
 * destruction restores owner permissions so the whole tree can be removed.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::testing {

// Pins the calling thread to the lowest-numbered CPU in its current affinity set, runs body, then
// restores the original set; false means getting or setting affinity failed, and a failure before
// body means body never ran.
bool on_one_cpu(const std::function<void()>& body) {
  cpu_set_t original;
  if (sched_getaffinity(0, sizeof original, &original) != 0) return false;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  body();
  return sched_setaffinity(0, sizeof original, &original) == 0;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may have taken permissions away; give them back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped because permissions() follows them and would change their targets
    // instead.
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // Every error is swallowed so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream file(full, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream's state also records an open failure, so this single check covers both opening and
  // writing.
  if (!file) throw std::runtime_error("cannot write fixture " + full.string());
  return full;
}

std::filesystem::path TempDir::mkdir(std::string_view relative) const {
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full);
  return full;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

// A pseudo-terminal with its ends laid out as a pipe's: the program writes to
// ends[1], the terminal, and the test reads ends[0]. Both close on exec.
void open_terminal(int ends[2]) {
  if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  termios settings{};
  if (::tcgetattr(ends[1], &settings) == 0) {
    // Clearing OPOST stops the terminal turning "\n" into "\r\n", so terminal output compares byte
    // for byte with pipe output.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(ends[1], TCSANOW, &settings);
  }
  // dup2 in the child clears close-on-exec on fds 1 and 2, so only the copies the program needs
  // survive exec.
  for (int k = 0; k < 2; ++k) ::fcntl(ends[k], F_SETFD, FD_CLOEXEC);
}

}  // namespace

std::string velmora_binary() { return std::string(VELMORA_BINARY_DIR) + "/bin/velmora-cli"; }

CliRun run_velmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   StdoutMode stdout_mode, std::optional<std::chrono::microseconds> kill_after) {
  int out_pipe[2];
  int err_pipe[2];
  if (stdout_mode == StdoutMode::Terminal) {
    // Once the program has closed the terminals, reading them ends in EIO.
    open_terminal(out_pipe);
    open_terminal(err_pipe);
  } else if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null so the program can never block waiting for input from the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  switch (stdout_mode) {
    case StdoutMode::Pipe:
    case StdoutMode::BrokenPipe:
    case StdoutMode::FirstRead:
    case StdoutMode::Terminal:
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
      break;
    case StdoutMode::Closed:
    case StdoutMode::AllClosed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case StdoutMode::Full:
      // Every write to /dev/full fails with ENOSPC.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  if (stdout_mode == StdoutMode::AllClosed) posix_spawn_file_actions_addclose(&actions, 2);
  else posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(velmora_binary());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The read end is closed before spawning, so the program's writes to stdout meet a pipe with no
  // reader.
  if (stdout_mode == StdoutMode::BrokenPipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = -1;
  const auto kill_at = std::chrono::steady_clock::now() + kill_after.value_or(std::chrono::microseconds(0));
  bool kill_pending = kill_after.has_value();
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv_storage[0]);
  }

  CliRun run;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Counts the ends still being read: two, or one when BrokenPipe has already closed stdout's.
  int open_count = (out_pipe[0] >= 0 ? 1 : 0) + 1;
  while (open_count > 0) {
    struct timespec wait_for {};
    if (kill_pending) {
      const auto left = kill_at - std::chrono::steady_clock::now();
      // The deadline has passed: SIGKILL is sent once, and later polls wait with no timeout until
      // the outputs close.
      if (left <= std::chrono::nanoseconds(0)) {
        ::kill(pid, SIGKILL);
        kill_pending = false;
      } else {
        // For example, 1.5 s left is 1500000000 ns, giving tv_sec 1 and tv_nsec 500000000.
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait_for.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
        wait_for.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
      }
    }
    if (::ppoll(fds, 2, kill_pending ? &wait_for : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // Ends already closed are set to -1 and skipped here; ppoll also ignores negative fds.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
        // FirstRead stops reading after the first chunk, so the program's later writes go to a
        // pipe nobody reads.
        if (k == 0 && stdout_mode == StdoutMode::FirstRead) {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --open_count;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status)) run.status = 128 + WTERMSIG(wait_status);
  return run;
}

}  // namespace velmora::testing
