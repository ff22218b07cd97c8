// Reading a meeting's transcript: line splitting, blank lines, the segment
// record's rules, the messages of a bad file, and the segment's JSON form.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarnix-common/json_writer.h"
#include "src/vault/transcript.h"
#include "support/cli_runner.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::TempDir;

// A no-break space in UTF-8. The cases below show it counts as blank on a line of its own, but is
// not trimmed before an object.
const std::string kNbsp = "\u00a0";

// One transcript line with only the required keys and index `i`. `text` is pasted in without
// escaping, so it must hold no quote or backslash.
std::string seg(int i, const std::string& text = "hi") {
  return R"({"i": )" + std::to_string(i) + R"(, "start_ms": 0, "end_ms": 10, "text": ")" + text + R"("})";
}

// The transcript of a folder holding `content` as its file.
Result<std::vector<TranscriptSegment>> read_content(const TempDir& dir, const std::string& content) {
  // The content always goes to m/transcript.jsonl, and the reader is given the folder, not the
  // file. A second call on the same dir overwrites the first content.
  dir.write("m/transcript.jsonl", content);
  return read_transcript_file(dir.path() / "m");
}

// The `i` of each segment in file order, so a case can be compared against a plain list of
// numbers.
std::vector<std::uint64_t> indexes(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::uint64_t> out;
  for (const auto& s : segments) out.push_back(s.i);
  return out;
}

// A line holding only white space, Unicode white space included (no-break space, ideographic
// space, line separator), gives no segment. LF, CR LF, a lone final CR, or no final line end each
// close a line. Segments keep file order, and repeated or descending indexes are accepted.
TEST(TranscriptFile, LinesAndBlankLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"blank lines only", "\n  \n\t\r\n" + kNbsp + "\n\u3000\u2028\n", {}},
      {"LF line ends", seg(0) + "\n" + seg(1) + "\n", {0, 1}},
      {"CR LF line ends", seg(0) + "\r\n" + seg(1) + "\r\n", {0, 1}},
      {"last line without LF", seg(0) + "\n" + seg(1), {0, 1}},
      {"last line with CR only", seg(0) + "\n" + seg(1) + "\r", {0, 1}},
      {"blank lines between", "\n" + seg(3) + "\n\n   \n" + seg(1) + "\n\n", {3, 1}},
      {"white space around the object", " \t" + seg(5) + " \t\r\n", {5}},
      {"no order required", seg(9) + "\n" + seg(9) + "\n" + seg(2) + "\n", {9, 9, 2}},
  };
  // A fresh folder for each case, so no case reads a file left by another.
  for (const Case& c : cases) {
    TempDir dir;
    auto segments = read_content(dir, c.content);
    ASSERT_TRUE(segments) << c.name << ": " << segments.error().outermost();
    EXPECT_EQ(indexes(*segments), c.expected) << c.name;
  }
}

// A missing file, a missing meeting folder, and a plain file in the folder's place all read as an
// empty transcript, not as an error.
TEST(TranscriptFile, AbsentFileIsNoTranscript) {
  TempDir dir;
  dir.mkdir("m");
  auto none = read_transcript_file(dir.path() / "m");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The meeting folder itself missing, or a file where a folder should be.
  auto no_folder = read_transcript_file(dir.path() / "nowhere");
  ASSERT_TRUE(no_folder);
  EXPECT_TRUE(no_folder->empty());
  dir.write("plain", "x");
  auto not_folder = read_transcript_file(dir.path() / "plain");
  ASSERT_TRUE(not_folder);
  EXPECT_TRUE(not_folder->empty());

  // A link that leads nowhere is an absent file too.
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "m" / "transcript.jsonl");
  auto dangling = read_transcript_file(dir.path() / "m");
  ASSERT_TRUE(dangling);
  EXPECT_TRUE(dangling->empty());
}

