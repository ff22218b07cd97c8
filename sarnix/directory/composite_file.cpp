/*
 * Writes and reads a file of keyed sections. The writer records the sink's byte count as each
 * section starts, and close appends a location table and its length. open parses that table back
 * into a map from each key to its byte range over the section area. All sections go through the
 * one CountedSink that start_section returns, so a section holds whatever was written between its
 * start and the next start or close.
 */
#include "sarnix/directory/composite_file.h"

#include <string>

#include "sarnix-common/owned_bytes.h"
#include "sarnix/directory/file_ops.h"
#include "sarnix-common/vint.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

IoError corrupt(std::string message) {
  return IoError::with_message(IoErrorKind::InvalidData, "Composite file corrupted: " + std::move(message));
}

}  // namespace

// handle_ is declared before sink_, so it is set to nullptr first and then overwritten inside
// sink_'s initializer. If the declarations were swapped, close would find handle_ null.
CompositeFileWriter::CompositeFileWriter(WriteHandle handle)
    : handle_(nullptr), sink_([&] {
        auto owned = std::make_unique<WriteHandle>(std::move(handle));
        handle_ = owned.get();
        return owned;
      }()) {}

common::CountedSink& CompositeFileWriter::for_field(uint32_t field) { return start_section(field, 0); }

common::CountedSink& CompositeFileWriter::start_section(uint32_t field, uint64_t idx) {
  const SectionAddr addr{field, idx};
  // A linear scan over every started key, so n sections cost O(n²) comparisons. A duplicate aborts
  // through assertion_failed instead of returning an error.
  for (const auto& [started, offset] : offsets_) {
    if (started == addr) common::assertion_failed("assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
  // The start is the sink's current count, so offsets_ stays in write order and never decreases,
  // which close's delta encoding relies on.
  offsets_.emplace_back(addr, sink_.count());
  return sink_;
}

IoResult<void> CompositeFileWriter::write_section(uint32_t field, common::ByteSpan bytes) {
  common::CountedSink& sink = for_field(field);
  if (auto written = sink.write_all(bytes); !written) return written;
  return sink.flush();
}

IoResult<void> CompositeFileWriter::close() && {
  // Taken before the table is written, so the footer length counts only the table bytes.
  const uint64_t table_start = sink_.count();
  std::vector<uint8_t> table;
  common::VInt::serialize_into_vec(offsets_.size(), table);
  uint64_t previous = 0;
  for (const auto& [addr, offset] : offsets_) {
    // Each start is stored as its distance from the previous one: starts 0, 120 and 300 become 0,
    // 120 and 180.
    common::VInt::serialize_into_vec(offset - previous, table);
    const auto field = directory_ops::u32_le_bytes(addr.field);
    table.insert(table.end(), field.begin(), field.end());
    common::VInt::serialize_into_vec(addr.idx, table);
    previous = offset;
  }
  if (auto written = sink_.write_all(table); !written) return written;
  const auto table_len = directory_ops::u32_le_bytes(static_cast<uint32_t>(sink_.count() - table_start));
  if (auto written = sink_.write_all(table_len); !written) return written;
  if (auto flushed = sink_.flush(); !flushed) return flushed;
  // The handle is terminated only after the table and length are flushed; an earlier error returns
  // without terminating.
  return handle_->terminate();
}

CompositeFile CompositeFile::empty() { return CompositeFile(); }

IoResult<CompositeFile> CompositeFile::open(const common::FileSlice& data) {
  const uint64_t length = data.len();
  if (length < 4) return std::unexpected(common::fill_whole_buffer_error());
  auto [body, footer] = data.split_from_end(4);
  auto footer_bytes = footer.read_bytes();
  if (!footer_bytes) return std::unexpected(footer_bytes.error());
  const uint64_t table_len = directory_ops::load_u32_le(footer_bytes->data());
  if (table_len > body.len()) {
    return std::unexpected(corrupt("table length " + std::to_string(table_len) + " exceeds the " +
                                   std::to_string(body.len()) + " bytes before it"));
  }
  // For a 100-byte payload with table length 20, the body is 96 bytes, the section area is the
  // first 76 and the table is the last 20.
  auto [sections_area, table_slice] = body.split_from_end(table_len);
  auto table_bytes = table_slice.read_bytes();
  if (!table_bytes) return std::unexpected(table_bytes.error());
  std::span<const uint8_t> reader = table_bytes->as_span();
  const uint64_t area_len = sections_area.len();

  auto count = common::VInt::deserialize(reader);
  if (!count) return std::unexpected(count.error());
  std::vector<std::pair<SectionAddr, uint64_t>> entries;
  uint64_t offset = 0;
  // Every entry takes at least 6 bytes, so the table's length bounds the loop.
  for (uint64_t i = 0; i < *count; ++i) {
    auto delta = common::VInt::deserialize(reader);
    if (!delta) return std::unexpected(delta.error());
    // offset never passes area_len, so the subtraction cannot wrap and every start lies inside the
    // area, in non-decreasing order.
    if (*delta > area_len - offset) {
      return std::unexpected(corrupt("section offset beyond the " + std::to_string(area_len) +
                                     "-byte section area"));
    }
    offset += *delta;
    if (reader.size() < 4) return std::unexpected(common::fill_whole_buffer_error());
    const uint32_t field = directory_ops::load_u32_le(reader.data());
    reader = reader.subspan(4);
    auto idx = common::VInt::deserialize(reader);
    if (!idx) return std::unexpected(idx.error());
    entries.emplace_back(SectionAddr{field, *idx}, offset);
  }

  CompositeFile file;
  file.data_ = sections_area;
  for (size_t k = 0; k < entries.size(); ++k) {
    // Starts 0 and 40 in a 76-byte area give the ranges 0..40 and 40..76.
    const uint64_t end = k + 1 < entries.size() ? entries[k + 1].second : area_len;
    // A key listed twice keeps the range of its later entry.
    file.sections_[entries[k].first] = {entries[k].second, end};
  }
  return file;
}

Result<std::shared_ptr<const CompositeFile>> CompositeFile::open_shared(const common::FileSlice& data) {
  auto file = open(data);
  if (!file) return std::unexpected(EngineError(std::move(file.error())));
  return std::make_shared<const CompositeFile>(std::move(*file));
}

std::optional<common::FileSlice> CompositeFile::section(uint32_t field, uint64_t idx) const {
  // A missing key gives nullopt, never an error.
  auto found = sections_.find(SectionAddr{field, idx});
  if (found == sections_.end()) return std::nullopt;
  return data_.slice(found->second.first, found->second.second);
}

}  // namespace sarnix
