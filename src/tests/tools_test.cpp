// The tool dispatcher: names, argument kinds, the result envelope, and the
// payload taken back out of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "src/app.h"
#include "src/mcp_core/tools.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;

// Each near miss of "list_meetings" must fail: another letter case, a blank before or after, a
// hyphen, a letter dropped, a trailing line feed, the empty name, or another tool's name. The
// error's outermost text repeats the name byte for byte as it was given.
TEST(CallTool, OnlyExactNamesMatch) {
  testing::TempDir dir;
  ToolContext roots{dir.path() / "vault", dir.path() / "cache"};
  for (const char* name : {"LIST_MEETINGS", "list_meetings ", " list_meetings", "", "list-meetings", "list_meeting",
                           "grep", "list_meetings\n"}) {
    auto answer = call_tool(roots, name, json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().outermost(), std::string("unknown tool: ") + name);
  }
  // The exact name succeeds with empty arguments, even though neither the vault folder nor the
  // cache folder exists under the fresh temporary folder.
  EXPECT_TRUE(call_tool(roots, "list_meetings", json::object()));
}

// Sorting makes the check independent of the order tool_table lists its entries in. A duplicate or
// an added entry still changes the vector and fails the comparison.
TEST(CallTool, TableKnowsTheNineToolNames) {
  std::vector<std::string> names;
  for (const ToolEntry& entry : tool_table()) names.emplace_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"find_people", "list_action_items", "list_attendees", "list_meetings",
                                             "read_capture", "read_meeting", "read_person", "read_transcript",
                                             "search_meetings"}));
}

TEST(CallTool, ACallerMayKeepTheSearchIndexOpen) {
  testing::TempDir dir;
  dir.write("vault/notes/a.md", "yak one");
  dir.write("vault/notes/b.md", "yak two");
  // `kept` is handed only to `keeping`. After the call through `releasing` the count must still be
  // one, so a context built without a KeptOpen adds nothing to it.
  KeptOpen kept;
  const ToolContext keeping{dir.path() / "vault", dir.path() / "cache", &kept};
  const ToolContext releasing{dir.path() / "vault", dir.path() / "cache"};
  // The first search builds the index; the kept one stays open (its watcher
  // running) while the next search opens the folder again.
  auto first = call_tool_payload(keeping, "search_meetings", {{"query", "yak"}});
  ASSERT_TRUE(first) << first.error().outermost();
  EXPECT_EQ(kept.size(), 1u);
  auto second = call_tool_payload(releasing, "search_meetings", {{"query", "yak"}});
  ASSERT_TRUE(second) << second.error().outermost();
  // The freshly built index and the folder opened again give the same payload: two hits, one for
  // each note holding "yak".
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(kept.size(), 1u);
}

// A present string comes back as it is, including the empty string and one with blanks around it,
// and keys other than the one asked for are ignored. Every refused case gives the same message
// naming the key: a missing key, a number, null, a key that differs only in case, an array, or a
// null argument list.
TEST(ToolArguments, RequiredString) {
  struct Case {
    json args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"meeting_id", "m-1"}}, "m-1"},
      {{{"meeting_id", ""}}, ""},
      {{{"meeting_id", "  spaced "}, {"other", 1}}, "  spaced "},
      {json::object(), std::nullopt},
      {{{"meeting_id", 5}}, std::nullopt},
      {{{"meeting_id", nullptr}}, std::nullopt},
      {{{"Meeting_Id", "m"}}, std::nullopt},
      {json::array({"m"}), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = required_string_arg(c.args, "meeting_id");
    if (c.expected) {
      ASSERT_TRUE(value) << c.args.dump();
      EXPECT_EQ(*value, *c.expected);
    } else {
      ASSERT_FALSE(value) << c.args.dump();
      EXPECT_EQ(value.error().outermost(), "missing required argument: meeting_id");
    }
  }
}

