#pragma once
// The error of parsing a query, one variant per cause, and the errors of the
// strict value parsers that some variants wrap.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "sarnix/core/error.h"

namespace sarnix {

// An integer text that does not parse.
class ParseIntError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
  Kind kind = Kind::InvalidDigit;

  ParseIntError() = default;
  explicit ParseIntError(Kind k) : kind(k) {}
  std::string display() const override;
  // ParseIntError { kind: InvalidDigit }.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const ParseIntError& a, const ParseIntError& b) { return a.kind == b.kind; }
};

// A float text that does not parse.
class ParseFloatError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { Empty, Invalid };
  Kind kind = Kind::Invalid;

  ParseFloatError() = default;
  explicit ParseFloatError(Kind k) : kind(k) {}
  std::string display() const override;
  // ParseFloatError { kind: Invalid }.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const ParseFloatError& a, const ParseFloatError& b) { return a.kind == b.kind; }
};

// A text that is neither "true" nor "false".
class ParseBoolError final : public ErrorSource {
 public:
  std::string display() const override;
  // ParseBoolError.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const ParseBoolError&, const ParseBoolError&) { return true; }
};

// A text that is not canonical standard base64.
class Base64DecodeError final : public ErrorSource {
 public:
  enum class Kind : uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind = Kind::InvalidPadding;
  size_t offset = 0;  // InvalidByte, InvalidLastSymbol; the length for InvalidLength
  uint8_t byte = 0;   // InvalidByte, InvalidLastSymbol

  Base64DecodeError() = default;
  Base64DecodeError(Kind k, size_t o, uint8_t b) : kind(k), offset(o), byte(b) {}
  static Base64DecodeError invalid_byte(size_t offset, uint8_t byte) { return {Kind::InvalidByte, offset, byte}; }
  static Base64DecodeError invalid_length(size_t length) { return {Kind::InvalidLength, length, 0}; }
  static Base64DecodeError invalid_last_symbol(size_t offset, uint8_t byte) {
    return {Kind::InvalidLastSymbol, offset, byte};
  }
  static Base64DecodeError invalid_padding() { return {Kind::InvalidPadding, 0, 0}; }

  std::string display() const override;
  // InvalidByte(3, 33), InvalidLength(5), InvalidLastSymbol(2, 66), InvalidPadding.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const Base64DecodeError& a, const Base64DecodeError& b) {
    return a.kind == b.kind && a.offset == b.offset && a.byte == b.byte;
  }
};

// A text that is not an IPv4 or IPv6 address.
class AddrParseError final : public ErrorSource {
 public:
  // "invalid IP address syntax".
  std::string display() const override;
  // AddrParseError.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const AddrParseError&, const AddrParseError&) { return true; }
};

// A text that is not an RFC 3339 date-time, or one outside what a date value
// holds (1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z).
class DateParseError final : public ErrorSource {
 public:
  std::string display() const override;
  // InvalidDateTime.
  std::string debug(bool alternate = false) const override;
  friend bool operator==(const DateParseError&, const DateParseError&) { return true; }
};

// A text that is not a facet, as an error source.
class FacetFormatSource final : public ErrorSource {
 public:
  FacetFormatSource() = default;
  explicit FacetFormatSource(FacetParseError error) : error_(std::move(error)) {}
  const FacetParseError& error() const { return error_; }
  std::string display() const override { return error_.display(); }
  std::string debug(bool alternate = false) const override { return error_.debug(alternate); }
  friend bool operator==(const FacetFormatSource& a, const FacetFormatSource& b) {
    return a.error_.text == b.error_.text;
  }

 private:
  FacetParseError error_;
};

// The variants of QueryParseError; the value is the variant's number.
enum class QueryParseErrorKind : uint8_t {
  SyntaxError = 0,
  UnsupportedQuery = 1,
  FieldDoesNotExist = 2,
  ExpectedInt = 3,
  ExpectedBase64 = 4,
  ExpectedFloat = 5,
  ExpectedBool = 6,
  AllButQueryForbidden = 7,
  NoDefaultFieldDeclared = 8,
  FieldNotIndexed = 9,
  FieldDoesNotHavePositionsIndexed = 10,
  PhrasePrefixRequiresAtLeastTwoTerms = 11,
  UnknownTokenizer = 12,
  RangeMustNotHavePhrase = 13,
  DateFormatError = 14,
  FacetFormatError = 15,
  IpFormatError = 16,
};
// The variant's name ("SyntaxError", ...).
const char* query_parse_error_kind_name(QueryParseErrorKind kind);

class QueryParseError final : public ErrorSource {
 public:
  // Makers of each variant, payloads in the variant's field order.
  static QueryParseError syntax_error(std::string query);
  static QueryParseError unsupported_query(std::string detail);
  static QueryParseError field_does_not_exist(std::string field);
  static QueryParseError expected_int(ParseIntError error);
  static QueryParseError expected_base64(Base64DecodeError error);
  static QueryParseError expected_float(ParseFloatError error);
  static QueryParseError expected_bool(ParseBoolError error);
  static QueryParseError all_but_query_forbidden();
  static QueryParseError no_default_field_declared();
  static QueryParseError field_not_indexed(std::string field);
  static QueryParseError field_does_not_have_positions_indexed(std::string field);
  static QueryParseError phrase_prefix_requires_at_least_two_terms(std::string phrase, std::string tokenizer);
  static QueryParseError unknown_tokenizer(std::string tokenizer, std::string field);
  static QueryParseError range_must_not_have_phrase();
  static QueryParseError date_format_error(DateParseError error);
  static QueryParseError facet_format_error(FacetParseError error);
  static QueryParseError ip_format_error(AddrParseError error);

  QueryParseErrorKind kind() const { return kind_; }
  // The single text of SyntaxError, UnsupportedQuery, FieldDoesNotExist,
  // FieldNotIndexed, FieldDoesNotHavePositionsIndexed; null otherwise.
  const std::string* text() const { return std::get_if<std::string>(&payload_); }
  // The two texts of PhrasePrefixRequiresAtLeastTwoTerms (phrase, tokenizer)
  // and UnknownTokenizer (tokenizer, field); null otherwise.
  const std::pair<std::string, std::string>* texts() const {
    return std::get_if<std::pair<std::string, std::string>>(&payload_);
  }

  // The message of the variant.
  std::string display() const override;
  // SyntaxError("a AND"), ExpectedInt(ParseIntError { kind: Empty }),
  // UnknownTokenizer { tokenizer: "t", field: "f" }, AllButQueryForbidden, ...
  std::string debug(bool alternate = false) const override;
  // The wrapped parser error of ExpectedInt, ExpectedBase64, ExpectedFloat,
  // ExpectedBool, DateFormatError, FacetFormatError, IpFormatError; else null.
  const ErrorSource* source() const override;

  friend bool operator==(const QueryParseError& a, const QueryParseError& b) {
    return a.kind_ == b.kind_ && a.payload_ == b.payload_;
  }

 private:
  using Payload = std::variant<std::monostate, std::string, std::pair<std::string, std::string>, ParseIntError,
                               Base64DecodeError, ParseFloatError, ParseBoolError, DateParseError, FacetFormatSource,
                               AddrParseError>;
  QueryParseError(QueryParseErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  QueryParseErrorKind kind_;
  Payload payload_;
};

}  // namespace sarnix
