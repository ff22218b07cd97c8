#pragma once
// Human-readable output of the tools' payloads, chosen by the tool name.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The fixed lines for `tool_name`'s payload, without a final newline; never fails.
std::string render_human(std::string_view tool_name, const nlohmann::json& payload);

// The payload as pretty JSON (two-space indent, keys in byte order), without a final newline.
std::string to_pretty_json(const nlohmann::json& value);

// The size from which put_pretty_json hands a piece over.
inline constexpr std::size_t kPrettyJsonPiece = 64 * 1024;

// Hands to_pretty_json(value) and a final newline to `put` in pieces of about
// kPrettyJsonPiece bytes (the last one shorter); an array is written item by
// item, so a long list never sits whole in memory as text. Stops at the first
// piece `put` refuses (returns false) and returns false then.
bool put_pretty_json(const nlohmann::json& value, const std::function<bool(std::string_view)>& put);

}  // namespace velmora
