#include "src/mcp_core/tools.h"

#include <unistd.h>

#include <algorithm>

#include "sarnix-common/json_writer.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/file_ops.h"
#include "src/mcp_core/list_meetings.h"
#include "src/mcp_core/meeting_tools.h"
#include "src/mcp_core/people_tools.h"
#include "src/mcp_core/search_tool.h"
#include "src/mcp_core/transcript_tools.h"
#include "src/output.h"
#include "src/vault/walk.h"

namespace velmora {
namespace {

using nlohmann::json;

// Every tool the dispatcher knows. A tool whose body is not available yet
// has a null function and answers like an unknown name.
constexpr ToolEntry kTools[] = {
    {"search_meetings", search_meetings},
    {"list_meetings", list_meetings},
    {"read_meeting", read_meeting},
    {"read_capture", read_capture},
    {"read_transcript", read_transcript},
    {"list_action_items", list_action_items},
    {"list_attendees", list_attendees},
    {"find_people", find_people},
    {"read_person", read_person},
};

const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::span<const ToolEntry> tool_table() { return kTools; }

Result<json> call_tool_payload(const ToolContext& roots, std::string_view name, const json& args) {
  for (const ToolEntry& entry : kTools) {
    if (entry.name != name) continue;
    if (entry.function == nullptr) break;
    return entry.function(roots, args);
  }
  return fail("unknown tool: " + std::string(name));
}

Result<json> call_tool(const ToolContext& roots, std::string_view name, const json& args) {
  auto payload = call_tool_payload(roots, name, args);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return text_result(*payload);
}

Result<json> text_result(const json& payload) {
  json item = json::object();
  item["type"] = "text";
  item["text"] = sarnix::common::to_pretty_json(payload);
  json envelope = json::object();
  envelope["content"] = json::array({std::move(item)});
  return envelope;
}

Result<std::string> required_string_arg(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return fail("missing required argument: " + std::string(key));
  return value->get<std::string>();
}

json string_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

std::optional<std::string> optional_string_arg(const json& args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> optional_count_arg(const json& args, std::string_view key) {
  const json* value = member(args, key);
  // Only integers count, never floats (5.0 stays a float); a non-negative
  // value may be held signed when a caller assigned a plain int.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  std::int64_t signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

bool contains_lowercased(std::string_view text, std::string_view lowered_needle) {
  // Plain ASCII lower-cases letter by letter, which needs no allocation; the
  // listings test thousands of e-mails and names this way.
  constexpr std::size_t kShortText = 256;
  if (text.size() <= kShortText &&
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    char lowered[kShortText];
    std::transform(text.begin(), text.end(), lowered,
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::string_view(lowered, text.size()).find(lowered_needle) != std::string_view::npos;
  }
  return sarnix::common::to_lowercase(text).find(lowered_needle) != std::string::npos;
}

void write_stderr(std::string_view text) {
  // Errors and warnings name vault files and quote vault text; on a terminal
  // their control characters would drive it.
  std::string inert;
  if (::isatty(STDERR_FILENO) == 1) {
    inert = inert_text(text);
    text = inert;
  }
  (void)sarnix::directory_ops::write_all(
      STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<bool> probe_vault_folder(const std::filesystem::path& folder) {
  auto present = probe_path(folder);
  if (!present) return fail("reading folder " + folder.string() + ": " + present.error().display());
  return *present;
}

}  // namespace velmora
