#pragma once
// The people and attendee tools: list_attendees (of one meeting, or of every
// meeting of the vault merged by e-mail), find_people (profiles whose name,
// slug or e-mail holds a text, ignoring case) and read_person (one profile
// by slug, with its body).

#include <vector>

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/mcp_core/tools.h"

namespace velmora {

// With `meeting_id` (a string): {"attendees": [{email, is_organizer, name,
// person}...], "meeting_id"}; errors "meeting not found: {id}", "meeting
// marker missing in {folder}", "reading meeting marker: {error}", "parsing
// meeting marker frontmatter: {error}". Without: every meeting document under
// vault/"folders" that parses, one {email, name, person} per e-mail (first
// met wins), sorted by e-mail; unreadable documents are skipped.
Result<nlohmann::json> list_attendees(const ToolContext& roots, const nlohmann::json& args);

// Payload: [{created_at, emails, name, slug, updated_at}...] of the readable
// profiles in vault/"people" (files named *.md) whose name, slug or an e-mail,
// lower-cased, holds the lower-cased `query`; listing order. A folder that
// cannot be listed fails with the OS error.
Result<nlohmann::json> find_people(const ToolContext& roots, const nlohmann::json& args);

// Payload {body, created_at, emails, name, slug, updated_at} of
// vault/"people"/{slug}.md; "person not found: {slug}" (also for a slug that
// could name a file outside "people"), "reading person {slug}: {error}".
Result<nlohmann::json> read_person(const ToolContext& roots, const nlohmann::json& args);

// Stable sort by the `email` string of each object (byte order; an object
// without a string `email` sorts as the empty text).
void sort_attendees_by_email(std::vector<nlohmann::json>& attendees);

}  // namespace velmora
