// Human-readable output: one table of tool name, payload and expected text.

#include <gtest/gtest.h>

#include "sarnix-common/unicode.h"
#include "src/output.h"

namespace velmora {
namespace {

using nlohmann::json;

// Checks the text printed for tool results. render_human turns one tool's JSON payload into
// fixed-width lines, and its optional third argument picks whether column widths follow what a
// terminal shows or the count of scalar values. to_pretty_json gives two-space, key-sorted JSON;
// put_pretty_json hands the same text plus a final line feed to a callback in pieces, stopping
// when the callback returns false. inert_text rewrites control characters in caret form, and
// put_inert_text streams that result in pieces holding whole characters.
json parse(const char* text) { return json::parse(text); }

// A meeting date is cut to ten bytes, kept whole if the cut would split a character, then padded
// to ten, so "2024" gains six blanks before the two-blank separator. Names of attendees and people
// pad to 24 characters plus one blank, so "Ana Lima" gains 17. An action item's status pads to
// nine inside brackets and its assignee to 16. A null or absent title gives "(untitled)", while an
// empty one stays empty.
TEST(RenderHuman, FixedLinesPerTool) {
  struct Case {
    const char* name;
    const char* tool;
    json payload;
    std::string expected;
  };
  // A payload may be a bare array or an object holding the list under a key such as "meetings" or
  // "results". An object without that key counts as empty, and a non-object item still yields a
  // line with empty fields. A missing speaker shows "?", a missing status "open". Tools without a
  // fixed layout fall back to pretty JSON.
  const Case cases[] = {
      {"empty meetings", "list_meetings", json::array(), "No meetings."},
      {"meeting line", "list_meetings",
       parse(R"([{"started_at":"2024-05-01T09:30:00Z","title":"Weekly sync","id":"m-17"}])"),
       "2024-05-01  Weekly sync  (m-17)"},
      {"title null, absent, empty", "list_meetings",
       parse(R"([{"started_at":"2024-05-01T09:30:00Z","title":null,"id":"a"},
                 {"started_at":"2024-05-02T09:30:00Z","id":"b"},
                 {"started_at":"2024-05-03T09:30:00Z","title":"","id":"c"}])"),
       "2024-05-01  (untitled)  (a)\n2024-05-02  (untitled)  (b)\n2024-05-03    (c)"},
      {"short date padded", "list_meetings", parse(R"([{"started_at":"2024","title":"T","id":"x"}])"),
       "2024        T  (x)"},
      {"date exactly ten bytes", "list_meetings", parse(R"([{"started_at":"2024-05-01","title":"T","id":"x"}])"),
       "2024-05-01  T  (x)"},
      {"cut would split a character", "list_meetings",
       parse(R"([{"started_at":"2024-05-0\u00e9-rest","title":"T","id":"x"}])"),
       "2024-05-0\u00e9-rest  T  (x)"},
      {"cut before a multibyte character", "list_meetings",
       parse(R"([{"started_at":"2024-05-01\u00e9","title":"T","id":"x"}])"), "2024-05-01  T  (x)"},
      {"missing started_at and non-object items", "list_meetings", parse(R"([{"id":"x"}, 5])"),
       "            (untitled)  (x)\n            (untitled)  ()"},
      {"object with list key", "list_meetings",
       parse(R"({"meetings":[{"started_at":"2024-05-01T00:00:00Z","title":"T","id":"x"}]})"), "2024-05-01  T  (x)"},
      {"object without list key", "list_meetings", parse(R"({"content":[{"type":"text","text":"oops"}]})"),
       "No meetings."},
      {"search two hits", "search_meetings",
       parse(R"([{"snippet":"\n  first hit \u00a0 ","path":"a/transcript.jsonl"},{"snippet":"second","path":"b.md"}])"),
       "first hit\n    a/transcript.jsonl\nsecond\n    b.md"},
      {"search inner white space stays", "search_meetings", parse(R"({"results":[{"snippet":" a  b\tc ","path":"p"}]})"),
       "a  b\tc\n    p"},
      {"search empty", "search_meetings", json::array(), "No matches."},
      {"transcript", "read_transcript",
       parse(R"([{"speaker":"Ana","text":"Hello"},{"speaker":null,"text":"Hi"},{"text":"x"}])"),
       "Ana: Hello\n?: Hi\n?: x"},
      {"transcript empty", "read_transcript", json::object(), "No transcript."},
      {"action items", "list_action_items",
       parse(R"([{"status":"done","assignee":"Ana","text":"Ship it","meeting_id":"m1"},
                 {"assignee":null,"text":"Plan","meeting_id":"m2"}])"),
       "[done     ] Ana              Ship it  (m1)\n[open     ] -                Plan  (m2)"},
      {"action items empty", "list_action_items", json::array(), "No action items."},
      {"attendees one meeting", "list_attendees",
       parse(R"({"attendees":[{"name":"Ana Lima","email":"ana@x"},{"email":"bo@x"}],"meeting_id":"m"})"),
       "Ana Lima                 ana@x\n                         bo@x"},
      {"attendee name longer than the width", "list_attendees",
       parse(R"([{"name":"Abcdefghijklmnopqrstuvwxyz1234","email":"e@x"}])"), "Abcdefghijklmnopqrstuvwxyz1234 e@x"},
      {"width counts characters", "list_attendees", parse(R"([{"name":"\u00e9\u00e9\u00e9","email":"e@x"}])"),
       "\u00e9\u00e9\u00e9" + std::string(21, ' ') + " e@x"},
      {"attendees empty", "list_attendees", json::array(), "No attendees."},
      {"people", "find_people", parse(R"([{"name":"Ana Lima","slug":"ana-lima"}])"),
       "Ana Lima                 ana-lima"},
      {"people empty", "find_people", json::array(), "No people."},
      {"read_meeting content as is", "read_meeting", parse(R"({"content":"---\ntitle: x\n---\nBody\n","meeting_id":"m"})"),
       "---\ntitle: x\n---\nBody\n"},
      {"read_meeting other shape", "read_meeting", parse(R"({"meeting_id":"m"})"),
       "{\n  \"meeting_id\": \"m\"\n}"},
      {"read_person", "read_person", parse(R"({"name":"Ana","slug":"ana","body":"B"})"),
       "Ana (ana)\n{\n  \"body\": \"B\",\n  \"name\": \"Ana\",\n  \"slug\": \"ana\"\n}"},
      {"read_person not an object", "read_person", parse("[1]"), " ()\n[\n  1\n]"},
      {"other tool", "read_capture", parse(R"({"b":1,"a":"x"})"), "{\n  \"a\": \"x\",\n  \"b\": 1\n}"},
  };
  // The case name goes into the failure message so a mismatch names its row.
  for (const Case& c : cases) EXPECT_EQ(render_human(c.tool, c.payload), c.expected) << c.name;
}

