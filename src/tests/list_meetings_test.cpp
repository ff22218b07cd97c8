// The list_meetings tool over meetings indexes written at test time.

#include <gtest/gtest.h>

#include <limits>

#include "src/mcp_core/list_meetings.h"
#include "src/mcp_core/tools.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;

// Builds one index summary with the ten keys each index row carries here. `ended_at` is just
// `started_at` with "+1h" appended, not a real time. `attendee_count` is fixed at 1 whatever
// `emails` holds, so the attendee filter tests below depend on `attendee_emails`, not on the
// count.
json summary(const std::string& id, const std::string& started_at, json emails) {
  return {{"id", id},
          {"path", "/nowhere/" + id},
          {"title", "Meeting " + id},
          {"started_at", started_at},
          {"ended_at", started_at + "+1h"},
          {"status", "complete"},
          {"attendee_emails", std::move(emails)},
          {"attendee_count", 1},
          {"tags", json::array()},
          {"action_item_count", 0}};
}

// Members are initialised in declaration order, so `dir_` must stay above `roots_`. `roots_` reads
// `dir_.path()` to set the vault root to "vault" and the cache root to "cache" inside the same
// temporary directory.
class ListMeetingsTest : public ::testing::Test {
 protected:
  // Wraps the rows in the index envelope and writes it to cache/meetings-index.json, the cache
  // file `list_meetings` reads through `roots_`. A later call replaces what an earlier one wrote.
  void write_index(const json& meetings) {
    json index = {{"schema_version", 1}, {"rebuilt_at", "now"}, {"vault_root", "/v"}, {"meetings", meetings}};
    dir_.write("cache/meetings-index.json", index.dump());
  }
  // Reduces a `list_meetings` result to its ids in payload order. A failed call is recorded as a
  // test failure and gives an empty list, so a case expecting no ids still fails through the
  // `EXPECT_TRUE` rather than passing silently.
  std::vector<std::string> ids(const json& args) {
    auto payload = list_meetings(roots_, args);
    EXPECT_TRUE(payload) << payload.error().outermost();
    std::vector<std::string> out;
    if (payload)
      for (const json& item : *payload) out.push_back(item["id"]);
    return out;
  }

  testing::TempDir dir_;
  ToolContext roots_{dir_.path() / "vault", dir_.path() / "cache"};
};

// The four rows are stored out of date order ("late" first, "early" third). Every expected list
// that follows stored order therefore shows that filtering and limiting never re-sort.
TEST_F(ListMeetingsTest, FiltersKeepStoredOrder) {
  write_index(json::array({
      summary("late", "2024-05-03T10:00:00Z", {"Ana@Example.com", "bo@x"}),
      summary("none", "2024-05-01T09:00:00Z", json::array()),
      summary("early", "2024-04-30T23:59:59Z", {"carl@x"}),
      summary("mid", "2024-05-01", {"ANA@example.COM"}),
  }));
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no filters", json::object(), {"late", "none", "early", "mid"}},
      {"arguments not an object", json::array({1}), {"late", "none", "early", "mid"}},
      {"attendee in any case", {{"attendee_email", "ana@EXAMPLE"}}, {"late", "mid"}},
      {"empty attendee filter drops meetings without e-mails", {{"attendee_email", ""}}, {"late", "early", "mid"}},
      {"attendee not a string is absent", {{"attendee_email", 5}}, {"late", "none", "early", "mid"}},
      {"bare date after keeps that day", {{"date_after", "2024-05-01"}}, {"late", "none", "mid"}},
      {"bare date before drops that day's timestamps", {{"date_before", "2024-05-01"}}, {"early", "mid"}},
      {"both dates", {{"date_after", "2024-05-01"}, {"date_before", "2024-05-02"}}, {"none", "mid"}},
      {"limit one is the first kept in stored order", {{"limit", 1u}}, {"late"}},
      {"limit after filtering", {{"limit", 1u}, {"attendee_email", "carl"}}, {"early"}},
      {"limit zero", {{"limit", 0u}}, {}},
      {"limit beyond the data", {{"limit", std::numeric_limits<std::uint64_t>::max()}},
       {"late", "none", "early", "mid"}},
      {"negative limit is the default", {{"limit", -1}}, {"late", "none", "early", "mid"}},
      {"float limit is the default", {{"limit", 1.0}}, {"late", "none", "early", "mid"}},
  };
  // `EXPECT_EQ`, not `ASSERT`, so every case runs and each failure is labelled with its case name.
  for (const Case& c : cases) EXPECT_EQ(ids(c.args), c.expected) << c.name;
}

