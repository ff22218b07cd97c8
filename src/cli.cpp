/*
 * Turns the process arguments into named values by checking them against a ProgramDef table, or
 * into a ParseExit that carries help text, a version line or a usage error. parse_command_line
 * reads the arguments once, left to right. Long options are taken anywhere when global and only
 * after the command when the command's own; next come -h/-V and "--", then the command name, then
 * its positionals in order. Each value goes through convert by its ValueKind, and every failure
 * goes through usage_error. The help texts are built from the same tables by append_table.
 */
#include "src/cli.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "sarnix-common/unicode.h"

namespace velmora {
namespace {

constexpr std::string_view kHelpText = "Print help";
constexpr std::string_view kVersionText = "Print version";
constexpr std::string_view kHelpCommandText =
    "Print this message or the help of the given subcommand(s)";

// Arguments are raw bytes; messages must stay readable text, so bytes that
// are not UTF-8 are shown as U+FFFD.
std::string displayable(std::string_view bytes) { return sarnix::common::utf8_lossy(bytes); }

// Used in help rows and in error messages; for example long_name "limit" with value_name "N" gives
// "--limit <N>", and a flag gives just "--json".
std::string option_label(const OptionDef& option) {
  std::string label = "--" + option.long_name;
  if (option.kind != ValueKind::Flag) label += " <" + option.value_name + ">";
  return label;
}

// With a command, "[OPTIONS]" appears when either the command or the program has options. For
// example a command "show" with one positional "ID" gives "Usage: velmora show [OPTIONS] <ID>".
std::string usage_line(const ProgramDef& program, std::string_view bin, const CommandDef* command) {
  std::string usage = "Usage: ";
  usage += bin;
  if (command == nullptr) {
    usage += " [OPTIONS] <COMMAND>";
    return usage;
  }
  usage += " " + command->name;
  if (!command->options.empty() || !program.global_options.empty()) usage += " [OPTIONS]";
  for (const auto& positional : command->positionals) usage += " <" + positional.value_name + ">";
  return usage;
}

// Lines of a two-column listing, the second column aligned after the widest first.
void append_table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  // The width is found over all rows first so that every second column starts at the same place.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) {
    std::string line = "  " + row.first;
    // Rows with an empty second column, such as positionals, get no trailing padding. For example,
    // with width 10, the row "ab" gets 8+2 = 10 spaces before its text.
    if (!row.second.empty()) {
      line.append(width - row.first.size() + 2, ' ');
      line += row.second;
    }
    out += line;
    out += '\n';
  }
}

std::vector<std::pair<std::string, std::string>> option_rows(const std::vector<OptionDef>& options) {
  std::vector<std::pair<std::string, std::string>> rows;
  // The four leading spaces stand where a short form like "-h, " would, so long option names line
  // up under "--help".
  for (const auto& option : options) rows.emplace_back("    " + option_label(option), option.help);
  return rows;
}

std::string command_help(const ProgramDef& program, std::string_view bin, const CommandDef& command) {
  std::string out = command.about + "\n\n" + usage_line(program, bin, &command) + "\n";
  if (!command.positionals.empty()) {
    out += "\nArguments:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& positional : command.positionals)
      rows.emplace_back("<" + positional.value_name + ">", "");
    append_table(out, rows);
  }
  // The command's own options come first, then the globals, then help; "-V" is left out because it
  // is only accepted before a command.
  out += "\nOptions:\n";
  auto rows = option_rows(command.options);
  auto globals = option_rows(program.global_options);
  rows.insert(rows.end(), globals.begin(), globals.end());
  rows.emplace_back("-h, --help", std::string(kHelpText));
  append_table(out, rows);
  return out;
}

// Every usage error exits with status 2 and writes only to standard error; the usage line is that
// of the command chosen so far, if any.
ParseExit usage_error(const ProgramDef& program, std::string_view bin, const CommandDef* command,
                      const std::string& message) {
  ParseExit exit;
  exit.status = 2;
  exit.err = "error: " + message + "\n\n" + usage_line(program, bin, command) +
             "\n\nFor more information, try '--help'.\n";
  return exit;
}

const CommandDef* find_command(const ProgramDef& program, std::string_view name) {
  for (const auto& command : program.commands)
    if (command.name == name) return &command;
  return nullptr;
}

