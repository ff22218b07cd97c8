#include "src/mcp_core/people_tools.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sarnix-common/io_error.h"
#include "sarnix-common/unicode.h"
#include "src/mcp_core/meeting_tools.h"
#include "src/vault/document_kind.h"
#include "src/vault/meeting_frontmatter.h"
#include "src/vault/person.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

using nlohmann::json;
using sarnix::common::IoError;

// The all-meetings form has no organizer flag: it would only say something
// of the one meeting the entry happened to come from.
json merged_attendee(const AttendeeRich& attendee) {
  json out = json::object();
  out["email"] = attendee.email;
  out["name"] = string_or_null(attendee.name);
  out["person"] = string_or_null(attendee.person);
  return out;
}

json meeting_attendee(const AttendeeRich& attendee) {
  json out = merged_attendee(attendee);
  out["is_organizer"] = attendee.is_organizer;
  return out;
}

json person_fields(const PersonFrontmatter& person) {
  json out = json::object();
  out["created_at"] = person.created_at;
  out["emails"] = person.emails;
  out["name"] = person.name;
  out["slug"] = person.slug;
  out["updated_at"] = person.updated_at;
  return out;
}

// The attendees of the meeting document in `folder`.
Result<std::vector<AttendeeRich>> read_attendees_of(const std::filesystem::path& folder) {
  // Only the frontmatter is kept in memory; the rest of the file is still
  // read to check that it is UTF-8.
  auto document = read_meeting_document_head(folder);
  if (!document) return fail("meeting marker missing in " + folder.string());
  const auto& text = document->head;
  if (!text) return fail("reading meeting marker: " + text.error().display());
  auto parsed = parse_meeting_frontmatter_record(*text);
  if (!parsed) return fail("parsing meeting marker frontmatter: " + parsed.error().outermost());
  return std::move(parsed->attendees);
}

Result<json> attendees_of_meeting(const ToolContext& roots, const std::string& id) {
  auto found = find_meeting_dir(roots.vault_root, roots.cache_root, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return fail("meeting not found: " + id);
  auto read = read_attendees_of(**found);
  if (!read) return std::unexpected(std::move(read.error()));
  json attendees = json::array();
  for (const AttendeeRich& attendee : *read) attendees.push_back(meeting_attendee(attendee));
  json payload = json::object();
  payload["attendees"] = std::move(attendees);
  payload["meeting_id"] = id;
  return payload;
}

Result<json> attendees_of_all_meetings(const ToolContext& roots) {
  const std::filesystem::path folders = roots.vault_root / "folders";
  // A vault without "folders" has no attendees; one that cannot be looked
  // at is an error, not an empty vault.
  auto present = probe_vault_folder(folders);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return json::array();
  std::unordered_map<std::string, json> by_email;
  // The documents are read on several threads; their attendees are merged
  // here in walk order, so the first meeting met still wins.
  walk_tree_parallel(
      folders, vault_scan_threads(),
      [](const WalkEntry& entry) -> std::optional<std::vector<AttendeeRich>> {
        if (!entry.is_directory()) return std::nullopt;
        // No meeting-folder test: any folder whose document parses as a
        // meeting frontmatter contributes; anything unreadable is passed over.
        auto read = read_attendees_of(entry.path);
        if (!read) return std::nullopt;
        return std::move(*read);
      },
      [&](const WalkEntry&, std::vector<AttendeeRich>&& attendees) {
        for (const AttendeeRich& attendee : attendees) {
          auto [slot, added] = by_email.try_emplace(attendee.email);
          if (added) slot->second = merged_attendee(attendee);
        }
        return WalkControl::Continue;
      });
  std::vector<json> attendees;
  attendees.reserve(by_email.size());
  for (auto& [email, attendee] : by_email) attendees.push_back(std::move(attendee));
  sort_attendees_by_email(attendees);
  return json(std::move(attendees));
}

// The extension of a file name: the text after its last dot, none when the
// only dot is the first character (".md" has none).
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a folder, in listing order ("." and ".." left out), or the OS error.
sarnix::common::IoResult<std::vector<std::string>> list_names(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(IoError::from_os(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_os(errno));
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
}

// A slug that could name anything but a file directly inside "people".
bool is_unsafe_slug(std::string_view slug) {
  return slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string_view::npos ||
         slug.find('\0') != std::string_view::npos;
}

}  // namespace

void sort_attendees_by_email(std::vector<json>& attendees) {
  if (attendees.size() < 2) return;
  auto key = [](const json& attendee) -> std::string_view {
    if (!attendee.is_object()) return {};
    auto it = attendee.find("email");
    if (it == attendee.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
  };
  // std::string_view compares as unsigned bytes: upper case before lower case.
  std::stable_sort(attendees.begin(), attendees.end(), [&](const json& a, const json& b) { return key(a) < key(b); });
}

Result<json> list_attendees(const ToolContext& roots, const json& args) {
  if (auto id = optional_string_arg(args, "meeting_id")) return attendees_of_meeting(roots, *id);
  return attendees_of_all_meetings(roots);
}

Result<json> find_people(const ToolContext& roots, const json& args) {
  auto query = required_string_arg(args, "query");
  if (!query) return std::unexpected(std::move(query.error()));
  const std::string needle = sarnix::common::to_lowercase(*query);
  const std::filesystem::path people = roots.vault_root / "people";
  auto present = probe_path(people);
  if (!present) return fail(present.error().display());
  if (!*present) return json::array();
  auto names = list_names(people);
  if (!names) return fail(names.error().display());
  json found = json::array();
  for (const std::string& name : *names) {
    if (extension_of(name) != std::optional<std::string_view>("md")) continue;
    auto profile = read_person_file(people / name);
    if (!profile) continue;
    const PersonFrontmatter& person = profile->frontmatter;
    bool keep = contains_lowercased(person.name, needle) || contains_lowercased(person.slug, needle);
    for (std::size_t i = 0; !keep && i < person.emails.size(); ++i)
      keep = contains_lowercased(person.emails[i], needle);
    if (keep) found.push_back(person_fields(person));
  }
  return found;
}

Result<json> read_person(const ToolContext& roots, const json& args) {
  auto slug_arg = required_string_arg(args, "slug");
  if (!slug_arg) return std::unexpected(std::move(slug_arg.error()));
  const std::string& slug = *slug_arg;
  // The slug becomes a file name; one that could climb out of "people" or
  // name a folder is simply no person.
  if (is_unsafe_slug(slug)) return fail("person not found: " + slug);
  const std::filesystem::path path = roots.vault_root / "people" / (slug + ".md");
  auto present = probe_path(path);
  if (!present) return fail("reading person " + slug + ": " + present.error().display());
  if (!*present) return fail("person not found: " + slug);
  auto profile = read_person_file(path);
  if (!profile) return fail("reading person " + slug + ": " + profile.error().outermost());
  json payload = person_fields(profile->frontmatter);
  payload["body"] = std::move(profile->body);
  return payload;
}

}  // namespace velmora