// Sixty rows: with no limit the list is cut to 50, while an explicit limit of 55 lifts that cap.
TEST_F(ListMeetingsTest, DefaultLimitIsFifty) {
  json meetings = json::array();
  for (int i = 0; i < 60; ++i) meetings.push_back(summary("m" + std::to_string(i), "2024-01-01", {"a@x"}));
  write_index(meetings);
  EXPECT_EQ(ids(json::object()).size(), 50u);
  EXPECT_EQ(ids({{"limit", 55u}}).size(), 55u);
}

// Goes through `call_tool`, so the payload arrives as text inside the envelope's first content
// item. The expected text shows two-space indentation and keys in alphabetical order. `path` is
// dropped from the output, and `folder` becomes null when the index row has none.
TEST_F(ListMeetingsTest, PayloadObjectsHaveTheTenKeys) {
  json with_folder = summary("a", "2024-05-01T09:30:00Z", {"a@x"});
  with_folder["folder"] = "Team/Sync";
  with_folder["duration_seconds"] = 60;
  // `duration_seconds` and a names list holding a null are extra index keys; neither appears in
  // the expected text.
  with_folder["attendee_names"] = {"Ana", nullptr};
  write_index(json::array({with_folder, summary("b", "2024-05-02", json::array())}));
  auto envelope = call_tool(roots_, "list_meetings", json::object());
  ASSERT_TRUE(envelope);
  EXPECT_EQ((*envelope)["content"][0]["text"],
            "[\n"
            "  {\n"
            "    \"action_item_count\": 0,\n"
            "    \"attendee_count\": 1,\n"
            "    \"attendee_emails\": [\n"
            "      \"a@x\"\n"
            "    ],\n"
            "    \"ended_at\": \"2024-05-01T09:30:00Z+1h\",\n"
            "    \"folder\": \"Team/Sync\",\n"
            "    \"id\": \"a\",\n"
            "    \"started_at\": \"2024-05-01T09:30:00Z\",\n"
            "    \"status\": \"complete\",\n"
            "    \"tags\": [],\n"
            "    \"title\": \"Meeting a\"\n"
            "  },\n"
            "  {\n"
            "    \"action_item_count\": 0,\n"
            "    \"attendee_count\": 1,\n"
            "    \"attendee_emails\": [],\n"
            "    \"ended_at\": \"2024-05-02+1h\",\n"
            "    \"folder\": null,\n"
            "    \"id\": \"b\",\n"
            "    \"started_at\": \"2024-05-02\",\n"
            "    \"status\": \"complete\",\n"
            "    \"tags\": [],\n"
            "    \"title\": \"Meeting b\"\n"
            "  }\n"
            "]");
}

// A missing index file is an empty list, not an error.
TEST_F(ListMeetingsTest, MissingIndexIsEmptyAndBrokenIndexFails) {
  auto empty = list_meetings(roots_, json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json::array());

  // A cache root that does not exist at all is the same as a missing index.
  ToolContext nowhere{dir_.path() / "v", dir_.path() / "no" / "such" / "cache"};
  EXPECT_EQ(list_meetings(nowhere, json::object()).value(), json::array());

  // A broken index, by contrast, fails. The single-entry chain shows `list_meetings` adds no
  // context of its own to the reader's message.
  dir_.write("cache/meetings-index.json", "{not json");
  auto broken = list_meetings(roots_, json::object());
  ASSERT_FALSE(broken);
  // The reader's own message, with no context of the tool around it.
  EXPECT_EQ(broken.error().outermost(), "key must be a string at line 1 column 2");
  EXPECT_EQ(broken.error().chain().size(), 1u);

  // The error is the reader's, even when the limit would list nothing.
  EXPECT_FALSE(list_meetings(roots_, {{"limit", 0u}}));
}

}  // namespace
}  // namespace velmora
