#include "src/app.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/json_reader.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/file_ops.h"
#include "src/mcp_core/tools.h"
#include "src/output.h"
#include "src/roots.h"

namespace velmora {
namespace {

using nlohmann::json;

// Command options are declared by their kebab-case name; the id is the same
// name in snake case and the value name in upper snake case.
OptionDef command_option(const char* kebab, ValueKind kind) {
  OptionDef option{kebab, std::string(kebab), {}, kind, {}};
  for (char& c : option.id)
    if (c == '-') c = '_';
  option.value_name = option.id;
  for (char& c : option.value_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return option;
}

PositionalDef positional(const char* id, const char* value_name) {
  return PositionalDef{id, value_name, ValueKind::Text};
}

std::optional<std::string> text_value(const ParsedArgs& parsed, const char* id) {
  auto it = parsed.values.find(id);
  if (it == parsed.values.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::string required_text(const ParsedArgs& parsed, const char* id) {
  // The parser guarantees every positional of the chosen command.
  auto value = text_value(parsed, id);
  return value ? *value : std::string();
}

std::optional<std::uint64_t> count_value(const ParsedArgs& parsed, const char* id) {
  auto it = parsed.values.find(id);
  if (it == parsed.values.end()) return std::nullopt;
  if (const auto* number = std::get_if<std::uint64_t>(&it->second)) return *number;
  return std::nullopt;
}

void put(json& args, const char* key, const std::optional<std::string>& value) {
  if (value) args[key] = *value;
}
void put(json& args, const char* key, const std::optional<std::uint64_t>& value) {
  if (value) args[key] = *value;
}

// Writes all of `text` to a descriptor.
sarnix::common::IoResult<void> write_all(int fd, std::string_view text) {
  return sarnix::directory_ops::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

int report_error(const Error& error) {
  write_stderr("error: " + error.outermost() + "\n");
  return 1;
}

// The end of a run whose output could not all be written. A reader that
// stopped early (a closed pipe, as `head` leaves) took what it wanted: that
// is no failure, and the run ends quietly. Any other failure is reported.
int output_failed(const sarnix::common::IoError& error) {
  if (error.os_code() == EPIPE) return 0;
  return report_error(Error("writing to standard output: " + error.display()));
}

}  // namespace

ProgramDef build_cli_command() {
  ProgramDef program;
  program.name = kProgramName;
  program.version = kProgramVersion;
  program.about = "Velmora vault \u2014 read-only CLI";
  program.global_options = {
      {"json", "json", "", ValueKind::Flag, "Emit raw JSON instead of human-readable output"},
      {"vault", "vault", "VAULT", ValueKind::Path,
       "Override the vault root (else $VELMORA_VAULT, else the app-data default)"},
      {"cache", "cache", "CACHE", ValueKind::Path,
       "Override the cache root (else $VELMORA_CACHE, else the app-data default)"},
  };
  program.commands = {
      {"search", "Full-text search across meetings", {positional("query", "QUERY")},
       {command_option("limit", ValueKind::Unsigned)}},
      {"list-meetings", "List meetings, newest first", {},
       {command_option("attendee-email", ValueKind::Text), command_option("date-after", ValueKind::Text),
        command_option("date-before", ValueKind::Text), command_option("limit", ValueKind::Unsigned)}},
      {"read-meeting", "Print a meeting's markdown", {positional("meeting_id", "MEETING_ID")}, {}},
      {"read-transcript", "Print a meeting's transcript", {positional("meeting_id", "MEETING_ID")},
       {command_option("start-ms", ValueKind::Unsigned), command_option("end-ms", ValueKind::Unsigned)}},
      {"list-action-items", "List action items across meetings", {},
       {command_option("assignee", ValueKind::Text), command_option("status", ValueKind::Text),
        command_option("limit", ValueKind::Unsigned)}},
      {"list-attendees", "List attendees (optionally for one meeting)", {},
       {command_option("meeting-id", ValueKind::Text)}},
      {"find-people", "Find people by name, email, or slug", {positional("query", "QUERY")}, {}},
      {"read-person", "Print a person's profile", {positional("slug", "SLUG")}, {}},
  };
  return program;
}

Cli cli_from_parsed(const ParsedArgs& parsed) {
  Cli cli;
  cli.json = parsed.values.contains("json");
  cli.vault = text_value(parsed, "vault");
  cli.cache = text_value(parsed, "cache");
  const std::string& name = parsed.command;
  if (name == "search") {
    cli.command = SearchCommand{required_text(parsed, "query"), count_value(parsed, "limit")};
  } else if (name == "list-meetings") {
    cli.command = ListMeetingsCommand{text_value(parsed, "attendee_email"), text_value(parsed, "date_after"),
                                      text_value(parsed, "date_before"), count_value(parsed, "limit")};
  } else if (name == "read-meeting") {
    cli.command = ReadMeetingCommand{required_text(parsed, "meeting_id")};
  } else if (name == "read-transcript") {
    cli.command = ReadTranscriptCommand{required_text(parsed, "meeting_id"), count_value(parsed, "start_ms"),
                                        count_value(parsed, "end_ms")};
  } else if (name == "list-action-items") {
    cli.command = ListActionItemsCommand{text_value(parsed, "assignee"), text_value(parsed, "status"),
                                         count_value(parsed, "limit")};
  } else if (name == "list-attendees") {
    cli.command = ListAttendeesCommand{text_value(parsed, "meeting_id")};
  } else if (name == "find-people") {
    cli.command = FindPeopleCommand{required_text(parsed, "query")};
  } else {
    cli.command = ReadPersonCommand{required_text(parsed, "slug")};
  }
  return cli;
}

ToolCall tool_call_for(const CliCommand& command) {
  ToolCall call{{}, json::object()};
  json& args = call.args;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, SearchCommand>) {
          call.name = "search_meetings";
          args["query"] = c.query;
          put(args, "limit", c.limit);
        } else if constexpr (std::is_same_v<T, ListMeetingsCommand>) {
          call.name = "list_meetings";
          put(args, "attendee_email", c.attendee_email);
          put(args, "date_after", c.date_after);
          put(args, "date_before", c.date_before);
          put(args, "limit", c.limit);
        } else if constexpr (std::is_same_v<T, ReadMeetingCommand>) {
          call.name = "read_meeting";
          args["meeting_id"] = c.meeting_id;
        } else if constexpr (std::is_same_v<T, ReadTranscriptCommand>) {
          call.name = "read_transcript";
          args["meeting_id"] = c.meeting_id;
          put(args, "start_ms", c.start_ms);
          put(args, "end_ms", c.end_ms);
        } else if constexpr (std::is_same_v<T, ListActionItemsCommand>) {
          call.name = "list_action_items";
          put(args, "assignee", c.assignee);
          put(args, "status", c.status);
          put(args, "limit", c.limit);
        } else if constexpr (std::is_same_v<T, ListAttendeesCommand>) {
          call.name = "list_attendees";
          put(args, "meeting_id", c.meeting_id);
        } else if constexpr (std::is_same_v<T, FindPeopleCommand>) {
          call.name = "find_people";
          args["query"] = c.query;
        } else {
          call.name = "read_person";
          args["slug"] = c.slug;
        }
      },
      command);
  return call;
}

json unwrap_tool_payload(const json& answer) {
  if (!answer.is_object()) return answer;
  auto content = answer.find("content");
  if (content == answer.end() || !content->is_array() || content->empty()) return answer;
  const json& first = content->front();
  if (!first.is_object()) return answer;
  auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return answer;
  // The text is our own writer's rendering of a payload whose vault values
  // were read under the usual nesting cap; the payload's own arrays and
  // objects add a few levels on top, which must not turn a valid answer into
  // a parse failure.
  constexpr std::size_t kPayloadWrappingDepth = 8;
  auto parsed = sarnix::common::parse_json(text->get_ref<const std::string&>(),
                                           sarnix::common::kJsonMaxDepth + kPayloadWrappingDepth);
  if (!parsed) return answer;
  return sarnix::common::to_nlohmann(*parsed);
}

Result<std::string> resolve_root(const std::optional<std::string>& option, const char* env_name,
                                 std::string_view leaf) {
  if (option) return *option;
  if (const char* value = std::getenv(env_name); value != nullptr && sarnix::common::is_valid_utf8(value))
    return std::string(value);
  return resolve_default_root(leaf);
}

int run_cli(int argc, char** argv, KeptOpen* kept_open) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");

