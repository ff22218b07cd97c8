#pragma once
// The transcript and action-item tools: read_transcript (one meeting's
// segments, optionally cut to a time window) and list_action_items (the
// items of every action-item file under the vault's "folders" tree).

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"
#include "src/vault/action_items.h"
#include "src/vault/transcript.h"

namespace velmora {

// How many action items are listed when no limit is given.
inline constexpr std::uint64_t kDefaultActionItemsLimit = 100;

// Whether a segment overlaps the window [start_ms, end_ms]; bounds are
// inclusive and a missing bound does not test its side.
bool segment_in_window(const TranscriptSegment& segment, std::optional<std::uint64_t> start_ms,
                       std::optional<std::uint64_t> end_ms);

// The payload object of one action item of meeting folder `meeting_id`.
nlohmann::json action_item_to_json(const ActionItem& item, const std::string& meeting_id);

// Payload: the kept segments as objects, in file order; "meeting not found:
// {id}" when no folder is found; the transcript reader's errors unchanged.
Result<nlohmann::json> read_transcript(const ToolContext& roots, const nlohmann::json& args);

// Payload: the kept action items as objects, walk order then item order, at
// most `limit` (default 100). A file that cannot be read or parsed writes
// "[mcp] action-items parse error in {path}: {message}" on standard error
// and is skipped; a "folders" that is absent gives an empty list.
Result<nlohmann::json> list_action_items(const ToolContext& roots, const nlohmann::json& args);

}  // namespace velmora
