#pragma once
// A file of independent sections, one per (field, index) key, followed by the
// table that locates them:
//
//   section 0 | section 1 | ... | table | u32 LE table length
//   table = VInt N, then per section in start order:
//           VInt (start - previous start) | u32 LE field | VInt index
//
// A section ends where the next one starts; the last ends at the table.
// Offsets are relative to the start of the file's payload.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sarnix-common/counting_sink.h"
#include "sarnix-common/file_slice.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/write_handle.h"

namespace sarnix {

// The key of a section: a field number and the section's index in the field.
struct SectionAddr {
  uint32_t field = 0;
  uint64_t idx = 0;
  friend bool operator==(const SectionAddr&, const SectionAddr&) = default;
};

struct SectionAddrHash {
  size_t operator()(const SectionAddr& addr) const {
    return std::hash<uint64_t>{}(addr.idx * 0x9E3779B97F4A7C15ULL ^ addr.field);
  }
};

class CompositeFileWriter {
 public:
  // Writes over `handle`, counting from its first byte.
  explicit CompositeFileWriter(WriteHandle handle);

  // start_section(field, 0).
  common::CountedSink& for_field(uint32_t field);
  // Starts the section (field, idx) at the current offset and returns the
  // sink for its bytes. Starting a key twice is a broken invariant.
  common::CountedSink& start_section(uint32_t field, uint64_t idx);
  // A one-piece section: for_field, write_all, then flushes down to the file writer.
  common::IoResult<void> write_section(uint32_t field, common::ByteSpan bytes);
  // Writes the table and its length, then finishes the file (terminate,
  // which appends the footer of a managed file). The first error is returned.
  common::IoResult<void> close() &&;

 private:
  WriteHandle* handle_;
  common::CountedSink sink_;
  std::vector<std::pair<SectionAddr, uint64_t>> offsets_;
};

class CompositeFile {
 public:
  // A composite file without sections over an empty file.
  static CompositeFile empty();
  // Reads the table at the end of `data` (the payload). Fewer than 4 bytes,
  // or a table field cut short, is UnexpectedEof "failed to fill whole
  // buffer"; a VInt cut short is InvalidData "Reach end of buffer while
  // reading VInt"; a table length or section offset that does not fit the
  // file is InvalidData.
  static common::IoResult<CompositeFile> open(const common::FileSlice& data);
  // open, shared; an I/O error becomes EngineError IoError.
  static Result<std::shared_ptr<const CompositeFile>> open_shared(const common::FileSlice& data);

  // The section's bytes, or nullopt when the key is not in the table.
  std::optional<common::FileSlice> section(uint32_t field, uint64_t idx = 0) const;
  // The section area (the payload without the table and its length).
  const common::FileSlice& data() const { return data_; }
  // Number of distinct keys.
  size_t num_sections() const { return sections_.size(); }

 private:
  common::FileSlice data_;
  std::unordered_map<SectionAddr, std::pair<uint64_t, uint64_t>, SectionAddrHash> sections_;
};

}  // namespace sarnix
