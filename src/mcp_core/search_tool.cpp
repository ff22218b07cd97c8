#include "src/mcp_core/search_tool.h"

#include <cmath>
#include <memory>
#include <string>

#include "src/vault/search_index.h"

namespace velmora {

namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultSearchLimit = 10;
// How many times a search goes round again when the index turned out to be
// another vault's after it searched.
constexpr int kSearchRounds = 3;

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

// Brings the index up to date with the vault, with one warning line for
// each document the rebuild left out, saying why. A failure is one warning
// line where the index still holds a build to answer from, and the search's
// error where it holds none for this vault.
Result<void> refresh_for_search(const SearchIndex& index, const std::filesystem::path& vault_root,
                                const SearchRefreshOptions& options) {
  auto refreshed = refresh_search_index(index, vault_root, options);
  if (refreshed) {
    for (const LeftOutDocument& document : refreshed->left_out) {
      std::string where = document.path;
      if (document.line != 0) where += " line " + std::to_string(document.line);
      const char* why = document.reason == LeftOutReason::NotUtf8 ? "not valid UTF-8" : "too large to index";
      write_stderr(std::string("warning: ") + why + ", left out of the search index: " + where + "\n");
    }
    return {};
  }
  std::string message = "rebuilding the search index: " + one_line(refreshed.error());
  if (!holds_build_for(index, vault_root)) return fail(std::move(message));
  write_stderr("warning: " + message + "\n");
  return {};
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
  // A blank query matches nothing in any index, so rebuilding cannot help it,
  // whichever vault the index was built from.
  const bool blank = is_blank_query(*query);
  Result<std::vector<SearchHit>> hits;
  for (int round = 1;; ++round) {
    // An index built from another vault is out of date whatever the query
    // finds in it: it is rebuilt before anything is searched.
    if (!blank && built_from_another_vault(*index, roots.vault_root)) {
      if (auto refreshed = refresh_for_search(*index, roots.vault_root, options); !refreshed) {
        return std::unexpected(std::move(refreshed.error()));
      }
    }
    hits = run_search(*index, *query, limit);
    if (!hits) return std::unexpected(std::move(hits.error()));
    if (hits->empty() && !blank) {
      if (auto refreshed = refresh_for_search(*index, roots.vault_root, options); !refreshed) {
        return std::unexpected(std::move(refreshed.error()));
      }
      hits = run_search(*index, *query, limit);
      if (!hits) return std::unexpected(std::move(hits.error()));
    }
    // A search of another vault sharing the cache may have rebuilt the index
    // meanwhile; these hits could be its own.
    if (blank || !built_from_another_vault(*index, roots.vault_root)) break;
    if (round == kSearchRounds) return fail("the search index was rebuilt from another vault while this search ran");
  }

  json payload = json::array();
  for (const SearchHit& hit : *hits) payload.push_back(hit_payload(hit));
  if (roots.kept_open != nullptr) roots.kept_open->push_back(std::make_shared<SearchIndex>(std::move(*index)));
  return payload;
}

}  // namespace velmora
