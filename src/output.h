#pragma once
// Human-readable output of the tools' payloads, chosen by the tool name.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// The fixed lines for `tool_name`'s payload, without a final newline; never fails.
std::string render_human(std::string_view tool_name, const nlohmann::json& payload);

// The payload as pretty JSON (two-space indent, keys in byte order), without a final newline.
std::string to_pretty_json(const nlohmann::json& value);

}  // namespace velmora
