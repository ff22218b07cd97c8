/*
 * Writes and reads the footer that ends each managed file. FooterWriter passes every write through
 * to an inner writer while keeping a running CRC-32. On terminate it serializes Footer::with_crc
 * to compact JSON and appends that text, then its length and then the magic. Footer::extract walks
 * the same layout backwards from the end of a file: it reads the final 8 bytes, checks the magic
 * and the stated length, parses the JSON text just before them, and checks the index format. It
 * returns the slice that comes before the footer.
 */
#include "sarnix/directory/footer.h"

#include <zlib.h>


#include <nlohmann/json.hpp>

#include "sarnix-common/byte_view.h"
#include "sarnix-common/json_writer.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix/directory/file_ops.h"

namespace sarnix {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

// All four fields are required, so a missing one fails the whole Version, and from_json's field
// callback passes that status up unchanged.
common::JsonStatus read_version(const common::JsonValue& value, Version& out) {
  return common::StructReader("Version")
      .required("major", out.major)
      .required("minor", out.minor)
      .required("patch", out.patch)
      .required("index_format_version", out.index_format_version)
      .read(value);
}

}  // namespace

const Version& current_version() {
  // A function-local static is built once, on first call, and is thread-safe since C++11.
  static const Version version{0, 22, 1, 6};
  return version;
}

bool is_supported_index_format(uint32_t index_format_version) {
  // For example, a footer of format 3 or 7 parses fine but is turned into incompatible_index by
  // extract.
  return index_format_version >= 4 && index_format_version <= 6;
}

Footer Footer::with_crc(uint32_t crc) { return Footer{current_version(), crc}; }

// ordered_json keeps insertion order, so the text is always version first (major, minor, patch,
// index_format_version) and then crc. The same footer therefore gives the same bytes.
std::string Footer::to_json() const {
  nlohmann::ordered_json version_json;
  version_json["major"] = version.major;
  version_json["minor"] = version.minor;
  version_json["patch"] = version.patch;
  version_json["index_format_version"] = version.index_format_version;
  nlohmann::ordered_json footer_json;
  footer_json["version"] = std::move(version_json);
  footer_json["crc"] = crc;
  return common::to_compact_json(footer_json);
}

common::JsonResult<Footer> Footer::from_json(std::string_view text) {
  Footer footer;
  // The callback fills `footer` by reference. When parsing fails, the partly filled footer is
  // dropped and only the status error is returned.
  auto status = common::read_json_document(text, [&](const common::JsonValue& value) {
    return common::StructReader("Footer")
        .field("version", common::FieldPresence::Required,
               [&](const common::JsonValue& v) { return read_version(v, footer.version); })
        .required("crc", footer.crc)
        .read(value);
  });
  if (!status) return std::unexpected(status.error());
  return footer;
}

