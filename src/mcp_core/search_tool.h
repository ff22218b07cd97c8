#pragma once
// The search tool: full-text search over the vault's transcript lines, notes
// and captures through the index kept in the cache.

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"
#include "src/vault/search_index.h"

namespace velmora {

// Payload: an array of {"kind", "path", "score", "snippet"} in rank order
// (score widened to a double, null when not finite). Arguments: `query`
// (required string) and `limit` (count, default 10). For a query that is
// not blank, the index is brought up to date with the vault
// (refresh_search_index: rebuilt unless nothing it reads changed, or, while
// another writer works, waited for) before the search when its last commit
// records another vault root, and after it when it found nothing, to search
// once more. Each document a rebuild left out (too large to index, or a
// note or capture that is not valid UTF-8) is one "warning: " line on
// standard error saying why and naming its path (and transcript line).
// A refresh that fails is one "warning: " line, and the search answers from
// what the index holds, unless that is no build of this vault
// (holds_build_for): then the search fails with "rebuilding the search
// index: " and the refresh's error on one line. When another vault's search
// rebuilt the index while this one searched, it goes round again, three
// times at most. Errors: "missing required argument: query", those of
// opening the index and of the searches. After a successful search the open
// index goes to roots.kept_open when that is set.
Result<nlohmann::json> search_meetings(const ToolContext& roots, const nlohmann::json& args);

// search_meetings with its refresh settings given.
Result<nlohmann::json> search_meetings_with(const ToolContext& roots, const nlohmann::json& args,
                                            const SearchRefreshOptions& options);

}  // namespace velmora
