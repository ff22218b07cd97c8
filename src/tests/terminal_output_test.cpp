// Vault text never drives the terminal: the built program, run with its
// standard output and standard error on pseudo-terminals, shows the control
// characters of vault text and paths in caret form, and pads its columns to
// that shown form, while on pipes, and in JSON anywhere, the text stays as it
// is.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarnix-common/unicode.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::CliRun;
using testing::run_velmora;
using testing::StdoutMode;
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

// `text` with every run of blanks made one blank: padding aside, the same text.
std::string without_padding(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || !out.ends_with(' ')) out += c;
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
    dir_.write("vault/notes/no" + raw + "te.md", "A note: alpha " + raw + " here.\n");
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
  struct Case {
    std::vector<std::string> args;
    bool padded;  // a padded field holds controls, so the blanks after it differ (see the next test)
  };
  const Case cases[] = {
      {{"search", "alpha"}, false},  // a transcript line, a note, and their paths
      {{"list-meetings"}, false},
      {{"read-meeting", meeting_id_}, false},
      {{"read-transcript", meeting_id_}, false},
      {{"list-action-items"}, true},  // items, their meeting's folder name, and a warning naming a file
      {{"list-attendees", "--meeting-id", meeting_id_}, true},
      {{"find-people", "ann"}, true},
      {{"read-person", "ann-lee"}, false},
      {{"read-person", "no" + raw + "body"}, false},  // an error line
  };
  for (const auto& [args, padded] : cases) {
    std::string line;
    for (const auto& arg : args) line += "[" + arg + "]";
    const CliRun piped = run_velmora(args, env());
    EXPECT_NE((piped.out + piped.err).find(raw), std::string::npos) << line << " passes the text on a pipe as it is\n"
                                                                     << piped.out << piped.err;
    const CliRun on_terminal = run_velmora(args, env(), StdoutMode::Terminal);
    EXPECT_EQ(on_terminal.status, piped.status) << line;
    if (padded) EXPECT_EQ(without_padding(on_terminal.out), without_padding(shown(piped.out))) << line;
    else EXPECT_EQ(on_terminal.out, shown(piped.out)) << line;
    EXPECT_EQ(on_terminal.err, shown(piped.err)) << line;
    EXPECT_EQ(first_control(on_terminal.out + on_terminal.err), std::string::npos) << line;
  }
}

