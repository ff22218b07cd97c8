#pragma once
// The tool layer: every command is one call of a named tool with a JSON
// object of arguments. A tool body returns its payload; the dispatcher wraps
// it in the result envelope {"content":[{"type":"text","text": <pretty JSON>}]}.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/error.h"

namespace velmora {

// What a tool may leave open for its caller instead of releasing it.
using KeptOpen = std::vector<std::shared_ptr<void>>;

// The resolved roots a tool works under (already settled by the command line).
struct ToolContext {
  std::filesystem::path vault_root;
  std::filesystem::path cache_root;
  // Set by a caller that ends the process right after the call: a tool hands
  // what it opened (the search index) over here rather than release it.
  KeptOpen* kept_open = nullptr;
};

// A tool body: takes its arguments from `args` and returns the payload (an
// array or an object), or an error value.
using ToolFunction = Result<nlohmann::json> (*)(const ToolContext& roots, const nlohmann::json& args);

struct ToolEntry {
  std::string_view name;
  ToolFunction function;  // null while the tool is not available: it answers as unknown
};

// The nine tool names with their bodies, in one table.
std::span<const ToolEntry> tool_table();

// Runs the tool named `name` (exact bytes) and returns its envelope, or an error value.
Result<nlohmann::json> call_tool(const ToolContext& roots, std::string_view name, const nlohmann::json& args);

// The same call, answering the payload itself: the value that the envelope's
// text shows, without writing it out and reading it back.
Result<nlohmann::json> call_tool_payload(const ToolContext& roots, std::string_view name,
                                         const nlohmann::json& args);

// Wraps a payload in the result envelope whose text is the payload as pretty JSON.
Result<nlohmann::json> text_result(const nlohmann::json& payload);

// The string under `key`; "missing required argument: {key}" when absent or not a string.
Result<std::string> required_string_arg(const nlohmann::json& args, std::string_view key);

// The string under `key`; none when absent, not a string, or `args` is not an object.
std::optional<std::string> optional_string_arg(const nlohmann::json& args, std::string_view key);

// A payload value: the text, or null when there is none.
nlohmann::json string_or_null(const std::optional<std::string>& value);

// The non-negative integer under `key`; none for anything else (floats, negatives, strings, null).
std::optional<std::uint64_t> optional_count_arg(const nlohmann::json& args, std::string_view key);

// Whether `text`, lower-cased, holds `lowered_needle` (lower-cased by the caller, once per listing).
bool contains_lowercased(std::string_view text, std::string_view lowered_needle);

// Writes the whole text to standard error, as inert_text shows it when that
// is a terminal; a failure there has nowhere to be reported and changes
// nothing else.
void write_stderr(std::string_view text);

// Whether the vault folder `folder` is there: false only when it is absent;
// "reading folder {path}: {OS error}" when its metadata cannot be read for
// another reason (a vault that cannot be looked at is not an empty vault).
Result<bool> probe_vault_folder(const std::filesystem::path& folder);

}  // namespace velmora
