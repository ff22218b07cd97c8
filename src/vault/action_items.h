#pragma once
// A meeting's action items: "action-items.yml" in the meeting folder, one
// YAML document written by the recorder and only read here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/error.h"
#include "src/vault/yaml_record.h"

namespace velmora {

// The action-item file's name inside a meeting folder.
inline constexpr const char* kActionItemsFileName = "action-items.yml";

// An item's state; written in the file as "open", "done" or "cancelled".
enum class ActionStatus { Open, Done, Cancelled };

// The status's name as the code knows it: "Open", "Done" or "Cancelled".
std::string_view action_status_name(ActionStatus status);

struct ActionItem {
  std::string id;
  std::string text;
  std::optional<std::string> assignee;
  std::optional<std::string> due;
  ActionStatus status = ActionStatus::Open;
  std::optional<std::uint64_t> source_segment_index;
  std::string created_at;
  std::optional<std::string> completed_at;
  // Every other key of the item, with its value as written.
  YamlExtra extra;
};

struct ActionItemsFile {
  std::uint32_t schema_version = 0;
  std::vector<ActionItem> items;
  // Every other key of the root mapping, with its value as written.
  YamlExtra extra;
};

// Reads folder/"action-items.yml": "reading action-items.yml at {path}" when
// it is absent, unreadable or not UTF-8 (the I/O error inside); "parsing
// action-items.yml at {path}" when it is not one document of the file's form
// (the YAML or record error inside).
Result<ActionItemsFile> read_action_items_file(const std::filesystem::path& meeting_folder);

// Parses the text of an action-item file; the error is the YAML layer's text.
Result<ActionItemsFile> parse_action_items(std::string_view text);

}  // namespace velmora