std::expected<common::FileSlice, OpenReadError> Footer::extract(const common::FileSlice& file,
                                                                 const std::filesystem::path& path) {
  // Every format failure becomes an io OpenReadError that names the file's path.
  auto fail = [&](IoErrorKind kind, std::string message) {
    return std::unexpected(OpenReadError::io(share(IoError::with_message(kind, std::move(message))), path));
  };
  const uint64_t length = file.len();
  if (length < 4) {
    return fail(IoErrorKind::UnexpectedEof,
                "File corrupted. The file is smaller than 4 bytes (len=" + std::to_string(length) + ").");
  }
  if (length < 8) {
    // No room for the length and magic words: reported in the same way as
    // the shorter files instead of reading before the start of the file.
    return fail(IoErrorKind::UnexpectedEof,
                "File corrupted. The file is smaller than 8 bytes (len=" + std::to_string(length) + ").");
  }
  // The last 8 bytes are the text length and then the magic, both u32 little-endian. For a
  // 100-byte file stating 60, footer_total is 68, the text is bytes 32..92 and the payload is
  // bytes 0..32.
  auto tail = file.slice_from_end(8).read_bytes();
  if (!tail) return std::unexpected(OpenReadError::io(share(tail.error()), path));
  const uint32_t footer_len = directory_ops::load_u32_le(tail->data());
  const uint32_t magic = directory_ops::load_u32_le(tail->data() + 4);
  if (magic != kFooterMagic) {
    return fail(IoErrorKind::InvalidData,
                "Footer magic byte mismatch. File corrupted or index was created using old an sarnix version "
                "which is not supported anymore. Please use sarnix 0.15 or above to recreate the index.");
  }
  // Bounding the stated length before using it keeps a corrupt length word from making the code
  // read a huge slice.
  if (footer_len > kFooterMaxLen) {
    return fail(IoErrorKind::InvalidData, "Footer seems invalid as it suggests a footer len of " +
                                              std::to_string(footer_len) +
                                              ". File is corrupted, or the index was created with a different & "
                                              "old version of sarnix.");
  }
  const uint64_t footer_total = uint64_t{footer_len} + 8;
  if (length < footer_total) {
    return fail(IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than it's footer bytes (len=" +
                                                std::to_string(footer_total) + ").");
  }
  auto text = file.slice(length - footer_total, length - 8).read_bytes();
  if (!text) return std::unexpected(OpenReadError::io(share(text.error()), path));
  auto footer = from_json(common::bytes_as_text(text->as_span()));
  if (!footer) {
    // Truncated JSON is reported as UnexpectedEof; any other parse failure is reported as
    // InvalidData.
    return fail(footer.error().is_eof() ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData,
                footer.error().display());
  }
  if (!is_supported_index_format(footer->version.index_format_version)) {
    return std::unexpected(
        OpenReadError::incompatible_index(FormatMismatch::version(current_version(), footer->version)));
  }
  // The returned slice holds only the payload, so readers never see footer bytes.
  return file.slice_to(length - footer_total);
}

// crc32 with a null buffer gives the initial CRC value. An engaged crc_ together with a non-null
// inner_ marks the writer as not yet terminated.
FooterWriter::FooterWriter(std::unique_ptr<FinishableWrite> inner)
    : crc_(static_cast<uint32_t>(crc32(0L, Z_NULL, 0))), inner_(std::move(inner)) {}

IoResult<size_t> FooterWriter::write(common::ByteSpan data) {
  if (!crc_ || !inner_) common::assertion_failed("FooterWriter written after terminate");
  auto written = inner_->write(data);
  // Only the bytes the inner writer accepted go into the CRC. A short write then hashes exactly
  // what reached the file, and the caller's retry adds the rest.
  if (written && *written > 0) {
    *crc_ = static_cast<uint32_t>(crc32_z(*crc_, data.data(), *written));
  }
  return written;
}

IoResult<void> FooterWriter::flush() {
  // After terminate inner_ is null, so flushing becomes a no-op instead of an error.
  if (!inner_) return {};
  return inner_->flush();
}

IoResult<void> FooterWriter::terminate() {
  if (!crc_ || !inner_) common::assertion_failed("FooterWriter terminated twice");
  const uint32_t crc = *crc_;
  // Both members are cleared before any footer write. A second terminate or a later write then
  // trips the assertion even when a footer write below has failed.
  crc_.reset();
  std::unique_ptr<FinishableWrite> inner = std::move(inner_);
  const std::string text = Footer::with_crc(crc).to_json();
  // The order must be text, length, magic, because extract reads them back from the end in
  // reverse.
  if (auto r = inner->write_all(common::text_as_bytes(text)); !r) return r;
  const auto length = directory_ops::u32_le_bytes(static_cast<uint32_t>(text.size()));
  if (auto r = inner->write_all(length); !r) return r;
  const auto magic = directory_ops::u32_le_bytes(kFooterMagic);
  if (auto r = inner->write_all(magic); !r) return r;
  return inner->terminate();
}

}  // namespace sarnix