  ParseOutcome outcome = parse_command_line(build_cli_command(), args);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    auto written = write_all(STDOUT_FILENO, exit->out);
    write_stderr(exit->err);
    return written ? exit->status : output_failed(written.error());
  }
  Cli cli = cli_from_parsed(std::get<ParsedArgs>(outcome));

  auto vault = resolve_root(cli.vault, "VELMORA_VAULT", "vault");
  if (!vault) return report_error(vault.error());
  auto cache = resolve_root(cli.cache, "VELMORA_CACHE", "cache");
  if (!cache) return report_error(cache.error());

  ToolCall call = tool_call_for(cli.command);
  ToolContext roots{*vault, *cache, kept_open};
  // The payload straight from the tool: printed, it is byte for byte what
  // the envelope's text would give after unwrap_tool_payload, without
  // writing every value out and reading it back once more.
  auto answer = call_tool_payload(roots, call.name, call.args);
  if (!answer) return report_error(answer.error());

  const json& payload = *answer;
  std::optional<sarnix::common::IoError> failed;
  auto put = [&failed](std::string_view piece) {
    auto written = write_all(STDOUT_FILENO, piece);
    if (!written) failed = std::move(written.error());
    return written.has_value();
  };
  if (cli.json) {
    put_pretty_json(payload, put);
  } else {
    // Vault text comes from elsewhere (invitations, notes others shared): on
    // a terminal its control characters would drive it, so they are shown
    // inert there, and columns are padded to that shown form. A pipe or a
    // file gets the text as it is.
    const bool on_terminal = ::isatty(STDOUT_FILENO) == 1;
    std::string text = render_human(call.name, payload, on_terminal);
    text += '\n';
    if (on_terminal) put_inert_text(text, put);
    else put(text);
  }
  // The process ends right after: the payload is left to it whole rather
  // than freed value by value.
  if (kept_open != nullptr) kept_open->push_back(std::make_shared<json>(std::move(*answer)));
  return failed ? output_failed(*failed) : 0;
}

}  // namespace velmora
