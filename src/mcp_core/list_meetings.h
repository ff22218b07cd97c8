#pragma once
// The `list_meetings` tool: the cache's meetings index, filtered by attendee
// e-mail and start date, in stored order, up to a limit.

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"

namespace velmora {

// How many meetings are listed when no limit is given.
inline constexpr std::uint64_t kDefaultMeetingsLimit = 50;

// Payload: an array of meeting objects; a missing index is an empty array; index errors unchanged.
Result<nlohmann::json> list_meetings(const ToolContext& roots, const nlohmann::json& args);

}  // namespace velmora
