// Vault text never drives the terminal: the built program, run with its
// standard output and standard error on pseudo-terminals, shows the control
// characters of vault text and paths in caret form, while on pipes, and in
// JSON anywhere, the text stays as it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliRun;
using testing::run_velmora;
using testing::TempDir;

// One control character planted in the fixture: as the program prints it,
// as JSON and YAML escape it, and as a terminal must be shown it.
struct Control {
  std::string raw;
  std::string json;
  std::string yaml;
  std::string shown;
};

const Control kControls[] = {
    {"\x1b[31m", "\\u001b[31m", "\\e[31m", "^[[31m"},  // ESC, starting a colour change
    {"\a", "\\u0007", "\\a", "^G"},                    // BEL
    {"\r", "\\r", "\\r", "^M"},                        // CR, which returns to the line's start
    {"\b", "\\b", "\\b", "^H"},                        // BS
    {"\x7f", "\\u007f", "\\x7f", "^?"},                // DEL
    {"\xc2\x9b", "\\u009b", "\\x9b", "M-^["},          // CSI, a C1 control
    {"\xc2\x9d", "\\u009d", "\\x9d", "M-^]"},          // OSC, a C1 control that sets the window title
};

// Every control of the table in a row, in one of its forms.
std::string controls(std::string Control::*form) {
  std::string out;
  for (const Control& control : kControls) out += control.*form;
  return out;
}

// `text` with the raw form of every control of the table replaced by its shown form.
std::string shown(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Control* found = nullptr;
    for (const Control& control : kControls)
      if (text.substr(at).starts_with(control.raw)) found = &control;
    out += found != nullptr ? found->shown : std::string(1, text[at]);
    at += found != nullptr ? found->raw.size() : 1;
  }
  return out;
}

// The first byte of `text` that would drive a terminal (C0 but tab and line
// feed, DEL, or UTF-8's C1), or npos.
std::size_t first_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return at;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return at;
  }
  return std::string_view::npos;
}

// A pseudo-terminal whose terminal end passes output on as written (no CR
// added before each line feed); both ends close on exec.
struct PseudoTerminal {
  int controller = -1;
  int terminal = -1;
};

std::optional<PseudoTerminal> open_pseudo_terminal() {
  PseudoTerminal pair;
  if (::openpty(&pair.controller, &pair.terminal, nullptr, nullptr, nullptr) != 0) return std::nullopt;
  termios settings{};
  ::tcgetattr(pair.terminal, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(pair.terminal, TCSANOW, &settings);
  ::fcntl(pair.controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(pair.terminal, F_SETFD, FD_CLOEXEC);
  return pair;
}

// Runs velmora-cli as run_velmora does, but with standard output and
// standard error each on a pseudo-terminal of its own; none when no
// pseudo-terminal can be had.
std::optional<CliRun> run_on_terminals(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env) {
  std::optional<PseudoTerminal> out = open_pseudo_terminal();
  if (!out) return std::nullopt;
  std::optional<PseudoTerminal> err = open_pseudo_terminal();
  if (!err) {
    ::close(out->controller);
    ::close(out->terminal);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->terminal, 1);
  posix_spawn_file_actions_adddup2(&actions, err->terminal, 2);
  std::vector<std::string> argv_storage{testing::velmora_binary()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Once the program has closed its ends, reading the controller ends in EIO.
  ::close(out->terminal);
  ::close(err->terminal);

  if (spawned != 0) {
    ::close(out->controller);
    ::close(err->controller);
    throw std::runtime_error("cannot start " + argv_storage[0]);
  }

  CliRun run;
  pollfd fds[2] = {{out->controller, POLLIN, 0}, {err->controller, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  ::close(out->controller);
  ::close(err->controller);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status)) run.status = 128 + WTERMSIG(wait_status);
  return run;
}

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string raw = controls(&Control::raw);
    const std::string yaml = controls(&Control::yaml);
    const std::string folder = "vault/folders/te" + raw + "am/" + meeting_id_;
    dir_.mkdir("home");
    dir_.write(folder + "/meeting.md",
               "---\ntitle: \"Sync " + yaml + "\"\ntype: meeting\ndate: 2026-11-18\nduration: 30\n"
               "modified_at: m\nsession_id: s\nattendees:\n  - {email: \"ann" + yaml +
                   "@example.com\", name: \"Ann " + yaml + " Lee\"}\n---\n\nBody " + raw + " end\n");
    const std::string jsonl = controls(&Control::json);
    dir_.write(folder + "/transcript.jsonl", "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"speaker\":\"Sp" + jsonl +
                                                 "\",\"text\":\"alpha " + jsonl + " omega\"}\n");
    dir_.write(folder + "/action-items.yml", "schema_version: 1\nitems:\n  - id: a1\n    text: \"Do " + yaml +
                                                 " it\"\n    assignee: \"Bo" + yaml +
                                                 "\"\n    status: open\n    created_at: c\n");
    // A file that does not parse: its warning names its path.
    dir_.write("vault/folders/te" + raw + "am/broken" + raw + "/action-items.yml", "items: [\n");
    dir_.write("vault/notes/no" + raw + "te.md", "A zeppelin " + raw + " here.\n");
    dir_.write("vault/people/ann-lee.md", "---\nslug: ann-lee\nschema_version: 1\nname: \"Ann " + yaml +
                                              " Lee\"\nemails: [ann@example.com]\ncreated_at: c\nupdated_at: u\n"
                                              "---\n\nAbout " + raw + ".\n");
    json meeting = {{"id", meeting_id_},
                    {"path", (dir_.path() / folder).string()},
                    {"title", "Sync " + raw},
                    {"started_at", "2026-11-18T14:00:00Z"},
                    {"ended_at", "2026-11-18T14:30:00Z"},
                    {"status", "complete"},
                    {"attendee_emails", json::array()},
                    {"attendee_count", 0},
                    {"tags", json::array()},
                    {"action_item_count", 1}};
    dir_.write("cache/meetings-index.json",
               json{{"schema_version", 1}, {"rebuilt_at", "r"}, {"vault_root", "/v"}, {"meetings", {meeting}}}.dump());
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"VELMORA_VAULT", (dir_.path() / "vault").string()},
            {"VELMORA_CACHE", (dir_.path() / "cache").string()}};
  }

  const std::string meeting_id_ = std::string("m").append(controls(&Control::raw)).append("1");
  TempDir dir_;
};

