#include "src/mcp_core/transcript_tools.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "sarnix-common/unicode.h"
#include "src/mcp_core/meeting_tools.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

using nlohmann::json;

// The final name of the folder that holds an action-item file; empty when it
// has none or it is not UTF-8.
std::string meeting_id_of(const std::filesystem::path& file) {
  const std::filesystem::path name = file.parent_path().filename();
  const std::string text = name.string();
  if (text == "." || text == ".." || !sarnix::common::is_valid_utf8(text)) return {};
  return text;
}

// The filters of one listing, lower-cased once.
struct ActionItemFilter {
  std::optional<std::string> assignee;
  std::optional<std::string> status;

  bool keeps(const ActionItem& item) const {
    if (assignee) {
      // An item without an assignee never passes, not even an empty filter.
      if (!item.assignee) return false;
      if (!contains_lowercased(*item.assignee, *assignee)) return false;
    }
    // Equality, not a substring: "don" does not select done items.
    if (status && sarnix::common::to_lowercase(action_status_name(item.status)) != *status) return false;
    return true;
  }
};

}  // namespace

bool segment_in_window(const TranscriptSegment& segment, std::optional<std::uint64_t> start_ms,
                       std::optional<std::uint64_t> end_ms) {
  if (end_ms && segment.start_ms > *end_ms) return false;
  if (start_ms && segment.end_ms < *start_ms) return false;
  return true;
}

json action_item_to_json(const ActionItem& item, const std::string& meeting_id) {
  json out = json::object();
  out["assignee"] = string_or_null(item.assignee);
  out["completed_at"] = string_or_null(item.completed_at);
  out["created_at"] = item.created_at;
  out["due"] = string_or_null(item.due);
  out["id"] = item.id;
  out["meeting_id"] = meeting_id;
  out["status"] = sarnix::common::to_lowercase(action_status_name(item.status));
  out["text"] = item.text;
  return out;
}

Result<json> read_transcript(const ToolContext& roots, const json& args) {
  auto id = required_string_arg(args, "meeting_id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto found = find_meeting_dir(roots.vault_root, roots.cache_root, *id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return fail("meeting not found: " + *id);
  const std::optional<std::uint64_t> start_ms = optional_count_arg(args, "start_ms");
  const std::optional<std::uint64_t> end_ms = optional_count_arg(args, "end_ms");

  // Segments are filtered as they are read, so a long transcript is held only
  // as the payload it gives.
  json payload = json::array();
  Result<void> done = for_each_transcript_segment(**found, [&](TranscriptSegment&& segment) {
    if (segment_in_window(segment, start_ms, end_ms)) payload.push_back(to_json(segment));
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return payload;
}

Result<json> list_action_items(const ToolContext& roots, const json& args) {
  const std::uint64_t limit = optional_count_arg(args, "limit").value_or(kDefaultActionItemsLimit);
  ActionItemFilter filter{optional_string_arg(args, "assignee"), optional_string_arg(args, "status")};
  if (filter.assignee) filter.assignee = sarnix::common::to_lowercase(*filter.assignee);
  if (filter.status) filter.status = sarnix::common::to_lowercase(*filter.status);

  json payload = json::array();
  const std::filesystem::path folders = roots.vault_root / "folders";
  // A vault without "folders" has no action items; one that cannot be looked
  // at is an error, not an empty vault.
  auto present = probe_vault_folder(folders);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present || limit == 0) return payload;

  // The files are read, parsed and filtered on several threads and taken
  // here in walk order, so the error lines, the items and the stop at the
  // limit are those of a walk on one thread; what was read ahead of the
  // limit is dropped.
  walk_tree_parallel(
      folders, vault_scan_threads(),
      [&filter](const WalkEntry& entry) -> std::optional<Result<std::vector<json>>> {
        if (entry.path.filename() != kActionItemsFileName) return std::nullopt;
        Result<ActionItemsFile> file = read_action_items_file(entry.path.parent_path());
        if (!file) return std::unexpected(std::move(file.error()));
        const std::string meeting_id = meeting_id_of(entry.path);
        std::vector<json> kept;
        for (const ActionItem& item : file->items) {
          if (filter.keeps(item)) kept.push_back(action_item_to_json(item, meeting_id));
        }
        return kept;
      },
      [&](const WalkEntry& entry, Result<std::vector<json>>&& kept) {
        if (!kept) {
          write_stderr("[mcp] action-items parse error in " + entry.path.string() + ": " + kept.error().outermost() +
                       "\n");
          return WalkControl::Continue;
        }
        for (json& item : *kept) {
          payload.push_back(std::move(item));
          // At the limit nothing more is taken: not the rest of this file's
          // items, not another file.
          if (payload.size() >= limit) return WalkControl::Stop;
        }
        return WalkControl::Continue;
      });
  return payload;
}

}  // namespace velmora