TEST_F(TerminalOutput, ColumnsLineUpOnATerminalAndOnAPipe) {
  // Each command's padded field holds, line by line, plain text, ESC ("^[",
  // two columns), BEL and DEL (two each), or CSI ("M-^[", four columns); the
  // column after it starts with "col-". A terminal gets the fields padded by
  // the width it shows, a pipe by the text as it is: on each, that column
  // starts at one place on every line.
  const std::string yaml[] = {"", "\\e", "\\a\\x7f", "\\x9b"};
  const std::string raw[] = {"", "\x1b", "\a\x7f", "\xc2\x9b"};
  std::string attendees;
  std::string items;
  json meetings = json::array();
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k + 1);
    attendees += "  - {email: \"col-" + n + "@example.com\", name: \"Al" + yaml[k] + "\"}\n";
    items += "  - id: c" + n + "\n    text: col-" + n + "\n    assignee: \"Al" + yaml[k] +
             "\"\n    status: open\n    created_at: c\n";
    dir_.write("vault/people/col-" + n + ".md", "---\nslug: col-" + n + "\nschema_version: 1\nname: \"Al" + yaml[k] +
                                                   "\"\nemails: []\ncreated_at: c\nupdated_at: u\n---\n");
    // The date shown is the whole value when it is ten bytes or fewer.
    meetings.push_back({{"id", "m" + n},
                        {"path", (dir_.path() / "vault/folders/cols/m2").string()},
                        {"title", "col-" + n},
                        {"started_at", k == 0 ? std::string("2026-11-18T14:00:00Z") : "2026" + raw[k]},
                        {"ended_at", "e"},
                        {"status", "complete"},
                        {"attendee_emails", json::array()},
                        {"attendee_count", 0},
                        {"tags", json::array()},
                        {"action_item_count", 0}});
  }
  dir_.write("vault/folders/cols/m2/meeting.md",
             "---\ntitle: Cols\ntype: meeting\ndate: 2026-11-18\nduration: 30\nmodified_at: m\nsession_id: s\n"
             "attendees:\n" + attendees + "---\n");
  dir_.write("vault/folders/cols/m2/action-items.yml", "schema_version: 1\nitems:\n" + items);
  dir_.write("cache/meetings-index.json",
             json{{"schema_version", 1}, {"rebuilt_at", "r"}, {"vault_root", "/v"}, {"meetings", meetings}}.dump());

  struct Case {
    std::vector<std::string> args;
    std::size_t column;  // where the column after the padded field starts, counted from 0
  };
  const Case cases[] = {
      {{"list-meetings"}, 12},      // the date padded to 10, two blanks, the title
      {{"list-action-items"}, 29},  // "[", the status padded to 9, "] ", the assignee padded to 16, a blank, the text
      {{"list-attendees"}, 25},     // the name padded to 24, a blank, the e-mail address
      {{"find-people", "col"}, 25},  // the name padded to 24, a blank, the slug
  };
  for (const Case& c : cases) {
    for (const StdoutMode mode : {StdoutMode::Terminal, StdoutMode::Pipe}) {
      const std::string name = c.args.front() + (mode == StdoutMode::Terminal ? " on a terminal" : " on a pipe");
      const CliRun run = run_velmora(c.args, env(), mode);
      EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
      std::size_t lines = 0;
      for (std::size_t start = 0, end; start < run.out.size(); start = end + 1) {
        end = run.out.find('\n', start);
        if (end == std::string::npos) end = run.out.size();
        const std::string_view line = std::string_view(run.out).substr(start, end - start);
        const std::size_t at = line.find("col-");
        if (at == std::string_view::npos) continue;  // the fixture's other items
        ++lines;
        EXPECT_EQ(sarnix::common::count_scalar_values(line.substr(0, at)), c.column) << name << ": " << line;
      }
      EXPECT_EQ(lines, 4u) << name << "\n" << run.out;
    }
  }
}

TEST_F(TerminalOutput, JsonKeepsTheTextOnATerminal) {
  // JSON escapes C0 itself; DEL and C1 it leaves as they are.
  const std::string kept = "\\u001b[31m\\u0007\\r\\b\x7f\xc2\x9b\xc2\x9d";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "read-transcript", meeting_id_}, {"--json", "read-person", "ann-lee"}}) {
    const CliRun on_terminal = run_velmora(args, env(), StdoutMode::Terminal);
    EXPECT_EQ(on_terminal.status, 0) << args[1] << "\n" << on_terminal.err;
    EXPECT_NE(on_terminal.out.find(kept), std::string::npos) << on_terminal.out;
    EXPECT_EQ(on_terminal.out.find('^'), std::string::npos) << on_terminal.out;
  }
}

TEST_F(TerminalOutput, AFileNameThatIsNotUtf8HasItsEightBitControlsShownInert) {
  // A file name is any bytes: a lone 0x9B is CSI to a terminal that reads
  // 8-bit controls. The warning that names the file shows it inert.
  dir_.write("vault/folders/odd\x9b" "2J/action-items.yml", "items: [\n");
  const CliRun on_terminal = run_velmora({"list-action-items"}, env(), StdoutMode::Terminal);
  EXPECT_NE(on_terminal.err.find("/oddM-^[2J/action-items.yml: "), std::string::npos) << on_terminal.err;
  EXPECT_EQ(on_terminal.err.find('\x9b'), std::string::npos) << on_terminal.err;
}

TEST_F(TerminalOutput, HelpIsTheSameOnATerminal) {
  // Standard output, and standard error when no command is given; both hold
  // non-ASCII text, whose bytes in the C1 range pass unchanged.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {}}) {
    const CliRun piped = run_velmora(args, env());
    const CliRun on_terminal = run_velmora(args, env(), StdoutMode::Terminal);
    EXPECT_EQ(on_terminal.status, piped.status);
    EXPECT_EQ(on_terminal.out, piped.out);
    EXPECT_EQ(on_terminal.err, piped.err);
  }
}

}  // namespace
}  // namespace velmora
