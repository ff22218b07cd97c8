#pragma once
// The meeting tools: read_meeting (a meeting's document, as stored) and
// read_capture (a capture document of the vault by its relative path), and
// the meeting-folder lookup that several tools share.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"

namespace velmora {

// The folder of the meeting `id`: the first meetings-index summary with that
// id when its path is a meeting folder inside the vault, else the first
// meeting folder named `id` met by walking vault_root/"folders"; none when
// neither finds it. An unreadable or broken index, and entries the walk
// cannot read, only send the search elsewhere; the one error is a "folders"
// whose metadata cannot be read for another reason than its absence
// ("reading folder {path}: {OS error}").
Result<std::optional<std::filesystem::path>> find_meeting_dir(const std::filesystem::path& vault_root,
                                                              const std::filesystem::path& cache_root,
                                                              std::string_view id);

// Payload {"content": the document text as stored, "meeting_id": the id};
// "meeting not found: {id}", "meeting marker missing in {folder}",
// "reading meeting marker at {path}: {error}".
Result<nlohmann::json> read_meeting(const ToolContext& roots, const nlohmann::json& args);

// Payload {"content": body, "frontmatter": {captured_at, source_type,
// source_url, title}, "rel_path"}; every failure reads
// "read_capture {rel}: invalid capture rel_path '{rel}'" or
// "read_capture {rel}: read capture {rel}".
Result<nlohmann::json> read_capture(const ToolContext& roots, const nlohmann::json& args);

}  // namespace velmora
