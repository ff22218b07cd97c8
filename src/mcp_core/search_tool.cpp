#include "src/mcp_core/search_tool.h"

#include <cmath>
#include <memory>

#include "src/vault/search_index.h"

namespace velmora {

namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultSearchLimit = 10;

// One line: the messages outermost first, any line break made a blank.
std::string one_line(const Error& error) {
  std::string line;
  const auto& chain = error.chain();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!line.empty()) line += ": ";
    line += *it;
  }
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

json hit_payload(const SearchHit& hit) {
  json item = json::object();
  item["kind"] = hit.kind;
  item["path"] = hit.path;
  const double score = hit.score;
  item["score"] = std::isfinite(score) ? json(score) : json(nullptr);
  item["snippet"] = hit.snippet;
  return item;
}

}  // namespace

Result<json> search_meetings(const ToolContext& roots, const json& args) {
  return search_meetings_with(roots, args, SearchRefreshOptions{});
}

Result<json> search_meetings_with(const ToolContext& roots, const json& args, const SearchRefreshOptions& options) {
  auto query = required_string_arg(args, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::uint64_t limit = optional_count_arg(args, "limit").value_or(kDefaultSearchLimit);

  auto index = open_search_index(roots.cache_root);
  if (!index) return std::unexpected(std::move(index.error()));
  auto hits = run_search(*index, *query, limit);
  if (!hits) return std::unexpected(std::move(hits.error()));

  // A blank query matches nothing in any index, so rebuilding cannot help it.
  if (hits->empty() && !is_blank_query(*query)) {
    if (auto refreshed = refresh_search_index(*index, roots.vault_root, options); !refreshed) {
      write_stderr("warning: rebuilding the search index: " + one_line(refreshed.error()) + "\n");
    }
    hits = run_search(*index, *query, limit);
    if (!hits) return std::unexpected(std::move(hits.error()));
  }

  json payload = json::array();
  for (const SearchHit& hit : *hits) payload.push_back(hit_payload(hit));
  if (roots.kept_open != nullptr) roots.kept_open->push_back(std::make_shared<SearchIndex>(std::move(*index)));
  return payload;
}

}  // namespace velmora
