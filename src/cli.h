#pragma once
// A small table-driven command-line parser: the program declares its global
// options and its commands as data, and the parser turns the process
// arguments into named values, or into the text and status with which the
// process must end (help, version, usage error).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// How an argument's value is read.
enum class ValueKind {
  Flag,      // no value; present or not
  Text,      // any valid UTF-8, the empty string included
  Path,      // any bytes except the empty string
  Unsigned,  // decimal digits with an optional single "+", 0 to 2^64-1
};

struct OptionDef {
  std::string long_name;   // without the leading "--"
  std::string id;          // key of the parsed value
  std::string value_name;  // shown as <VALUE_NAME>; empty for a flag
  ValueKind kind = ValueKind::Flag;
  std::string help;
};

struct PositionalDef {
  std::string id;
  std::string value_name;
  ValueKind kind = ValueKind::Text;
};

struct CommandDef {
  std::string name;
  std::string about;
  std::vector<PositionalDef> positionals;  // every one is required
  std::vector<OptionDef> options;          // accepted only after the command
};

struct ProgramDef {
  std::string name;
  std::string version;
  std::string about;
  std::vector<OptionDef> global_options;  // accepted before or after the command
  std::vector<CommandDef> commands;
};

using ArgValue = std::variant<bool, std::string, std::uint64_t>;

// A successful parse: the chosen command and the value of every argument given.
struct ParsedArgs {
  std::string command;
  std::map<std::string, ArgValue> values;
};

// The process must end here: `out` goes to standard output, `err` to
// standard error, and `status` is the exit status.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<ParsedArgs, ParseExit>;

// Parses `args` (args[0] is the program file) against `program`; never fails.
ParseOutcome parse_command_line(const ProgramDef& program, const std::vector<std::string>& args);

// Reads an unsigned 64-bit decimal with an optional single leading "+"; none on anything else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The program's help text, ending with a newline.
std::string program_help(const ProgramDef& program, std::string_view bin_name);

}  // namespace velmora
