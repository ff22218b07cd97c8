// Command-line parsing: numbers, options and commands, and the tool call
// each accepted command line turns into.

#include <gtest/gtest.h>

#include <limits>

#include "src/app.h"
#include "src/cli.h"

namespace velmora {
namespace {

using nlohmann::json;

// parse_unsigned accepts only ASCII decimal digits, with at most one leading plus and any number
// of leading zeros, and refuses values above the uint64 maximum instead of wrapping. For example,
// "18446744073709551615" gives the maximum, while one more gives nullopt. Any minus sign (even
// "-0"), surrounding spaces, hex, exponent and fraction forms are all refused.
TEST(ParseUnsigned, AcceptsDecimalWithOptionalPlusOnly) {
  // Each row pairs an input text with the parse it must give; nullopt means the text must be
  // refused.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"\xd9\xa7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN is no decimal digit here
  };
  // The quotes around the streamed text make leading or trailing spaces visible when a row fails.
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.expected) << "text: '" << c.text << "'";
}

// parse_command_line expects the full argument vector, so a program path is put in front as
// argv[0]. The command description is built afresh for every call. args is taken by value, so the
// insert never touches the caller's vector.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/velmora-cli");
  return parse_command_line(build_cli_command(), args);
}

// Each accepted line must parse to ParsedArgs and then map, through cli_from_parsed and
// tool_call_for, to the named tool with exactly these JSON arguments. The rows show several rules.
// --json works before or after the command. "--" lets a dash-led word be a positional. Option
// order does not matter. Empty and space-holding strings pass through unchanged. Options left out
// are absent from the JSON rather than sent as null.
TEST(CommandLine, AcceptedLinesBecomeToolCalls) {
  struct Case {
    std::vector<std::string> args;
    const char* tool;
    json tool_args;
    // This defaults to false, so only rows that pass --json set it.
    bool json_flag = false;
  };
  const Case cases[] = {
      {{"search", "two words"}, "search_meetings", {{"query", "two words"}}},
      {{"--json", "search", "two words"}, "search_meetings", {{"query", "two words"}}, true},
      {{"search", "two words", "--json"}, "search_meetings", {{"query", "two words"}}, true},
      {{"search", ""}, "search_meetings", {{"query", ""}}},
      {{"search", "q", "--limit", "0"}, "search_meetings", {{"query", "q"}, {"limit", 0u}}},
      {{"search", "--", "-dash"}, "search_meetings", {{"query", "-dash"}}},
      {{"list-meetings"}, "list_meetings", json::object()},
      {{"list-meetings", "--limit", "+7"}, "list_meetings", {{"limit", 7u}}},
      {{"list-meetings", "--limit=0"}, "list_meetings", {{"limit", 0u}}},
      {{"list-meetings", "--limit", "18446744073709551615"},
       "list_meetings",
       {{"limit", std::numeric_limits<std::uint64_t>::max()}}},
      {{"list-meetings", "--attendee-email", "Ana@X", "--date-after", "2024-01-01", "--date-before=2024-12-31"},
       "list_meetings",
       {{"attendee_email", "Ana@X"}, {"date_after", "2024-01-01"}, {"date_before", "2024-12-31"}}},
      {{"read-meeting", "m-1"}, "read_meeting", {{"meeting_id", "m-1"}}},
      {{"read-transcript", "m1", "--start-ms", "0"}, "read_transcript", {{"meeting_id", "m1"}, {"start_ms", 0u}}},
      {{"read-transcript", "m1", "--end-ms", "9", "--start-ms", "3"},
       "read_transcript",
       {{"meeting_id", "m1"}, {"start_ms", 3u}, {"end_ms", 9u}}},
      {{"list-action-items", "--assignee", "Ana", "--status", "done", "--limit", "3"},
       "list_action_items",
       {{"assignee", "Ana"}, {"status", "done"}, {"limit", 3u}}},
      {{"list-attendees"}, "list_attendees", json::object()},
      {{"list-attendees", "--meeting-id", ""}, "list_attendees", {{"meeting_id", ""}}},
      {{"find-people", "ana"}, "find_people", {{"query", "ana"}}},
      {{"read-person", "ana-lima"}, "read_person", {{"slug", "ana-lima"}}},
      {{"read-person", "  Spaced Slug "}, "read_person", {{"slug", "  Spaced Slug "}}},
  };
  for (const Case& c : cases) {
    std::string line;
    // Brackets around each argument make empty arguments and spaces visible in failure messages.
    for (const auto& arg : c.args) line += "[" + arg + "]";
    ParseOutcome outcome = parse(c.args);
    // gtest evaluates the streamed message only when the assertion fails, so std::get<ParseExit>
    // is reached only when the outcome really is a ParseExit.
    ASSERT_TRUE(std::holds_alternative<ParsedArgs>(outcome)) << line << "\n" << std::get<ParseExit>(outcome).err;
    Cli cli = cli_from_parsed(std::get<ParsedArgs>(outcome));
    ToolCall call = tool_call_for(cli.command);
    EXPECT_EQ(call.name, c.tool) << line;
    EXPECT_EQ(call.args, c.tool_args) << line;
    EXPECT_EQ(cli.json, c.json_flag) << line;
    // No row passes --vault or --cache, so both must stay empty.
    EXPECT_FALSE(cli.vault) << line;
    EXPECT_FALSE(cli.cache) << line;
  }
}

