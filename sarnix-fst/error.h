#pragma once
// Error values of the transducer code: format and key-order errors
// (RawFstError) and the union of those with sink failures (FstError).

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sarnix-common/io_error.h"

namespace sarnix::fst {

class RawFstError {
 public:
  enum class Kind { ApiVersion, UnknownFormat, DuplicateKey, OutOfOrderKey };

  // One factory per variant, holding the variant's data.
  static RawFstError api_version(std::uint64_t expected, std::uint64_t got);
  static RawFstError unknown_format();
  static RawFstError duplicate_key(std::vector<std::uint8_t> key);
  static RawFstError out_of_order_key(std::vector<std::uint8_t> previous,
                                      std::vector<std::uint8_t> got);

  // The variant, and the versions an ApiVersion error holds.
  Kind kind() const { return kind_; }
  std::uint64_t expected_version() const { return expected_; }
  std::uint64_t got_version() const { return got_; }
  // The duplicate key, or the out-of-order key that was refused.
  const std::vector<std::uint8_t>& key() const { return key_; }
  // The key inserted before the refused one (OutOfOrderKey only).
  const std::vector<std::uint8_t>& previous_key() const { return previous_; }

  // The message text; the debug form prints the same text.
  std::string display() const;
  std::string debug() const { return display(); }

 private:
  Kind kind_ = Kind::UnknownFormat;
  std::uint64_t expected_ = 0;
  std::uint64_t got_ = 0;
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> previous_;
};

class FstError {
 public:
  // A format or key-order error, or a sink failure (implicit by design).
  FstError(RawFstError raw) : value_(std::move(raw)) {}  // NOLINT: implicit by design
  FstError(common::IoError io) : value_(std::move(io)) {}  // NOLINT

  // Which variant this is, and its inner error (only for that variant).
  bool is_fst() const { return std::holds_alternative<RawFstError>(value_); }
  bool is_io() const { return std::holds_alternative<common::IoError>(value_); }
  const RawFstError& fst() const { return std::get<RawFstError>(value_); }
  const common::IoError& io() const { return std::get<common::IoError>(value_); }

  // The inner error's text.
  std::string display() const;
  // "Fst(<text>)" or "Io(<debug form of the I/O error>)".
  std::string debug() const;

 private:
  std::variant<RawFstError, common::IoError> value_;
};

template <class T>
using FstResult = std::expected<T, FstError>;

// The catch-all I/O error (kind Other) that carries the FstError as its
// cause: its text is the FstError's text, its debug form shows the FstError's.
common::IoError fst_error_to_io_error(const FstError& error);

// A key as shown in messages: its text when valid UTF-8, else "[255, 0]".
std::string format_key(std::span<const std::uint8_t> key);

// The error every reader gives for node data that points outside the bytes
// or cannot be decoded (kind InvalidData).
common::IoError corrupted_node_error(std::uint64_t address);

// The error of a builder called after its finish (kind InvalidInput).
common::IoError used_after_finish_error();

// The error of a walk that finds more keys than the transducer's trailer
// counts (kind InvalidData).
common::IoError too_many_keys_error(std::uint64_t key_count);

}  // namespace sarnix::fst