// optional_string_arg yields a value only for a string. A number, null, or an argument list that
// is not an object reads as absent rather than as an error.
TEST(ToolArguments, OptionalStringAndCount) {
  EXPECT_EQ(optional_string_arg({{"a", "x"}}, "a"), "x");
  EXPECT_EQ(optional_string_arg({{"a", ""}}, "a"), "");
  EXPECT_EQ(optional_string_arg({{"a", 1}}, "a"), std::nullopt);
  EXPECT_EQ(optional_string_arg({{"a", nullptr}}, "a"), std::nullopt);
  EXPECT_EQ(optional_string_arg(json::array(), "a"), std::nullopt);

  struct Case {
    json value;
    std::optional<std::uint64_t> expected;
  };
  // A count is any non-negative JSON integer up to the largest uint64, stored as unsigned or
  // signed. Negatives, every floating value (even 2.0 and the parsed "5.0" and "5e0"), strings,
  // booleans and null give no count.
  const Case cases[] = {
      {json(0u), 0},
      {json(7u), 7},
      {json(7), 7},  // a plain int assigned by a caller is still a count
      {json(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max()},
      {json(-1), std::nullopt},
      {json(2.0), std::nullopt},
      {json(2.5), std::nullopt},
      {json("5"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::parse("5.0"), std::nullopt},
      {json::parse("5e0"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(optional_count_arg({{"limit", c.value}}, "limit"), c.expected) << c.value.dump();
  EXPECT_EQ(optional_count_arg(json::object(), "limit"), std::nullopt);
  // A bare number in place of the argument object gives no count, even though it is not an object
  // holding the key.
  EXPECT_EQ(optional_count_arg(json(3), "limit"), std::nullopt);
}

// The payload gets "b" before "a", yet the text lists "a" first: keys come out sorted, indented by
// two spaces, with no final line feed.
TEST(TextResult, EnvelopeCarriesPrettyPayloadText) {
  json payload = json::object();
  payload["b"] = 1;
  payload["a"] = "x";
  auto envelope = text_result(payload);
  ASSERT_TRUE(envelope);
  const std::string text = (*envelope)["content"][0]["text"];
  EXPECT_EQ(text, "{\n  \"a\": \"x\",\n  \"b\": 1\n}");
  EXPECT_EQ((*envelope)["content"][0]["type"], "text");
  EXPECT_EQ((*envelope)["content"].size(), 1u);
  // Besides "content", whose single item is the text, the envelope has no other key.
  EXPECT_EQ(envelope->size(), 1u);
  EXPECT_EQ(text_result(json::array()).value()["content"][0]["text"], "[]");
  // Escapes and raw UTF-8 as the pretty form writes them.
  EXPECT_EQ(text_result(json::array({"q\"\\\n\x01\u00e9"})).value()["content"][0]["text"],
            "[\n  \"q\\\"\\\\\\n\\u0001\u00e9\"\n]");
}

// When the answer has the envelope's shape and the first item's text parses as one JSON value, the
// parsed value is returned. Any other shape, and any text that fails to parse, gives back the
// whole answer unchanged rather than an error.
TEST(UnwrapToolPayload, NormalShapeElseTheWholeAnswer) {
  struct Case {
    const char* name;
    json answer;
    json expected;
  };
  const json envelope = text_result(json::array({1, "two"})).value();
  const json bad_text = {{"content", {{{"type", "text"}, {"text", "not json"}}}}};
  const json trailing = {{"content", {{{"text", "[1] [2]"}}}}};
  // A leading byte-order mark is not skipped, so this text fails to parse.
  const json bom = {{"content", {{{"text", "\xEF\xBB\xBF[1]"}}}}};
  const json spaced = {{"content", {{{"text", " \r\n\t{\"a\":1}\n "}}, {{"text", "[2]"}}}}, {"extra", true}};
  // Three hundred nested arrays are well-formed JSON, but too deep to parse, so the whole answer
  // comes back as for bad text.
  const json deep = {{"content", {{{"text", std::string(300, '[') + std::string(300, ']')}}}}};
  const Case cases[] = {
      {"envelope", envelope, json::array({1, "two"})},
      {"text not JSON", bad_text, bad_text},
      {"two values", trailing, trailing},
      {"byte-order mark", bom, bom},
      {"white space around, further items ignored", spaced, {{"a", 1}}},
      {"nesting too deep", deep, deep},
      {"not an object", json::array({1}), json::array({1})},
      {"no content", {{"x", 1}}, {{"x", 1}}},
      {"content not an array", {{"content", "t"}}, {{"content", "t"}}},
      {"content empty", {{"content", json::array()}}, {{"content", json::array()}}},
      {"first item not an object", {{"content", {1}}}, {{"content", {1}}}},
      {"text not a string", {{"content", {{{"text", 1}}}}}, {{"content", {{{"text", 1}}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrap_tool_payload(c.answer), c.expected) << c.name;
  // Non-negative integers come back in the unsigned form the tools produce.
  EXPECT_TRUE(unwrap_tool_payload(text_result(json::array({5u})).value())[0].is_number_unsigned());
}

}  // namespace
}  // namespace velmora