// nlohmann::json equality treats 5 and 5u as equal, so the table test above cannot tell signed
// from unsigned. Here is_number_unsigned checks the stored number type itself.
TEST(CommandLine, CountsAreSentAsUnsignedIntegers) {
  // The tools accept only the non-negative-integer form; make sure that is what we send.
  ParseOutcome outcome = parse({"list-meetings", "--limit", "5"});
  ASSERT_TRUE(std::holds_alternative<ParsedArgs>(outcome));
  ToolCall call = tool_call_for(cli_from_parsed(std::get<ParsedArgs>(outcome)).command);
  EXPECT_TRUE(call.args["limit"].is_number_unsigned());
}

// --vault and --cache are global. They are accepted before the command or after its arguments,
// written with "=" or as a separate value. A relative path or bytes that are not UTF-8 come back
// exactly as given.
TEST(CommandLine, GlobalRootOptionsBeforeOrAfterTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> vault;
    std::optional<std::string> cache;
  };
  const Case cases[] = {
      {{"--vault", "/v", "--cache", "/c", "list-meetings"}, "/v", "/c"},
      {{"list-meetings", "--vault=/v"}, "/v", std::nullopt},
      {{"--cache=/c", "search", "q", "--vault", "relative/v"}, "relative/v", "/c"},
      {{"--vault", "/bytes/\xff\xfe", "list-meetings"}, "/bytes/\xff\xfe", std::nullopt},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParsedArgs>(outcome)) << std::get<ParseExit>(outcome).err;
    Cli cli = cli_from_parsed(std::get<ParsedArgs>(outcome));
    EXPECT_EQ(cli.vault, c.vault);
    EXPECT_EQ(cli.cache, c.cache);
  }
}

// Every refused line must give status 2, nothing on standard output, and an error that starts with
// "error: " and includes the usage line. The rows cover: a missing command or positional, or an
// extra one; an empty vault or cache value; any repeated option or flag, even split around the
// command; the bad numbers of ParseUnsigned; a command's option placed before the command; another
// command's option; a flag given a value; unknown names and case changes; and bad bytes in text
// arguments, which path options accept.
TEST(CommandLine, UsageErrorsEndWithStatusTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--json"},
      {"--vault", "/v"},
      {"search", "a", "b"},
      {"search"},
      {"read-meeting"},
      {"--vault", "", "list-meetings"},
      {"--vault=", "list-meetings"},
      {"list-meetings", "--cache", ""},
      {"--json", "--json", "list-meetings"},
      {"--json", "list-meetings", "--json"},
      {"--vault", "/a", "list-meetings", "--vault", "/b"},
      {"list-meetings", "--limit", "-1"},
      {"list-meetings", "--limit=-1"},
      {"list-meetings", "--limit", "1.5"},
      {"list-meetings", "--limit", ""},
      {"list-meetings", "--limit", "0x10"},
      {"list-meetings", "--limit", "18446744073709551616"},
      {"list-meetings", "--limit", "1", "--limit", "2"},
      {"list-meetings", "--limit"},
      {"--limit", "5", "list-meetings"},
      {"--meeting-id", "m", "list-attendees"},
      {"list-meetings", "extra"},
      {"list-meetings", "--json=yes"},
      {"list-meetings", "--unknown"},
      {"list-meetings", "-x"},
      {"search", "q", "--start-ms", "1"},
      {"search", "q", "--version"},
      {"search", "\xff"},
      {"list-meetings", "--attendee-email", "\xc3"},
      {"bogus"},
      {"List-Meetings"},
      {"help", "bogus"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& arg : args) line += "[" + arg + "]";
    ParseOutcome outcome = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << line;
    const ParseExit& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.status, 2) << line;
    // Usage errors must never write to standard output, so scripts reading it see nothing.
    EXPECT_EQ(exit.out, "") << line;
    EXPECT_TRUE(exit.err.starts_with("error: ")) << line << "\n" << exit.err;
    EXPECT_NE(exit.err.find("Usage: velmora-cli"), std::string::npos) << line << "\n" << exit.err;
  }
}

