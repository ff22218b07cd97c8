#include "src/mcp_core/list_meetings.h"

#include <algorithm>

#include "sarnix-common/unicode.h"
#include "src/vault/meetings_index.h"

namespace velmora {
namespace {

bool attends(const MeetingSummary& summary, const std::string& lowered_filter) {
  return std::any_of(summary.attendee_emails.begin(), summary.attendee_emails.end(), [&](const std::string& email) {
    return contains_lowercased(email, lowered_filter);
  });
}

}  // namespace

Result<nlohmann::json> list_meetings(const ToolContext& roots, const nlohmann::json& args) {
  const std::uint64_t limit = optional_count_arg(args, "limit").value_or(kDefaultMeetingsLimit);
  std::optional<std::string> attendee_email = optional_string_arg(args, "attendee_email");
  if (attendee_email) attendee_email = sarnix::common::to_lowercase(*attendee_email);
  const std::optional<std::string> date_after = optional_string_arg(args, "date_after");
  const std::optional<std::string> date_before = optional_string_arg(args, "date_before");

  auto index = load_meetings_index(roots.cache_root);
  if (!index) return std::unexpected(std::move(index.error()));

  nlohmann::json payload = nlohmann::json::array();
  if (!index->has_value() || limit == 0) return payload;

  // The limit comes from the caller and may be huge; the data bounds the work.
  for (const MeetingSummary& summary : (*index)->meetings) {
    if (payload.size() >= limit) break;
    if (attendee_email && !attends(summary, *attendee_email)) continue;
    // Timestamps are compared as byte strings: a bare date sorts before every
    // timestamp of that day, which is what "after"/"before" mean here.
    if (date_after && summary.started_at < *date_after) continue;
    if (date_before && summary.started_at > *date_before) continue;
    payload.push_back(to_json(summary));
  }
  return payload;
}

}  // namespace velmora
