// Runs of the built program, with its answers given through the fake
// platform's environment variables.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The child's environment is built from this process's own entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Joined to the build-directory macro by string-literal concatenation at compile time.
const std::string kProgram = VELMORA_BINARY_DIR "/bin/grantprobe";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> log;
};

// Each test gets a new temporary directory in SetUp, and TearDown removes it again.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__APPLE__)
    // GTEST_SKIP in SetUp also stops the test body, so dir_ stays empty for TearDown.
    GTEST_SKIP() << "the program answers from the real system frameworks here";
#endif
    // mkdtemp rewrites the trailing Xs in place, so pattern then holds the created directory's
    // path.
    std::string pattern = (fs::temp_directory_path() / "grantprobe-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Uses the error_code overload, so a failed removal cannot throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A missing file reads as empty. A run whose log was never written therefore gives an empty call
  // list.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the program with `args` after the program path, this process's
  // environment without any GRANTPROBE_ variable, plus `env` and a call log.
  Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& stdout_path = "") {
    // A caller-given path such as /dev/full is not read back; out stays empty (see the check
    // further down).
    const fs::path out_path = stdout_path.empty() ? dir_ / "out" : fs::path(stdout_path);
    const fs::path err_path = dir_ / "err";
    const fs::path log_path = dir_ / "log";
    // Removes the previous case's log so that its calls cannot show up in this one; a missing file
    // is not an error here.
    fs::remove(log_path);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // rfind at position 0 is a prefix test. It drops inherited GRANTPROBE_ settings so that the
      // caller's shell cannot change the fake's answers.
      if (std::string(*entry).rfind("GRANTPROBE_", 0) != 0) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    environment.push_back("GRANTPROBE_FAKE_LOG=" + log_path.string());

    std::vector<std::string> argv_text = {kProgram};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv and envp point into argv_text and environment, which must stay alive until posix_spawn
    // has returned.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC matters because out and err are reused by every case in the same directory.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so kProgram must be a full path. envp replaces the
    // environment outright.
    const int spawned = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    EXPECT_EQ(spawned, 0) << kProgram;
    // On a failed spawn the outcome keeps status -1 and empty streams, so the case's own checks
    // fail as well.
    if (spawned != 0) return outcome;
    int wait_status = 0;
    EXPECT_EQ(::waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status));
    // A child ended by a signal reports -1 rather than any exit code.
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (stdout_path.empty()) outcome.out = slurp(out_path);
    outcome.err = slurp(err_path);
    std::istringstream log(slurp(log_path));
    for (std::string line; std::getline(log, line);) outcome.log.push_back(line);
    return outcome;
  }

  fs::path dir_;
};

TEST_F(ProgramTest, RunsGiveTheirOutputErrorStatusAndCalls) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> log;
  };
  const std::string framework = "open_library /System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC 2";
  // The screenRecording case loads the stub library, whose answer 2 prints "notDetermined" after
  // three logged calls. The no-symbol library stops the chain after find_symbol and prints
  // "error".
  const std::vector<Case> cases = {
      {{},
       {},
       "",
       "Usage: grantprobe [request] <microphone|systemAudio|screenRecording|accessibility|inputMonitoring>\n",
       1,
       {}},
      {{"request"}, {}, "", "Usage: grantprobe request <permission>\n", 1, {}},
      {{"Microphone"}, {}, "", "Unknown permission type: Microphone\n", 1, {}},
      {{"request", "systemAudio"}, {}, "", "Unsupported request type: systemAudio\n", 1, {}},
      {{"microphone"}, {"GRANTPROBE_FAKE_MICROPHONE=3"}, "authorized\n", "", 0, {"microphone_authorization_status"}},
      {{"microphone"}, {"GRANTPROBE_FAKE_MICROPHONE=9"}, "unknown\n", "", 0, {"microphone_authorization_status"}},
      {{"accessibility", "ignored"}, {"GRANTPROBE_FAKE_ACCESSIBILITY=1"}, "trusted\n", "", 0, {"accessibility_trusted"}},
      {{"inputMonitoring"}, {"GRANTPROBE_FAKE_INPUT_MONITORING=1"}, "denied\n", "", 0, {"hid_check_access 1"}},
      {{"systemAudio"}, {}, "error\n", "", 0, {framework}},
      {{"screenRecording"},
       {"GRANTPROBE_FAKE_TCC_LIBRARY=" GRANTPROBE_TCC_STUB, "GRANTPROBE_STUB_TCC_ANSWER=2"},
       "notDetermined\n",
       "",
       0,
       {framework, "find_symbol TCCAccessPreflight", "tcc_access_preflight kTCCServiceScreenCapture"}},
      {{"systemAudio"},
       {"GRANTPROBE_FAKE_TCC_LIBRARY=" GRANTPROBE_TCC_NO_SYMBOL},
       "error\n",
       "",
       0,
       {framework, "find_symbol TCCAccessPreflight"}},
      {{"request", "microphone"}, {"GRANTPROBE_FAKE_MICROPHONE=2"}, "", "", 0, {"request_microphone_access"}},
      {{"request", "screenRecording"}, {}, "", "", 0, {"request_screen_capture_access"}},
      {{"request", "accessibility"},
       {},
       "",
       "",
       0,
       {"open_url x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    const Outcome outcome = run(c.args, c.env);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.log, c.log);
  }
}

// Every write to /dev/full fails, so print_line's flush fails and check returns 1. Nothing is
// reported on standard error for this failure.
TEST_F(ProgramTest, AStatusWordThatCannotBeWrittenEndsWithStatusOne) {
  const Outcome outcome = run({"microphone"}, {}, "/dev/full");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