// With no arguments the full help text is produced, but as a usage error. It goes to standard
// error with status 2, unlike an explicit --help.
TEST(CommandLine, NoArgumentsShowsHelpAsUsageError) {
  ParseExit exit = std::get<ParseExit>(parse({}));
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.out, "");
  EXPECT_TRUE(exit.err.starts_with("Velmora vault \u2014 read-only CLI\n\nUsage: velmora-cli [OPTIONS] <COMMAND>\n"))
      << exit.err;
}

// Help and version requests end parsing without error: status 0, the text on standard output, and
// nothing on standard error. Help still wins after a global flag such as --json. A command's help
// is reachable as "<cmd> --help", "<cmd> -h" or "help <cmd>".
TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    const char* out_prefix;
  };
  const Case cases[] = {
      {{"--version"}, "velmora 1.4.0\n"},
      {{"-V"}, "velmora 1.4.0\n"},
      {{"--help"}, "Velmora vault \u2014 read-only CLI\n"},
      {{"-h"}, "Velmora vault \u2014 read-only CLI\n"},
      {{"help"}, "Velmora vault \u2014 read-only CLI\n"},
      {{"--json", "--help"}, "Velmora vault \u2014 read-only CLI\n"},
      {{"search", "--help"}, "Full-text search across meetings\n\nUsage: velmora-cli search [OPTIONS] <QUERY>\n"},
      {{"help", "search"}, "Full-text search across meetings\n"},
      {{"list-meetings", "-h"}, "List meetings, newest first\n"},
      {{"read-person", "--help"}, "Print a person's profile\n"},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << c.args[0];
    const ParseExit& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.status, 0) << c.args[0];
    EXPECT_EQ(exit.err, "");
    EXPECT_TRUE(exit.out.starts_with(c.out_prefix)) << exit.out;
  }
  // The prefix checks above would pass with extra text after the version line, so the exact output
  // is pinned here.
  EXPECT_EQ(std::get<ParseExit>(parse({"--version"})).out, "velmora 1.4.0\n");
}

// Top-level help must name every command and every global option, each with its description. The
// list-meetings help must show its own options and the global --json, but not --version, which
// exists only at the top level.
TEST(CommandLine, HelpListsEveryCommandAndGlobalOption) {
  std::string help = std::get<ParseExit>(parse({"--help"})).out;
  for (const char* needle :
       {"search", "list-meetings", "read-meeting", "read-transcript", "list-action-items", "list-attendees",
        "find-people", "read-person", "Print this message or the help of the given subcommand(s)",
        "--json", "Emit raw JSON instead of human-readable output", "--vault <VAULT>",
        "Override the vault root (else $VELMORA_VAULT, else the app-data default)", "--cache <CACHE>",
        "Override the cache root (else $VELMORA_CACHE, else the app-data default)", "-h, --help", "Print help",
        "-V, --version", "Print version"})
    EXPECT_NE(help.find(needle), std::string::npos) << needle;
  // "--help" after a command gives that command's own help text, not the top-level one.
  std::string command_help = std::get<ParseExit>(parse({"list-meetings", "--help"})).out;
  for (const char* needle : {"--attendee-email <ATTENDEE_EMAIL>", "--date-after <DATE_AFTER>",
                             "--date-before <DATE_BEFORE>", "--limit <LIMIT>", "--json"})
    EXPECT_NE(command_help.find(needle), std::string::npos) << needle;
  EXPECT_EQ(command_help.find("--version"), std::string::npos);
}

// The usage line uses only the file name of argv[0], so "./bin/vx" appears as "vx". The unknown
// command is still quoted in the error when it holds a bad byte, but in a converted form rather
// than copied raw.
TEST(CommandLine, UsageNamesTheProgramFileAndShowsBadBytesReadably) {
  ParseExit exit = std::get<ParseExit>(parse_command_line(build_cli_command(), {"./bin/vx", "bogus\xff"}));
  EXPECT_NE(exit.err.find("Usage: vx [OPTIONS] <COMMAND>"), std::string::npos) << exit.err;
  EXPECT_NE(exit.err.find("bogus\xef\xbf\xbd"), std::string::npos) << exit.err;
}

}  // namespace
}  // namespace velmora