// The first line is longer than three buffer fills, so it must be joined across several reads
// without losing or doubling bytes. Every third of the short lines ends in CR LF, so CR LF pairs
// are also met at varied offsets.
TEST(TranscriptFile, LinesLongerThanTheBufferAndManyLines) {
  TempDir dir;
  const std::string long_text(3 * kTranscriptBufferSize + 17, 'x');
  std::string content = seg(0, long_text) + "\r\n";
  // Enough short lines that line ends fall on every offset of the buffer.
  for (int i = 1; i <= 2000; ++i) content += seg(i) + (i % 3 == 0 ? "\r\n" : "\n");
  auto segments = read_content(dir, content);
  ASSERT_TRUE(segments) << segments.error().outermost();
  ASSERT_EQ(segments->size(), 2001u);
  EXPECT_EQ((*segments)[0].text, long_text);
  // Index equals position because seg(0) holds the long text and the loop numbers from 1, so any
  // dropped, doubled or split line shows here.
  for (std::size_t i = 0; i < segments->size(); ++i) EXPECT_EQ((*segments)[i].i, i);
}

// One bad line fails the whole file, with no partial transcript. The chain has exactly two
// entries: the outer one names the zero-based line number (blank lines counted) and the path,
// saying "parsing" for a bad record and "reading" for bytes that are not UTF-8; the inner one is
// the cause.
TEST(TranscriptFile, BadFilesFailWholeWithTheLineNumber) {
  struct Case {
    const char* name;
    std::string content;
    std::string outer;  // with {path} standing for the file's path
    std::string inner;  // the cause's text; empty: not checked
  };
  const Case cases[] = {
      {"first line is line 0", "{\n", "parsing line 0 of {path}", "EOF while parsing an object at line 1 column 1"},
      {"blank lines are counted", "\n" + std::string("nope") + "\n", "parsing line 1 of {path}",
       "expected ident at line 1 column 2"},
      {"a blank line of a no-break space is counted", kNbsp + "\n" + seg(0) + "\n[]\n", "parsing line 2 of {path}",
       "invalid type: sequence, expected struct TranscriptSegment at line 1 column 0"},
      {"bad line after many good ones", seg(0) + "\n" + seg(1) + "\n" + seg(2) + "\n{\"i\": 3}\n" + seg(4) + "\n",
       "parsing line 3 of {path}", "missing field `start_ms` at line 1 column 8"},
      {"no-break space before the object", kNbsp + seg(0) + "\n", "parsing line 0 of {path}", ""},
      {"byte-order mark is not skipped", "\xef\xbb\xbf" + seg(0) + "\n", "parsing line 0 of {path}",
       "expected value at line 1 column 1"},
      {"not UTF-8", seg(0) + "\n" + seg(1, "caf\xe9") + "\n", "reading line 1 of {path}",
       "stream did not contain valid UTF-8"},
      {"not UTF-8 on a blank-looking line", "\n\xff\n", "reading line 1 of {path}",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto segments = read_content(dir, c.content);
    ASSERT_FALSE(segments) << c.name;
    std::string outer = c.outer;
    // "{path}" is six characters long; it is swapped for the file's full path to give the exact
    // outer text.
    outer.replace(outer.find("{path}"), 6, (dir.path() / "m" / "transcript.jsonl").string());
    EXPECT_EQ(segments.error().outermost(), outer) << c.name;
    // front() is the cause and outermost() the added context, so two entries mean no extra layer
    // is wrapped around the cause.
    ASSERT_EQ(segments.error().chain().size(), 2u) << c.name;
    if (!c.inner.empty()) {
      EXPECT_EQ(segments.error().chain().front(), c.inner) << c.name;
    }
  }
}

TEST(TranscriptFile, FilesThatCannotBeOpenedOrReadAreErrors) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "m" / "transcript.jsonl";

  // A folder in the file's place opens but cannot be read.
  dir.mkdir("m/transcript.jsonl");
  auto folder = read_transcript_file(dir.path() / "m");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(), "reading line 0 of " + file.string());
  EXPECT_EQ(folder.error().chain().front(), "Is a directory (os error 21)");
  // Each case removes what it put at the file's path, so the next one starts from an empty place.
  std::filesystem::remove(file);

  // Only a true absence means "no transcript": a loop of links is reported.
  std::filesystem::create_symlink(file, file);
  auto loop = read_transcript_file(dir.path() / "m");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().outermost(), "opening " + file.string());
  EXPECT_EQ(loop.error().chain().front(), "Too many levels of symbolic links (os error 40)");
  std::filesystem::remove(file);

  // A NUL byte in the folder's path is refused; cut short at the NUL, this
  // path would name the real transcript written here.
  dir.write("m/transcript.jsonl", seg(0) + "\n");
  // The reader adds "transcript.jsonl" to whatever folder it gets, as the expected path shows, and
  // refuses the name when opening it rather than passing a shortened string on.
  const std::filesystem::path with_nul = file.string() + std::string(1, '\0');
  auto nul = read_transcript_file(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().outermost(), "opening " + (with_nul / "transcript.jsonl").string());
  EXPECT_EQ(nul.error().chain().front(), "file name contained an unexpected NUL byte");
}

