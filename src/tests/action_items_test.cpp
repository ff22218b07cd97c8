// Reading a meeting's action-item file: the two records, their rules, and the
// two messages a bad file gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/vault/action_items.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using testing::TempDir;

// A minimal item, indented to sit under an "items:" line, that the cases below append after a head
// ending in "items:". It carries id, text, status and created_at; the refused case without
// created_at shows that at least that field is required.
const char* const kItem =
    "  - id: a-1\n"
    "    text: Ship it\n"
    "    status: open\n"
    "    created_at: 2026-11-11T13:50:00Z\n";

// The file repeats the unknown top-level key "generator", gives one item an extra mapping key, and
// spells "no value" four ways in the second item: "~", "null", "NULL" and an empty value.
TEST(ActionItemsFile, ReadsBothRecords) {
  TempDir dir;
  dir.write("m/action-items.yml",
            "schema_version: 3\n"
            "generator: recorder\n"
            "items:\n"
            "  - id: a-1\n"
            "    text: \"Send the quote\"\n"
            "    assignee: Ana\n"
            "    due: 2026-11-18\n"
            "    status: done\n"
            "    source_segment_index: 12\n"
            "    created_at: 2026-11-11T13:50:00Z\n"
            "    completed_at: '2026-11-12'\n"
            "    priority: {level: high}\n"
            "  - id: 7\n"
            "    text: \"\"\n"
            "    assignee: ~\n"
            "    due: null\n"
            "    status: \"cancelled\"\n"
            "    source_segment_index: NULL\n"
            "    created_at: 2026-11-11\n"
            "    completed_at:\n"
            "generator: recorder 2\n");
  // The folder is passed, not the file; the failure test below shows that action-items.yml is read
  // inside it.
  auto file = read_action_items_file(dir.path() / "m");
  // chain().front() is the innermost cause, the YAML or OS message rather than the wrapping
  // "reading/parsing ... at" line.
  ASSERT_TRUE(file) << file.error().chain().front();
  EXPECT_EQ(file->schema_version, 3u);
  // Only keys the record does not know land in extra; schema_version and items are known, so the
  // single entry is "generator".
  ASSERT_EQ(file->extra.size(), 1u);
  // An unknown key given twice keeps its last value.
  EXPECT_EQ(file->extra.at("generator")->text, "recorder 2");
  ASSERT_EQ(file->items.size(), 2u);

  const ActionItem& first = file->items[0];
  EXPECT_EQ(first.id, "a-1");
  EXPECT_EQ(first.text, "Send the quote");
  EXPECT_EQ(first.assignee, "Ana");
  EXPECT_EQ(first.due, "2026-11-18");  // a bare date stays text, as written
  EXPECT_EQ(first.status, ActionStatus::Done);
  EXPECT_EQ(first.source_segment_index, 12u);
  EXPECT_EQ(first.created_at, "2026-11-11T13:50:00Z");
  // The single quotes are YAML quoting, so the stored text has none.
  EXPECT_EQ(first.completed_at, "2026-11-12");
  ASSERT_EQ(first.extra.size(), 1u);
  // An unknown item key keeps its whole value, a nested mapping included, not just a scalar.
  EXPECT_TRUE(first.extra.at("priority")->is_mapping());

  const ActionItem& second = file->items[1];
  // A bare integer id is kept as its text.
  EXPECT_EQ(second.id, "7");
  EXPECT_EQ(second.text, "");
  // Each of "~", "null", "NULL" and an empty value reads as absent, never as the text of the word.
  EXPECT_FALSE(second.assignee);
  EXPECT_FALSE(second.due);
  EXPECT_EQ(second.status, ActionStatus::Cancelled);
  EXPECT_FALSE(second.source_segment_index);
  EXPECT_FALSE(second.completed_at);
  EXPECT_TRUE(second.extra.empty());
}

TEST(ActionItemsFile, AcceptedShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t items;
  };
  // "items:" with an empty value gives zero items, yet "items: ~" and "items: null" are refused in
  // RefusedShapes: only the empty form counts as an empty list.
  const Case cases[] = {
      {"empty list", "schema_version: 1\nitems: []\n", 0},
      {"empty value", "schema_version: 1\nitems:\n", 0},
      {"keys in any order", std::string("items:\n") + kItem + "schema_version: 1\n", 1},
      {"largest u32", std::string("schema_version: 4294967295\nitems:\n") + kItem, 1},
      {"quoted status", "schema_version: 1\nitems:\n  - {id: a, text: b, status: 'done', created_at: c}\n", 1},
      {"quoted null word is text", "schema_version: 1\nitems:\n  - {id: a, text: b, status: open, created_at: c, "
                                   "assignee: 'null'}\n",
       1},
  };
  for (const Case& c : cases) {
    auto file = parse_action_items(c.text);
    ASSERT_TRUE(file) << c.name << ": " << file.error().outermost();
    EXPECT_EQ(file->items.size(), c.items) << c.name;
  }
  // cases[5] must stay the "quoted null word is text" entry; reordering the table breaks this
  // lookup.
  auto quoted_null = parse_action_items(cases[5].text);
  ASSERT_TRUE(quoted_null);
  // In single quotes the word is a string, unlike the bare null spellings in ReadsBothRecords.
  EXPECT_EQ(quoted_null->items[0].assignee, "null");

  // The three accepted status words, all lowercase; "Open" is refused below.
  const std::pair<const char*, ActionStatus> words[] = {
      {"open", ActionStatus::Open}, {"done", ActionStatus::Done}, {"cancelled", ActionStatus::Cancelled}};
  for (const auto& [word, status] : words) {
    auto file = parse_action_items(std::string("schema_version: 1\nitems:\n  - {id: a, text: b, status: ") + word +
                                   ", created_at: c}\n");
    ASSERT_TRUE(file) << word;
    EXPECT_EQ(file->items[0].status, status) << word;
  }
}

