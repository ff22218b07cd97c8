#include "src/vault/transcript.h"

#include <cmath>
#include <utility>

#include "sarnix-common/io_error.h"
#include "sarnix-common/json_reader.h"
#include "sarnix-common/unicode.h"
#include "sarnix/directory/file_ops.h"
#include "src/vault/walk.h"

namespace velmora {

namespace {

using sarnix::common::IoError;
using sarnix::common::IoErrorKind;
using sarnix::common::IoResult;
using sarnix::common::JsonStatus;
using sarnix::common::JsonValue;

// Reads lines into one segment record whose field bindings are set up once;
// each parse starts from a fresh record.
class SegmentParser {
 public:
  SegmentParser() : reader_("TranscriptSegment") {
    reader_.required("i", segment_.i)
        .required("start_ms", segment_.start_ms)
        .required("end_ms", segment_.end_ms)
        .optional("speaker", segment_.speaker)
        .required("text", segment_.text)
        .optional("confidence", segment_.confidence)
        .optional("lang", segment_.lang)
        .defaulted("is_partial", segment_.is_partial)
        .optional("original_text", segment_.original_text)
        .keep_unknown(segment_.extra)
        .allow_sequence(false);
  }
  SegmentParser(const SegmentParser&) = delete;
  SegmentParser& operator=(const SegmentParser&) = delete;

  // The segment of `line`, or the JSON reader's error text.
  Result<TranscriptSegment> parse(std::string_view line) {
    segment_ = TranscriptSegment{};
    JsonStatus status =
        sarnix::common::read_json_document(line, [this](const JsonValue& value) { return reader_.read(value); });
    if (!status) return fail(status.error().display());
    return std::move(segment_);
  }

 private:
  TranscriptSegment segment_;
  sarnix::common::StructReader reader_;
};

Error io_failure(const IoError& error, std::string context) { return Error(error.display()).context(std::move(context)); }

}  // namespace

Result<TranscriptSegment> parse_transcript_segment(std::string_view line) {
  SegmentParser parser;
  return parser.parse(line);
}

Result<void> for_each_transcript_segment(const std::filesystem::path& meeting_folder, const TranscriptVisitor& visit) {
  const std::filesystem::path path = meeting_folder / kTranscriptFileName;
  const std::string shown = path.string();

  // A NUL byte would cut the path short at the system call, and the shorter
  // path may name another file: such a path is refused before anything is
  // looked at.
  if (IoResult<std::string> name = sarnix::directory_ops::c_path(path); !name) {
    return std::unexpected(io_failure(name.error(), "opening " + shown));
  }
  // Only a true absence means "no transcript"; a file we are not allowed to
  // look at is reported, not passed off as an empty transcript.
  IoResult<bool> present = probe_path(path);
  if (!present) return std::unexpected(io_failure(present.error(), "opening " + shown));
  if (!*present) return {};

  IoResult<sarnix::directory_ops::Fd> file = open_vault_file(path);
  if (!file) return std::unexpected(io_failure(file.error(), "opening " + shown));

  LineReader lines(file->get());
  SegmentParser parser;
  std::string line;
  for (std::uint64_t number = 0;; ++number) {
    IoResult<bool> more = lines.next(line);
    if (!more) return std::unexpected(io_failure(more.error(), "reading line " + std::to_string(number) + " of " + shown));
    if (!*more) return {};
    if (!sarnix::common::is_valid_utf8(line)) {
      return std::unexpected(io_failure(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"),
                                        "reading line " + std::to_string(number) + " of " + shown));
    }
    // Blank by Unicode's measure, but parsed as JSON untrimmed: a line that
    // starts with a no-break space is not blank and is not JSON either.
    if (sarnix::common::trim_white_space(line).empty()) continue;
    Result<TranscriptSegment> segment = parser.parse(line);
    if (!segment) {
      return std::unexpected(
          std::move(segment.error()).context("parsing line " + std::to_string(number) + " of " + shown));
    }
    visit(std::move(*segment));
  }
}

Result<std::vector<TranscriptSegment>> read_transcript_file(const std::filesystem::path& meeting_folder) {
  std::vector<TranscriptSegment> segments;
  Result<void> done =
      for_each_transcript_segment(meeting_folder, [&](TranscriptSegment&& segment) { segments.push_back(std::move(segment)); });
  if (!done) return std::unexpected(std::move(done.error()));
  return segments;
}

nlohmann::json to_json(const TranscriptSegment& segment) {
  // The extra keys never collide with the known ones (those are read into
  // their fields), and the object orders every key by its bytes.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : segment.extra) out[key] = value;
  if (segment.confidence) {
    out["confidence"] = std::isfinite(*segment.confidence) ? nlohmann::json(*segment.confidence) : nlohmann::json(nullptr);
  }
  out["end_ms"] = segment.end_ms;
  out["i"] = segment.i;
  if (segment.is_partial) out["is_partial"] = true;
  if (segment.lang) out["lang"] = *segment.lang;
  if (segment.original_text) out["original_text"] = *segment.original_text;
  if (segment.speaker) out["speaker"] = *segment.speaker;
  out["start_ms"] = segment.start_ms;
  out["text"] = segment.text;
  return out;
}

}  // namespace velmora
