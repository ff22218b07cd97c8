/*
 * Builds the error values of the transducer code, renders their messages and turns them into
 * common I/O errors. Each RawFstError factory sets the kind and only that kind's data, and display
 * switches on the kind to build the text. FstError delegates display and debug to whichever inner
 * error it holds. Keys inside messages always pass through format_key, so keys that are not valid
 * text still print readably.
 */
#include "sarnix-fst/error.h"

#include <string_view>

#include "sarnix-common/byte_list.h"
#include "sarnix-common/byte_view.h"
#include "sarnix-common/unicode.h"

namespace sarnix::fst {

// A key such as {255, 0} is not valid UTF-8, so it is shown as a byte list rather than as raw
// text.
std::string format_key(std::span<const std::uint8_t> key) {
  const std::string_view text = common::bytes_as_text(key);
  if (common::is_valid_utf8(text)) return std::string(text);
  return common::byte_list(key);
}

RawFstError RawFstError::api_version(std::uint64_t expected, std::uint64_t got) {
  RawFstError e;
  e.kind_ = Kind::ApiVersion;
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

// A default-built error already has kind UnknownFormat and empty keys and versions, so there is
// nothing to set.
RawFstError RawFstError::unknown_format() { return RawFstError(); }

RawFstError RawFstError::duplicate_key(std::vector<std::uint8_t> key) {
  RawFstError e;
  e.kind_ = Kind::DuplicateKey;
  e.key_ = std::move(key);
  return e;
}

RawFstError RawFstError::out_of_order_key(std::vector<std::uint8_t> previous,
                                          std::vector<std::uint8_t> got) {
  RawFstError e;
  e.kind_ = Kind::OutOfOrderKey;
  e.previous_ = std::move(previous);
  e.key_ = std::move(got);
  return e;
}

// Only the two key errors use the stored keys, and only ApiVersion uses the two version numbers.
std::string RawFstError::display() const {
  switch (kind_) {
    case Kind::ApiVersion:
      return "Error opening FST: expected API version " + std::to_string(expected_) +
             ", got API version " + std::to_string(got_) +
             ".\n"
             "The bytes given are either not a transducer at all, or they were\n"
             "written by a version of the transducer code whose format this\n"
             "reader does not understand. The transducer has to be built again\n"
             "from its keys with the current code before it can be read.";
    case Kind::UnknownFormat:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return "Error inserting duplicate key: " + format_key(key_) + ".";
    case Kind::OutOfOrderKey:
      return "Error inserting out-of-order key: " + format_key(key_) + ". (Previous key was " +
             format_key(previous_) + ".) Keys must be\ninserted in lexicographic order.";
  }
  // Reached only when kind_ holds a value outside the four enumerators; the text is then empty.
  return {};
}

std::string FstError::display() const {
  if (is_fst()) return fst().display();
  return io().display();
}

// Unlike display, the I/O branch uses the inner error's debug form rather than its display text.
std::string FstError::debug() const {
  if (is_fst()) return "Fst(" + fst().display() + ")";
  return "Io(" + io().debug() + ")";
}

common::IoError fst_error_to_io_error(const FstError& error) {
  // The cause pair carries the display text first and the debug text second.
  return common::IoError::with_cause(common::IoErrorKind::Other, {error.display(), error.debug()});
}

common::IoError corrupted_node_error(std::uint64_t address) {
  return common::IoError::with_message(
      common::IoErrorKind::InvalidData,
      "Fst data is corrupted: the node at address " + std::to_string(address) +
          " lies outside the transducer or cannot be decoded");
}

common::IoError used_after_finish_error() {
  return common::IoError::with_message(common::IoErrorKind::InvalidInput,
                                       "the transducer builder was used after finish");
}

common::IoError too_many_keys_error(std::uint64_t key_count) {
  return common::IoError::with_message(
      common::IoErrorKind::InvalidData,
      "Fst data is corrupted: a walk finds more keys than the " + std::to_string(key_count) +
          " the transducer holds");
}

}  // namespace sarnix::fst