const OptionDef* find_option(const std::vector<OptionDef>& options, std::string_view name) {
  for (const auto& option : options)
    if (option.long_name == name) return &option;
  return nullptr;
}

// A separate argument is taken as an option's value unless it looks like
// another option; "-" alone and negative numbers are values (the latter so
// that the error names the bad number rather than a missing value).
bool can_be_value(std::string_view arg) {
  // For example "-" and "-5" are values, while "-v" and "--x" are not.
  if (arg.size() < 2 || arg[0] != '-') return true;
  return arg[1] >= '0' && arg[1] <= '9';
}

struct Converted {
  std::optional<ArgValue> value;
  std::string problem;
};

Converted convert(ValueKind kind, const std::string& raw) {
  switch (kind) {
    case ValueKind::Flag:
      return {ArgValue(true), {}};
    case ValueKind::Text:
      if (!sarnix::common::is_valid_utf8(raw)) return {std::nullopt, "invalid UTF-8 was detected"};
      return {ArgValue(raw), {}};
    case ValueKind::Path:
      if (raw.empty()) return {std::nullopt, "a value is required but an empty string was given"};
      return {ArgValue(raw), {}};
    // parse_unsigned is tried first; on failure the cause is told apart: empty, a leading '-',
    // digits only (which can then only fail on range), or anything else.
    case ValueKind::Unsigned:
      if (auto number = parse_unsigned(raw)) return {ArgValue(*number), {}};
      if (raw.empty()) return {std::nullopt, "cannot parse integer from empty string"};
      if (raw[0] == '-') return {std::nullopt, "negative numbers are not allowed"};
      {
        bool digits_only = true;
        std::string_view rest = raw;
        if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
        for (char c : rest) digits_only = digits_only && c >= '0' && c <= '9';
        // For example "18446744073709551616" lands here, while "+" alone leaves rest empty and
        // falls to "invalid digit".
        if (digits_only && !rest.empty()) return {std::nullopt, "number too large to fit in 64 bits"};
      }
      return {std::nullopt, "invalid digit found in string"};
  }
  // Reached only for a ValueKind outside the listed enumerators.
  return {std::nullopt, "unsupported value"};
}

// The base name after the last '/', for example "/usr/bin/velmora" gives "velmora"; an empty
// args[0] or a trailing slash falls back to program.name.
std::string bin_name_of(const ProgramDef& program, const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return program.name;
  std::string_view path = args[0];
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.empty()) return program.name;
  return displayable(base);
}

}  // namespace

// Only one "+" is removed, so "++1" fails the digit check. Overflow is caught by from_chars
// reporting an error.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string program_help(const ProgramDef& program, std::string_view bin_name) {
  std::string out = program.about + "\n\n" + usage_line(program, bin_name, nullptr) + "\n\nCommands:\n";
  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& command : program.commands) commands.emplace_back(command.name, command.about);
  commands.emplace_back("help", std::string(kHelpCommandText));
  append_table(out, commands);
  out += "\nOptions:\n";
  auto rows = option_rows(program.global_options);
  rows.emplace_back("-h, --help", std::string(kHelpText));
  rows.emplace_back("-V, --version", std::string(kVersionText));
  append_table(out, rows);
  return out;
}