// Each accepted line is written back as compact JSON with sorted keys. Null optional fields and a
// false is_partial are left out, and an integer confidence comes out as a float. The largest
// uint64 index is kept exactly, and unknown keys are kept with their values, the last of a
// repeated one winning.
TEST(TranscriptSegmentLine, AcceptedForms) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;  // the segment's JSON form, compact
  };
  const Case cases[] = {
      {"required keys only", R"({"text":"a","end_ms":2,"start_ms":1,"i":0})",
       R"({"end_ms":2,"i":0,"start_ms":1,"text":"a"})"},
      {"every key", R"({"i":1,"start_ms":2,"end_ms":3,"speaker":"Ana","text":"t","confidence":0.5,"lang":"en",)"
                    R"("is_partial":true,"original_text":"o"})",
       R"({"confidence":0.5,"end_ms":3,"i":1,"is_partial":true,"lang":"en","original_text":"o","speaker":"Ana",)"
       R"("start_ms":2,"text":"t"})"},
      {"nulls are absent", R"({"i":0,"start_ms":0,"end_ms":0,"text":"","speaker":null,"confidence":null,)"
                           R"("lang":null,"original_text":null})",
       R"({"end_ms":0,"i":0,"start_ms":0,"text":""})"},
      {"is_partial false is left out", R"({"i":0,"start_ms":0,"end_ms":0,"text":"","is_partial":false})",
       R"({"end_ms":0,"i":0,"start_ms":0,"text":""})"},
      {"integer confidence", R"({"i":0,"start_ms":0,"end_ms":0,"text":"","confidence":1})",
       R"({"confidence":1.0,"end_ms":0,"i":0,"start_ms":0,"text":""})"},
      {"largest u64", R"({"i":18446744073709551615,"start_ms":0,"end_ms":0,"text":""})",
       R"({"end_ms":0,"i":18446744073709551615,"start_ms":0,"text":""})"},
      {"extra keys kept among the known ones",
       R"({"zeta":[1,{"b":null}],"i":0,"start_ms":0,"end_ms":0,"text":"","alpha":{"x":"y"},"j":true})",
       R"({"alpha":{"x":"y"},"end_ms":0,"i":0,"j":true,"start_ms":0,"text":"","zeta":[1,{"b":null}]})"},
      {"repeated extra key keeps the last", R"({"i":0,"start_ms":0,"end_ms":0,"text":"","x":1,"x":2})",
       R"({"end_ms":0,"i":0,"start_ms":0,"text":"","x":2})"},
      {"keys are case-sensitive", R"({"i":0,"start_ms":0,"end_ms":0,"text":"","Text":"other"})",
       R"({"Text":"other","end_ms":0,"i":0,"start_ms":0,"text":""})"},
  };
  for (const Case& c : cases) {
    auto segment = parse_transcript_segment(c.line);
    ASSERT_TRUE(segment) << c.name << ": " << segment.error().outermost();
    EXPECT_EQ(sarnix::common::to_compact_json(to_json(*segment)), c.expected) << c.name;
  }
  // Beyond its JSON text, the parsed confidence field itself holds 1.0.
  auto integer_confidence = parse_transcript_segment(R"({"i":0,"start_ms":0,"end_ms":0,"text":"","confidence":1})");
  ASSERT_TRUE(integer_confidence);
  EXPECT_EQ(integer_confidence->confidence, 1.0);
}

