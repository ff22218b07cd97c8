#pragma once
// A meeting's transcript: "transcript.jsonl" in the meeting folder, one JSON
// object per line, one segment per object, written by the recorder. Lines
// that are empty or white space only carry no segment; one bad line makes
// the whole transcript unreadable.
//
// The file is streamed through a fixed 8 KiB buffer and each line is parsed
// on its own, so a long transcript is never held in memory as text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/vault/walk.h"

namespace velmora {

// The transcript's file name inside a meeting folder.
inline constexpr const char* kTranscriptFileName = "transcript.jsonl";

// Size of the buffer the transcript is read through.
inline constexpr std::size_t kTranscriptBufferSize = kLineBufferSize;

// One line of a transcript.
struct TranscriptSegment {
  std::uint64_t i = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::string text;
  std::optional<double> confidence;
  std::optional<std::string> lang;
  bool is_partial = false;
  std::optional<std::string> original_text;
  // Every other key of the line with its value; a repeated one keeps its last value.
  std::map<std::string, nlohmann::json> extra;
};

// Called once per segment, in file order.
using TranscriptVisitor = std::function<void(TranscriptSegment&& segment)>;

// Streams folder/"transcript.jsonl" segment by segment to `visit`. A file
// that is absent (ENOENT, ENOTDIR) gives no segments; any other failure to
// look at it, or to open it, is "opening {path}"; a failed read or a line
// that is not UTF-8 is "reading line {n} of {path}"; a line that is not one
// segment object is "parsing line {n} of {path}" (n counts from 0, blank
// lines included). Segments visited before an error are the caller's to drop.
Result<void> for_each_transcript_segment(const std::filesystem::path& meeting_folder, const TranscriptVisitor& visit);

// Every segment of folder/"transcript.jsonl" in file order, with the errors
// of for_each_transcript_segment; on error nothing is returned.
Result<std::vector<TranscriptSegment>> read_transcript_file(const std::filesystem::path& meeting_folder);

// Parses one non-blank line into a segment; the error is the JSON reader's
// display text ("missing field `text` at line 1 column 40", ...).
Result<TranscriptSegment> parse_transcript_segment(std::string_view line);

// The segment as the tools write it: the known keys only when present,
// `is_partial` only when true, a confidence that is not finite as null, and
// the `extra` entries among them, all in byte order of the keys.
nlohmann::json to_json(const TranscriptSegment& segment);

}  // namespace velmora
