#pragma once
// Hierarchical facet values and the last step of building a JSON field's term.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sarnix/core/error.h"

namespace sarnix {

class Facet {
 public:
  // The root facet (empty encoding).
  Facet() = default;
  static Facet root() { return Facet(); }
  // From its encoded bytes (steps joined by 0x00).
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }
  // Parses "/step/step"; "\\" escapes the next byte. Empty text or a first
  // byte other than '/' is a FacetParseError holding the text.
  static std::expected<Facet, FacetParseError> from_text(std::string_view text);

  // Steps joined by 0x00; the root is empty.
  const std::string& encoded() const { return encoded_; }
  bool is_root() const { return encoded_.empty(); }
  // "/" + each step with '\\' and '/' escaped by a backslash, joined by "/".
  std::string to_text() const;

  friend auto operator<=>(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

// Escapes every '\\' and '/' of a facet step with a backslash; the matcher is
// built once per process and shared read-only by all threads.
std::string escape_facet_step(std::string_view step);

// Ends the path of a JSON term under construction and appends the type code.
// `term` is the 5-byte header (field, 'j') plus the path; `path_ends` holds,
// per pushed step, the value length up to and including its separator. The
// term is cut back to path_ends.back() + 5 (dropping an earlier close's code
// and value), its last byte becomes 0x00, then `type_code` is appended.
// At least one step and a non-empty term are the caller's invariants.
void close_json_term_path(std::vector<uint8_t>& term, const std::vector<size_t>& path_ends,
                          uint8_t type_code);

}  // namespace sarnix
