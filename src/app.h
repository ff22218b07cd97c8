#pragma once
// The main routine of velmora-cli: command line -> roots -> one tool call ->
// one print.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/cli.h"
#include "src/error.h"
#include "src/mcp_core/tools.h"

namespace velmora {

inline constexpr const char* kProgramName = "velmora";
inline constexpr const char* kProgramVersion = "1.4.0";

struct SearchCommand {
  std::string query;
  std::optional<std::uint64_t> limit;
};
struct ListMeetingsCommand {
  std::optional<std::string> attendee_email;
  std::optional<std::string> date_after;
  std::optional<std::string> date_before;
  std::optional<std::uint64_t> limit;
};
struct ReadMeetingCommand {
  std::string meeting_id;
};
struct ReadTranscriptCommand {
  std::string meeting_id;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
};
struct ListActionItemsCommand {
  std::optional<std::string> assignee;
  std::optional<std::string> status;
  std::optional<std::uint64_t> limit;
};
struct ListAttendeesCommand {
  std::optional<std::string> meeting_id;
};
struct FindPeopleCommand {
  std::string query;
};
struct ReadPersonCommand {
  std::string slug;
};

using CliCommand = std::variant<SearchCommand, ListMeetingsCommand, ReadMeetingCommand, ReadTranscriptCommand,
                                ListActionItemsCommand, ListAttendeesCommand, FindPeopleCommand, ReadPersonCommand>;

// The parsed command line.
struct Cli {
  bool json = false;
  std::optional<std::string> vault;
  std::optional<std::string> cache;
  CliCommand command;
};

// A tool name and its JSON object of arguments.
struct ToolCall {
  std::string name;
  nlohmann::json args;
};

// The program's command-line definition: global options and the eight commands.
ProgramDef build_cli_command();

// Reads a successful parse of build_cli_command()'s definition into `Cli`.
Cli cli_from_parsed(const ParsedArgs& parsed);

// The tool name and arguments object of a command; keys of options not given are absent.
ToolCall tool_call_for(const CliCommand& command);

// The payload inside a tool answer's envelope; the whole answer when it has another shape.
nlohmann::json unwrap_tool_payload(const nlohmann::json& answer);

// A root: the option, else the environment variable when set and valid UTF-8, else the default.
Result<std::string> resolve_root(const std::optional<std::string>& option, const char* env_name,
                                 std::string_view leaf);

// Runs one command from the process arguments; returns the exit status (0, 1
// or 2). With `kept_open`, what the command opened is left there unreleased.
int run_cli(int argc, char** argv, KeptOpen* kept_open = nullptr);

}  // namespace velmora
