#pragma once
// The footer that ends every file written through the managed directory:
//
//   payload bytes | footer text (compact JSON) | u32 LE text length | u32 LE 1337
//
// The footer text is {"version":{"major":M,"minor":m,"patch":p,
// "index_format_version":F},"crc":C} with C the CRC-32 (zlib polynomial) of
// every payload byte. The CRC is written but never checked on read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sarnix-common/file_slice.h"
#include "sarnix-common/json_reader.h"
#include "sarnix/core/error.h"
#include "sarnix/directory/write_handle.h"

namespace sarnix {

inline constexpr uint32_t kFooterMagic = 1337;
// A footer text longer than this is taken for corruption.
inline constexpr uint32_t kFooterMaxLen = 50000;

// The version this system writes: 0.22.1, index format 6.
const Version& current_version();
// Whether files of this index format can be read (4, 5 and 6).
bool is_supported_index_format(uint32_t index_format_version);

struct Footer {
  Version version;
  uint32_t crc = 0;

  // A footer of this system's version with the given CRC.
  static Footer with_crc(uint32_t crc);
  // The compact JSON text, keys in declaration order.
  std::string to_json() const;
  // Reads a footer text: keys in any order, unknown keys ignored, or the
  // array form [version, crc] (a Version likewise as four numbers).
  static common::JsonResult<Footer> from_json(std::string_view text);

  // Verifies the footer at the end of `file` (named `path` in errors) and
  // returns the payload without it. Checks, in order: length, magic, stated
  // footer length, file length against it, the footer text, the version.
  static std::expected<common::FileSlice, OpenReadError> extract(const common::FileSlice& file,
                                                                  const std::filesystem::path& path);
};

// A FinishableWrite that adds every accepted byte to a running CRC-32 and, on
// terminate, appends the footer and then terminates the inner writer.
class FooterWriter final : public FinishableWrite {
 public:
  explicit FooterWriter(std::unique_ptr<FinishableWrite> inner);

  // One write to the inner writer; the accepted bytes go into the CRC.
  common::IoResult<size_t> write(common::ByteSpan data) override;
  // Flushes the inner writer.
  common::IoResult<void> flush() override;
  // Appends footer text, its length and the magic, then terminates the inner
  // writer; the first failure is returned. Terminating twice, or writing
  // after terminate, is a broken invariant of the caller.
  common::IoResult<void> terminate() override;

 private:
  std::optional<uint32_t> crc_;
  std::unique_ptr<FinishableWrite> inner_;
};

}  // namespace sarnix