// Only a JSON object is a segment. A second value after it, a missing required key, or a negative,
// fractional, exponent-form or too-large index is refused, and so are numbers given as strings. A
// known key given twice is refused even when its first value was null, unlike a repeated unknown
// key, which is accepted.
TEST(TranscriptSegmentLine, RefusedForms) {
  const std::string base = R"("i":0,"start_ms":0,"end_ms":0,"text":"")";
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"[0,0,0,\"\"]", "invalid type: sequence, expected struct TranscriptSegment at line 1 column 0"},
      {"\"text\"", "invalid type: string \"text\", expected struct TranscriptSegment at line 1 column 6"},
      {"null", "invalid type: null, expected struct TranscriptSegment at line 1 column 4"},
      {"{" + base + "} {" + base + "}", "trailing characters at line 1 column 43"},
      {"{}", "missing field `i` at line 1 column 2"},
      {R"({"text":"a","i":0,"end_ms":0})", "missing field `start_ms` at line 1 column 29"},
      {R"({"i":0,"start_ms":0,"end_ms":0})", "missing field `text` at line 1 column 31"},
      {R"({"i":-1,"start_ms":0,"end_ms":0,"text":""})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {R"({"i":1.5,"start_ms":0,"end_ms":0,"text":""})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {R"({"i":1e3,"start_ms":0,"end_ms":0,"text":""})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 8"},
      {R"({"i":18446744073709551616,"start_ms":0,"end_ms":0,"text":""})", ""},
      {R"({"i":0,"start_ms":"12","end_ms":0,"text":""})",
       "invalid type: string \"12\", expected u64 at line 1 column 22"},
      {R"({"i":0,"start_ms":0,"end_ms":0,"text":5})", "invalid type: integer `5`, expected a string at line 1 column 39"},
      {"{" + base + R"(,"text":"again"})", "duplicate field `text` at line 1 column 47"},
      {R"({"speaker":null,)" + base + R"(,"speaker":"Ana"})", "duplicate field `speaker` at line 1 column 65"},
      {"{" + base + R"(,"is_partial":null})", "invalid type: null, expected a boolean at line 1 column 58"},
      {"{" + base + R"(,"confidence":"high"})", ""},
      {"{" + base + R"(,"confidence":1e400})", ""},
      {"{" + base, "EOF while parsing an object at line 1 column 40"},
  };
  for (const Case& c : cases) {
    auto segment = parse_transcript_segment(c.line);
    ASSERT_FALSE(segment) << c.line;
    // An empty expected message means only the refusal itself is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(segment.error().outermost(), c.error) << c.line;
    }
  }
}

// Three hundred nested arrays under an unknown key go past the parser's recursion limit and give
// an error. A million unclosed brackets must also come back as an error rather than exhausting the
// stack.
TEST(TranscriptSegmentLine, DeepNestingIsAnErrorNotACrash) {
  const std::string deep_extra = std::string(300, '[') + std::string(300, ']');
  auto nested = parse_transcript_segment(R"({"i":0,"start_ms":0,"end_ms":0,"text":"","x":)" + deep_extra + "}");
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().outermost().starts_with("recursion limit exceeded")) << nested.error().outermost();

  auto unbalanced = parse_transcript_segment(std::string(1'000'000, '['));
  ASSERT_FALSE(unbalanced);
}

// A NaN or infinite confidence keeps its key in the JSON form, with null as its value, since JSON
// has no such numbers. A finite confidence is written as its number.
TEST(TranscriptSegmentJson, NonFiniteConfidenceIsNull) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    TranscriptSegment segment;
    segment.confidence = value;
    const json out = to_json(segment);
    ASSERT_TRUE(out.contains("confidence"));
    EXPECT_TRUE(out["confidence"].is_null()) << value;
  }
  TranscriptSegment finite;
  finite.confidence = 0.25;
  EXPECT_EQ(to_json(finite)["confidence"], 0.25);
}

}  // namespace
}  // namespace velmora
