#include "src/mcp_core/list_meetings.h"

#include <algorithm>

#include "sarnix-common/unicode.h"
#include "src/vault/meetings_index.h"

namespace velmora {
namespace {

bool attends(const MeetingSummaryView& summary, const std::string& lowered_filter) {
  return std::any_of(summary.attendee_emails.begin(), summary.attendee_emails.end(),
                     [&](std::string_view email) { return contains_lowercased(email, lowered_filter); });
}

}  // namespace

Result<nlohmann::json> list_meetings(const ToolContext& roots, const nlohmann::json& args) {
  const std::uint64_t limit = optional_count_arg(args, "limit").value_or(kDefaultMeetingsLimit);
  std::optional<std::string> attendee_email = optional_string_arg(args, "attendee_email");
  if (attendee_email) attendee_email = sarnix::common::to_lowercase(*attendee_email);
  const std::optional<std::string> date_after = optional_string_arg(args, "date_after");
  const std::optional<std::string> date_before = optional_string_arg(args, "date_before");

  // The summaries are filtered as the index is read, so only the kept ones
  // are ever held; the whole index is still read and checked, since one bad
  // summary makes it unusable.
  nlohmann::json payload = nlohmann::json::array();
  auto restart = [&payload] { payload = nlohmann::json::array(); };
  auto visit = [&](const MeetingSummaryView& summary) {
    // The limit comes from the caller and may be huge; the data bounds the work.
    if (payload.size() >= limit) return;
    if (attendee_email && !attends(summary, *attendee_email)) return;
    // Timestamps are compared as byte strings: a bare date sorts before every
    // timestamp of that day, which is what "after"/"before" mean here.
    if (date_after && summary.started_at < *date_after) return;
    if (date_before && summary.started_at > *date_before) return;
    payload.push_back(to_json(summary));
  };
  auto read = visit_meetings_index(roots.cache_root, restart, visit);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return nlohmann::json::array();
  return payload;
}

}  // namespace velmora