TEST(ActionItemsFile, RefusedShapes) {
  const std::string head = "schema_version: 1\nitems:\n";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the YAML layer's message; empty: not checked
  };
  // A repeated schema_version or item id is refused, while a repeated unknown key keeps its last
  // value, so duplicates fail only for known fields. A quoted version is refused too: it must be a
  // plain integer from 0 to 4294967295.
  const Case cases[] = {
      {"empty file", "", "missing field `schema_version`"},
      {"comments only", "# nothing here\n", "missing field `schema_version`"},
      {"no items", "schema_version: 1\n", "missing field `items`"},
      {"items tilde", "schema_version: 1\nitems: ~\n", ""},
      {"items null", "schema_version: 1\nitems: null\n", ""},
      {"single item mapping", "schema_version: 1\nitems:\n  id: a\n  text: b\n  status: open\n  created_at: c\n", ""},
      {"root is a list", "- schema_version: 1\n", ""},
      {"root is a scalar", "hello\n", ""},
      {"two documents", head + "---\n" + head, ""},
      {"malformed", "schema_version: [1\n", ""},
      {"version too large", "schema_version: 4294967296\nitems: []\n", ""},
      {"version negative", "schema_version: -1\nitems: []\n", ""},
      {"version quoted", "schema_version: '1'\nitems: []\n", ""},
      {"version repeated", "schema_version: 1\nschema_version: 1\nitems: []\n", ""},
      {"capital status", head + "  - {id: a, text: b, status: Open, created_at: c}\n", ""},
      {"unknown status", head + "  - {id: a, text: b, status: later, created_at: c}\n", ""},
      {"status list", head + "  - {id: a, text: b, status: [open], created_at: c}\n", ""},
      {"missing created_at in one item", head + kItem + "  - {id: b, text: c, status: open}\n",
       "missing field `created_at`"},
      {"item id repeated", head + "  - {id: a, id: b, text: c, status: open, created_at: d}\n", ""},
      {"item not a mapping", head + "  - just text\n", ""},
      {"text is a mapping", head + "  - {id: a, text: {x: 1}, status: open, created_at: d}\n", ""},
      {"negative segment index", head + "  - {id: a, text: b, status: open, created_at: d, source_segment_index: -2}\n",
       ""},
      {"fractional segment index",
       head + "  - {id: a, text: b, status: open, created_at: d, source_segment_index: 1.5}\n", ""},
  };
  for (const Case& c : cases) {
    auto file = parse_action_items(c.text);
    ASSERT_FALSE(file) << c.name;
    // Most cases only check that parsing fails; the message prefix is compared where the table
    // gives one.
    if (!c.error.empty()) {
      EXPECT_TRUE(file.error().outermost().starts_with(c.error)) << c.name << ": " << file.error().outermost();
    }
  }
}

// Each failure wraps the innermost cause in one outer line naming the step and the full file path:
// "reading" when the bytes cannot be had, "parsing" when they are not a valid record.
TEST(ActionItemsFile, ReadingAndParsingFailuresNameTheFile) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "m" / "action-items.yml";

  dir.mkdir("m");
  auto missing = read_action_items_file(dir.path() / "m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "reading action-items.yml at " + path.string());
  EXPECT_EQ(missing.error().chain().front(), "No such file or directory (os error 2)");

  // The byte after "caf" is not valid UTF-8, so the file fails while being read, before any YAML
  // parsing.
  dir.write("m/action-items.yml", "schema_version: 1\nitems: []\nnote: caf\xe9\n");
  auto not_utf8 = read_action_items_file(dir.path() / "m");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().outermost(), "reading action-items.yml at " + path.string());
  EXPECT_EQ(not_utf8.error().chain().front(), "stream did not contain valid UTF-8");

  dir.write("m/action-items.yml", "schema_version: 1\nitems:\n  - {id: a, text: b, status: Open, created_at: c}\n");
  auto bad = read_action_items_file(dir.path() / "m");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "parsing action-items.yml at " + path.string());
  // starts_with because the YAML layer may add a position after the list of accepted words.
  EXPECT_TRUE(bad.error().chain().front().starts_with("unknown variant `Open`, expected one of `open`, `done`, `cancelled`"))
      << bad.error().chain().front();

  // A folder where the file should be fails in the reading step, not the parsing one.
  std::filesystem::remove(path);
  dir.mkdir("m/action-items.yml");
  auto folder = read_action_items_file(dir.path() / "m");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(), "reading action-items.yml at " + path.string());
}

}  // namespace
}  // namespace velmora
