#pragma once
// The search tool: full-text search over the vault's transcript lines, notes
// and captures through the index kept in the cache.

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"

namespace velmora {

// Payload: an array of {"kind", "path", "score", "snippet"} in rank order
// (score widened to a double, null when not finite). Arguments: `query`
// (required string) and `limit` (count, default 10). When the search finds
// nothing for a query that is not blank, the index is rebuilt from the vault
// and searched once more; a failed rebuild is reported as one "warning: "
// line on standard error and the second search answers from what the index
// holds. Errors: "missing required argument: query", those of opening the
// index and of the searches. After a successful search the open index goes
// to roots.kept_open when that is set.
Result<nlohmann::json> search_meetings(const ToolContext& roots, const nlohmann::json& args);

}  // namespace velmora