ParseOutcome parse_command_line(const ProgramDef& program, const std::vector<std::string>& args) {
  const std::string bin = bin_name_of(program, args);
  // No arguments at all is an error exit: the help goes to standard error with status 2, not to
  // standard output with status 0.
  if (args.size() <= 1) return ParseExit{2, "", program_help(program, bin)};

  ParsedArgs parsed;
  const CommandDef* command = nullptr;
  // Holds option ids, so giving the same option twice is refused wherever the two copies stand.
  std::set<std::string> seen;
  std::size_t positional_index = 0;
  // After "--", every argument is positional, including ones starting with '-' and a second "--".
  bool options_ended = false;

  auto help_exit = [&](const CommandDef* for_command) {
    return ParseExit{0, for_command ? command_help(program, bin, *for_command) : program_help(program, bin), ""};
  };
  auto error = [&](const std::string& message) -> ParseOutcome {
    return usage_error(program, bin, command, message);
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];

    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }

    // The length test keeps "--" itself out. A value after '=' is split off at the first '=', so
    // "--limit=" carries an empty inline value.
    if (!options_ended && arg.size() > 2 && arg.starts_with("--")) {
      std::string_view body = std::string_view(arg).substr(2);
      std::optional<std::string> inline_value;
      if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
        inline_value = std::string(body.substr(eq + 1));
        body = body.substr(0, eq);
      }
      // This shows the help of the command chosen so far, even when later arguments are bad;
      // "--help=x" is not help and falls through to the option lookup.
      if (body == "help" && !inline_value) return help_exit(command);
      if (body == "version" && !inline_value && command == nullptr)
        return ParseExit{0, program.name + " " + program.version + "\n", ""};

      // Global options are searched first, so a command option with the same long name can never
      // be reached.
      const OptionDef* option = find_option(program.global_options, body);
      if (option == nullptr && command != nullptr) option = find_option(command->options, body);
      if (option == nullptr) {
        std::string message = "unexpected argument '" + displayable(arg) + "' found";
        // Before any command, an option that some command defines gets a tip to move it after the
        // command; only the first such command is checked for.
        if (command == nullptr) {
          for (const auto& candidate : program.commands) {
            if (find_option(candidate.options, body) != nullptr) {
              message += "\n\n  tip: '--" + displayable(body) + "' belongs to a command; give it after the command";
              break;
            }
          }
        }
        return error(message);
      }
      if (seen.contains(option->id))
        return error("the argument '" + option_label(*option) + "' cannot be used multiple times");
      seen.insert(option->id);

      std::string raw;
      // The value comes from "=value", else from the next argument when can_be_value allows it. So
      // "--limit --json" reports a missing value, while "--limit -3" takes "-3" and convert
      // rejects it as negative.
      if (option->kind == ValueKind::Flag) {
        if (inline_value)
          return error("unexpected value '" + displayable(*inline_value) + "' for '" + option_label(*option) +
                       "' found; no more were expected");
      } else if (inline_value) {
        raw = *inline_value;
      } else if (i + 1 < args.size() && can_be_value(args[i + 1])) {
        raw = args[++i];
      } else {
        return error("a value is required for '" + option_label(*option) + "' but none was supplied");
      }
      Converted converted = convert(option->kind, raw);
      if (!converted.value)
        return error("invalid value '" + displayable(raw) + "' for '" + option_label(*option) +
                     "': " + converted.problem);
      parsed.values[option->id] = *converted.value;
      continue;
    }

    // Single-dash arguments longer than one character; "-" alone falls through and is treated as
    // positional.
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "-h") return help_exit(command);
      if (arg == "-V" && command == nullptr) return ParseExit{0, program.name + " " + program.version + "\n", ""};
      return error("unexpected argument '" + displayable(arg) + "' found");
    }

    // A positional argument: the command first, then the command's own.
    if (command == nullptr) {
      // "help" alone gives the program help. "help X" gives X's help, while "help help" finds no
      // command and so also gives the program help. Any third argument is an error.
      if (arg == "help") {
        if (i + 1 >= args.size()) return help_exit(nullptr);
        const CommandDef* target = find_command(program, args[i + 1]);
        if (target == nullptr && args[i + 1] != "help")
          return error("unrecognized subcommand '" + displayable(args[i + 1]) + "'");
        if (i + 2 < args.size()) return error("unexpected argument '" + displayable(args[i + 2]) + "' found");
        return help_exit(target);
      }
      command = find_command(program, arg);
      if (command == nullptr) return error("unrecognized subcommand '" + displayable(arg) + "'");
      parsed.command = command->name;
      continue;
    }
    // Positionals are consumed in declared order; any argument beyond the last one declared is
    // refused.
    if (positional_index >= command->positionals.size())
      return error("unexpected argument '" + displayable(arg) + "' found");
    const PositionalDef& positional = command->positionals[positional_index++];
    Converted converted = convert(positional.kind, arg);
    if (!converted.value)
      return error("invalid value '" + displayable(arg) + "' for '<" + positional.value_name +
                   ">': " + converted.problem);
    parsed.values[positional.id] = *converted.value;
  }

  if (command == nullptr) return error("a command is required");
  // Every positional is required, so the ones not reached are listed in declared order.
  if (positional_index < command->positionals.size()) {
    std::string message = "the following required arguments were not provided:";
    for (std::size_t k = positional_index; k < command->positionals.size(); ++k)
      message += "\n  <" + command->positionals[k].value_name + ">";
    return error(message);
  }
  return parsed;
}

}  // namespace velmora