TEST_F(TerminalOutput, ControlCharactersOfVaultTextAndPathsAreShownInertOnATerminalOnly) {
  const std::string raw = controls(&Control::raw);
  const std::vector<std::vector<std::string>> command_lines = {
      {"search", "alpha"},  // a transcript line and its path
      {"search", "zeppelin"},  // a note and its file name
      {"list-meetings"},
      {"read-meeting", meeting_id_},
      {"read-transcript", meeting_id_},
      {"list-action-items"},  // items, their meeting's folder name, and a warning naming a file
      {"list-attendees"},
      {"list-attendees", "--meeting-id", meeting_id_},
      {"find-people", "ann"},
      {"read-person", "ann-lee"},
      {"read-person", "no" + raw + "body"},  // an error line
  };
  for (const auto& human : command_lines) {
    std::string line;
    for (const auto& arg : human) line += "[" + arg + "]";
    const CliRun piped = run_velmora(human, env());
    EXPECT_NE((piped.out + piped.err).find(raw), std::string::npos) << line << " passes the text on a pipe as it is\n"
                                                                     << piped.out << piped.err;
    const std::optional<CliRun> on_terminal = run_on_terminals(human, env());
    if (!on_terminal) GTEST_SKIP() << "no pseudo-terminal to be had";
    EXPECT_EQ(on_terminal->status, piped.status) << line;
    EXPECT_EQ(on_terminal->out, shown(piped.out)) << line;
    EXPECT_EQ(on_terminal->err, shown(piped.err)) << line;
    EXPECT_EQ(first_control(on_terminal->out + on_terminal->err), std::string::npos) << line;

    // JSON keeps the text on a terminal too; standard error still shows it inert.
    std::vector<std::string> as_json = human;
    as_json.insert(as_json.begin(), "--json");
    const CliRun json_piped = run_velmora(as_json, env());
    const std::optional<CliRun> json_on_terminal = run_on_terminals(as_json, env());
    ASSERT_TRUE(json_on_terminal);
    EXPECT_EQ(json_on_terminal->status, json_piped.status) << line;
    EXPECT_EQ(json_on_terminal->out, json_piped.out) << line;
    // JSON escapes C0 itself; DEL and C1 it leaves as they are.
    if (json_piped.status == 0) {
      EXPECT_NE(json_piped.out.find("\\u001b[31m\\u0007\\r\\b\x7f\xc2\x9b\xc2\x9d"), std::string::npos) << line;
    }
    EXPECT_EQ(json_on_terminal->err, shown(json_piped.err)) << line;
  }
}

TEST_F(TerminalOutput, HelpAndVersionAreTheSameOnATerminal) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--help"}, {"search", "--help"}, {}}) {
    const CliRun piped = run_velmora(args, env());
    const std::optional<CliRun> on_terminal = run_on_terminals(args, env());
    if (!on_terminal) GTEST_SKIP() << "no pseudo-terminal to be had";
    EXPECT_EQ(on_terminal->status, piped.status);
    EXPECT_EQ(on_terminal->out, piped.out);
    EXPECT_EQ(on_terminal->err, piped.err);
  }
}

}  // namespace
}  // namespace velmora
