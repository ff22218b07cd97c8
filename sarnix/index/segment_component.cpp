/*
 * Maps each segment file kind to the extension appended to the segment id.
 */
#include "sarnix/index/segment_component.h"

namespace sarnix {

std::string segment_file_extension(SegmentFileKind kind, uint64_t delete_opstamp) {
  switch (kind) {
    case SegmentFileKind::Postings: return ".idx";
    case SegmentFileKind::Positions: return ".pos";
    case SegmentFileKind::FastFields: return ".fast";
    case SegmentFileKind::FieldNorms: return ".fieldnorm";
    case SegmentFileKind::Terms: return ".term";
    case SegmentFileKind::Store: return ".store";
    case SegmentFileKind::TempStore: return ".store.temp";
    // Opstamp 42 gives ".42.del", so each delete generation names its own file.
    case SegmentFileKind::Delete: return "." + std::to_string(delete_opstamp) + ".del";
  }
  return {};
}

}  // namespace sarnix