// Both modes aim at the same column width. For example, "a\x1b" shows as "a^[", three columns, so
// 21 blanks reach 24 on a terminal, while off one it counts two and needs 22.
TEST(RenderHuman, OnATerminalColumnsArePaddedByTheWidthShown) {
  // A terminal shows a control character in caret form: "^X" two columns,
  // "M-^X" four. Off a terminal the same value counts its scalar values.
  struct Case {
    const char* name;
    const char* tool;
    json payload;
    std::string on_terminal;
    std::string elsewhere;
  };
  auto blanks = [](std::size_t count) { return std::string(count, ' '); };
  // On a terminal "20\x9b" shows as "20M-^[", six columns, so four blanks fill the ten-wide date;
  // off a terminal eight are added. Thirteen ESC bytes show as 26 columns, wider than 24, so only
  // the separating blank follows.
  const Case cases[] = {
      {"ESC", "list_attendees", json::array({{{"name", "a\x1b"}, {"email", "e"}}}), "a\x1b" + blanks(21) + " e",
       "a\x1b" + blanks(22) + " e"},
      {"C1 in UTF-8", "find_people", json::array({{{"name", "a\xc2\x9b"}, {"slug", "s"}}}),
       "a\xc2\x9b" + blanks(19) + " s", "a\xc2\x9b" + blanks(22) + " s"},
      {"DEL", "list_action_items", json::array({{{"assignee", "b\x7f"}, {"text", "t"}, {"meeting_id", "m"}}}),
       "[open     ] b\x7f" + blanks(13) + " t  (m)", "[open     ] b\x7f" + blanks(14) + " t  (m)"},
      {"stray C1-range byte", "list_meetings", json::array({{{"started_at", "20\x9b"}, {"title", "T"}, {"id", "x"}}}),
       "20\x9b" + blanks(4) + "  T  (x)", "20\x9b" + blanks(8) + "  T  (x)"},
      {"tab stays one", "list_attendees", json::array({{{"name", "a\tb"}, {"email", "e"}}}),
       "a\tb" + blanks(21) + " e", "a\tb" + blanks(21) + " e"},
      {"wider than the column once shown", "list_attendees",
       json::array({{{"name", std::string(13, '\x1b')}, {"email", "e"}}}), std::string(13, '\x1b') + " e",
       std::string(13, '\x1b') + blanks(11) + " e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_human(c.tool, c.payload, true), c.on_terminal) << c.name;
    EXPECT_EQ(render_human(c.tool, c.payload, false), c.elsewhere) << c.name;
  }
}

// Keys come out in byte order, not insertion order. Empty containers stay as [] and {}, and there
// is no final newline.
TEST(PrettyJson, TwoSpaceIndentKeysInByteOrderNoFinalNewline) {
  json value = json::object();
  value["b"] = 1;
  value["a"] = "x";
  value["list"] = json::array();
  value["map"] = json::object();
  EXPECT_EQ(to_pretty_json(value), "{\n  \"a\": \"x\",\n  \"b\": 1,\n  \"list\": [],\n  \"map\": {}\n}");
}

// Scalars and empty containers must match as well as nested values.
TEST(PrettyJson, PiecesJoinToTheWholeTextAndANewline) {
  // Enough nested items with escaped line feeds to fill several pieces.
  json long_list = json::array();
  for (int i = 0; i < 3000; ++i) {
    long_list.push_back({{"id", i}, {"text", "line\nnext \"quoted\""}, {"tags", {"a", json::object(), json::array()}}});
  }
  const json cases[] = {json::array(), json::object(), json(7), json("a\nb"), parse(R"([1, "x", null])"),
                        parse(R"([[1, [2]], {"k": {"n": []}}])"), parse(R"({"list": [1, 2]})"), long_list};
  for (const json& value : cases) {
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(put_pretty_json(value, [&](std::string_view piece) {
      joined.append(piece);
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, to_pretty_json(value) + "\n");
    if (&value == &long_list) {
      EXPECT_GT(pieces, 1u);
    }
  }
}

// The first false from the callback ends the output and makes put_pretty_json return false, so the
// callback runs exactly once.
TEST(PrettyJson, ARefusedPieceEndsTheOutput) {
  json long_list = json::array();
  for (int i = 0; i < 3000; ++i) long_list.push_back(std::string(100, 'x'));
  std::size_t pieces = 0;
  EXPECT_FALSE(put_pretty_json(long_list, [&](std::string_view) {
    ++pieces;
    return false;
  }));
  EXPECT_EQ(pieces, 1u);
}

// Each C0 control except tab and line feed becomes "^" plus the character 0x40 above it (ESC 0x1b
// gives "^["), and DEL becomes "^?". A C1 control, whether a two-byte UTF-8 sequence or a lone
// byte 0x80–0x9f, becomes "M-" plus the caret form of its value less 0x80, so 0x9b gives "M-^[".
TEST(InertText, ControlCharactersInCaretFormAllElseUnchanged) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // A C1-range byte after an invalid lead (\xc0, or a cut \xe2) is still rewritten while the lead
  // is kept. Other invalid bytes pass through.
  const Case cases[] = {
      {"plain text", "Weekly sync: 3 items", "Weekly sync: 3 items"},
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
      {"escape sequence", "\x1b[31mred", "^[[31mred"},
      {"bell", "ding\a", "ding^G"},
      {"carriage return", "over\rwrite", "over^Mwrite"},
      {"NUL", std::string("a\0b", 3), "a^@b"},
      {"first and last C0 but tab and line feed", "\x01\x08\x0b\x0c\x1f", "^A^H^K^L^_"},
      {"DEL", "x\x7fy", "x^?y"},
      {"C1 in UTF-8: first, CSI, last", "\xc2\x80|\xc2\x9b" "2J|\xc2\x9f", "M-^@|M-^[2J|M-^_"},
      {"stray C1-range bytes", "\x9b" "31m \x80 \x9f", "M-^[31m M-^@ M-^_"},
      {"overlong escape is a stray lead and a stray C1-range byte", "\xc0\x9b", "\xc0M-^["},
      {"cut sequence ending in a C1-range byte", "\xe2\x9bx", "\xe2M-^[x"},
      {"other stray bytes unchanged", "\xa0 \xc2 \xff", "\xa0 \xc2 \xff"},
      {"C2 at the end", "end\xc2", "end\xc2"},
      {"valid non-ASCII unchanged", "Caf\u00e9 \u00a0\u00bf \u20ac \u2014 \U0001F600", "Caf\u00e9 \u00a0\u00bf \u20ac \u2014 \U0001F600"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(inert_text(c.text), c.shown) << c.name;
}

TEST(InertText, PiecesNeverSplitACharacterAndJoinToTheWholeText) {
  // Valid UTF-8 with controls and multibyte characters at every offset from
  // a piece's end: a piece that split a character would not be valid.
  std::string text;
  // Each round adds zero to six x's and then a two-byte C1, an ESC or a four-byte emoji, so
  // boundaries fall at varied offsets.
  for (int i = 0; text.size() < 3 * kOutputPiece; ++i) {
    text += std::string(static_cast<std::size_t>(i % 7), 'x');
    text += i % 3 == 0 ? "\xc2\x9b" : i % 3 == 1 ? "\x1b" : "\xf0\x9f\x98\x80";
  }
  std::string joined;
  std::size_t pieces = 0;
  EXPECT_TRUE(put_inert_text(text, [&](std::string_view piece) {
    // A piece that ended inside a multibyte character would fail this check.
    EXPECT_TRUE(sarnix::common::is_valid_utf8(piece)) << "piece " << pieces << " splits a character";
    joined.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, inert_text(text));
  EXPECT_GT(pieces, 1u);

  // Refusal works as for put_pretty_json: the first false stops the stream.
  pieces = 0;
  EXPECT_FALSE(put_inert_text(text, [&](std::string_view) {
    ++pieces;
    return false;
  }));
  EXPECT_EQ(pieces, 1u);
}

}  // namespace
}  // namespace velmora
