#pragma once
// The kinds of a segment's files and the extensions that name them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sarnix {

enum class SegmentFileKind : uint8_t {
  Postings = 0,       // ".idx"
  Positions = 1,      // ".pos"
  FastFields = 2,     // ".fast"
  FieldNorms = 3,     // ".fieldnorm"
  Terms = 4,          // ".term"
  Store = 5,          // ".store"
  TempStore = 6,      // ".store.temp"
  Delete = 7,         // ".{opstamp}.del"
};

// All kinds in code order.
inline constexpr std::array<SegmentFileKind, 8> kAllSegmentFileKinds = {
    SegmentFileKind::Postings,  SegmentFileKind::Positions, SegmentFileKind::FastFields,
    SegmentFileKind::FieldNorms, SegmentFileKind::Terms,     SegmentFileKind::Store,
    SegmentFileKind::TempStore, SegmentFileKind::Delete};

// The extension appended to the segment id: ".idx", ..., and for deletes
// "." + the delete opstamp in decimal + ".del".
std::string segment_file_extension(SegmentFileKind kind, uint64_t delete_opstamp);

}  // namespace sarnix
