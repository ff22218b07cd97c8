#include "src/vault/action_items.h"

#include <array>
#include <utility>

#include "src/vault/walk.h"
#include "src/vault/yaml.h"

namespace velmora {

namespace {

// The status words as the file writes them, in the order of ActionStatus.
constexpr std::array<std::string_view, 3> kStatusWords = {"open", "done", "cancelled"};

YamlResult<ActionItem> read_action_item(const YamlNode& node) {
  ActionItem item;
  YamlRecordReader reader("struct ActionItem");
  reader.required("id", yaml_field(item.id))
      .required("text", yaml_field(item.text))
      .optional("assignee", yaml_field(item.assignee))
      .optional("due", yaml_field(item.due))
      .required("status", yaml_field_with(item.status, yaml_enum_reader<ActionStatus>(kStatusWords)))
      .optional("source_segment_index", yaml_field(item.source_segment_index))
      .required("created_at", yaml_field(item.created_at))
      .optional("completed_at", yaml_field(item.completed_at))
      .keep_unknown(item.extra);
  if (YamlStatus done = reader.read(&node); !done) return std::unexpected(done.error());
  return item;
}

YamlResult<std::vector<ActionItem>> read_items(const YamlNode& node) {
  // An empty value is an empty list; "~" and "null" are not lists.
  return read_yaml_list<ActionItem>(node, read_action_item);
}

}  // namespace

std::string_view action_status_name(ActionStatus status) {
  switch (status) {
    case ActionStatus::Open:
      return "Open";
    case ActionStatus::Done:
      return "Done";
    case ActionStatus::Cancelled:
      return "Cancelled";
  }
  return "Open";
}

Result<ActionItemsFile> parse_action_items(std::string_view text) {
  YamlResult<YamlNodePtr> root = parse_yaml(text);
  if (!root) return fail(root.error().display());
  ActionItemsFile file;
  YamlRecordReader reader("struct ActionItemsFile");
  reader.required("schema_version", yaml_field(file.schema_version))
      .required("items", yaml_field_with(file.items, read_items))
      .keep_unknown(file.extra);
  // A text without any document reads as a mapping without keys, so it fails
  // on the missing schema_version like an empty mapping would.
  if (YamlStatus done = reader.read(root->get()); !done) return fail(done.error().display());
  return file;
}

Result<ActionItemsFile> read_action_items_file(const std::filesystem::path& meeting_folder) {
  const std::filesystem::path path = meeting_folder / kActionItemsFileName;
  sarnix::common::IoResult<std::string> text = read_utf8_file(path);
  if (!text) return std::unexpected(Error(text.error().display()).context("reading action-items.yml at " + path.string()));
  Result<ActionItemsFile> file = parse_action_items(*text);
  if (!file) return std::unexpected(std::move(file.error()).context("parsing action-items.yml at " + path.string()));
  return file;
}

}  // namespace velmora
