/*
 * Renders each query parse error as a user message (display) and as a structured debug form, and
 * builds QueryParseError values through one maker per variant. A maker stores a kind plus a
 * payload variant: nothing, one text, a pair of texts, or one wrapped value-parser error. display
 * and debug read that payload back through text(), texts() and source(), so the payload a maker
 * stores must be the one its kind's branch reads. The debug form is either compact or, with
 * alternate, spread over lines with nested values shifted by four blanks.
 */
#include "sarnix/query/query_parser/query_parse_error.h"

namespace sarnix {

namespace {

using common::quote_debug;

// Adds four blanks after every line break (a nested alternate form).
std::string indent_lines(const std::string& text) {
  // Only breaks inside the text get blanks, because the caller writes the first line's own indent;
  // "A {\n    kind: Empty,\n}" nested this way becomes "A {\n        kind: Empty,\n    }".
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// Name(value), or alternate "Name(\n    value,\n)".
std::string one_value(const char* name, const std::string& value, bool alternate) {
  // one_value("ExpectedInt", "X", true) gives "ExpectedInt(\n    X,\n)", keeping the trailing
  // comma even for a single value.
  if (alternate) return std::string(name) + "(\n    " + indent_lines(value) + ",\n)";
  return std::string(name) + "(" + value + ")";
}

// Name { a: x, b: y }, or alternate with one field per line.
std::string two_fields(const char* name, const char* a, const std::string& x, const char* b, const std::string& y,
                       bool alternate) {
  // Both values pass through indent_lines, so a value that spans lines stays nested under its
  // field name.
  if (alternate) {
    return std::string(name) + " {\n    " + a + ": " + indent_lines(x) + ",\n    " + b + ": " + indent_lines(y) +
           ",\n}";
  }
  return std::string(name) + " { " + a + ": " + x + ", " + b + ": " + y + " }";
}

// The names match the enumerators, so the debug output reads as the variant a caller would write.
const char* int_kind_name(ParseIntError::Kind kind) {
  switch (kind) {
    case ParseIntError::Kind::Empty: return "Empty";
    case ParseIntError::Kind::InvalidDigit: return "InvalidDigit";
    case ParseIntError::Kind::PosOverflow: return "PosOverflow";
    case ParseIntError::Kind::NegOverflow: return "NegOverflow";
    case ParseIntError::Kind::Zero: return "Zero";
  }
  // Reached only when kind holds a value outside the enumerators; such a value is shown as
  // InvalidDigit, the kind's default.
  return "InvalidDigit";
}

// ParseIntError { kind: K } and the like, one field, the kind's name.
std::string kind_struct(const char* name, const char* kind, bool alternate) {
  // kind_struct("ParseIntError", "Zero", false) gives "ParseIntError { kind: Zero }"; the
  // alternate form puts the field on its own line.
  if (alternate) return std::string(name) + " {\n    kind: " + kind + ",\n}";
  return std::string(name) + " { kind: " + kind + " }";
}

}  // namespace

// Full sentences for users, unlike the bare enumerator names that debug prints.
std::string ParseIntError::display() const {
  switch (kind) {
    case Kind::Empty: return "no digits in an empty integer text";
    case Kind::InvalidDigit: return "an integer text holds a character that is not a digit";
    case Kind::PosOverflow: return "the integer is too large for its type";
    case Kind::NegOverflow: return "the integer is too small for its type";
    case Kind::Zero: return "the integer may not be zero";
  }
  // Fallback for a kind outside the enumerators.
  return "invalid integer";
}

std::string ParseIntError::debug(bool alternate) const {
  return kind_struct("ParseIntError", int_kind_name(kind), alternate);
}

std::string ParseFloatError::display() const {
  // Every kind other than Empty gets the second message, as debug below prints every such kind as
  // Invalid.
  return kind == Kind::Empty ? "no digits in an empty float text" : "the text is not a decimal float";
}

std::string ParseFloatError::debug(bool alternate) const {
  return kind_struct("ParseFloatError", kind == Kind::Empty ? "Empty" : "Invalid", alternate);
}

// A unit error has no fields, so debug ignores alternate and prints only the name.
std::string ParseBoolError::display() const { return "the text is neither 'true' nor 'false'"; }
std::string ParseBoolError::debug(bool) const { return "ParseBoolError"; }

std::string Base64DecodeError::display() const {
  switch (kind) {
    case Kind::InvalidByte:
      // std::to_string on the uint8_t byte prints its number, not a character: "byte 33 at offset
      // 3 ...".
      return "byte " + std::to_string(byte) + " at offset " + std::to_string(offset) + " is not a base64 symbol";
    // For InvalidLength the offset field holds the length of the input, as invalid_length stores
    // it.
    case Kind::InvalidLength: return "no bytes are made of " + std::to_string(offset) + " base64 symbols";
    case Kind::InvalidLastSymbol:
      return "the last base64 symbol (byte " + std::to_string(byte) + " at offset " + std::to_string(offset) +
             ") has unused bits set";
    // InvalidPadding breaks out so that its message is also the fallback for a kind outside the
    // enumerators.
    case Kind::InvalidPadding: break;
  }
  return "the base64 padding is missing, misplaced or too long";
}

std::string Base64DecodeError::debug(bool alternate) const {
  const std::string at = std::to_string(offset);
  switch (kind) {
    case Kind::InvalidByte:
    case Kind::InvalidLastSymbol: {
      const char* name = kind == Kind::InvalidByte ? "InvalidByte" : "InvalidLastSymbol";
      // Offset comes first and byte second, as in InvalidByte(3, 33); alternate puts each number
      // on its own line.
      if (alternate) return std::string(name) + "(\n    " + at + ",\n    " + std::to_string(byte) + ",\n)";
      return std::string(name) + "(" + at + ", " + std::to_string(byte) + ")";
    }
    // Only the length is shown, e.g. InvalidLength(5).
    case Kind::InvalidLength: return one_value("InvalidLength", at, alternate);
    case Kind::InvalidPadding: break;
  }
  return "InvalidPadding";
}

std::string AddrParseError::display() const { return "invalid IP address syntax"; }
std::string AddrParseError::debug(bool) const { return "AddrParseError"; }

std::string DateParseError::display() const {
  return "not an RFC 3339 date-time between the years 1677 and 2262";
}
// The debug name is InvalidDateTime, not the class name.
std::string DateParseError::debug(bool) const { return "InvalidDateTime"; }

const char* query_parse_error_kind_name(QueryParseErrorKind kind) {
  switch (kind) {
    case QueryParseErrorKind::SyntaxError: return "SyntaxError";
    case QueryParseErrorKind::UnsupportedQuery: return "UnsupportedQuery";
    case QueryParseErrorKind::FieldDoesNotExist: return "FieldDoesNotExist";
    case QueryParseErrorKind::ExpectedInt: return "ExpectedInt";
    case QueryParseErrorKind::ExpectedBase64: return "ExpectedBase64";
    case QueryParseErrorKind::ExpectedFloat: return "ExpectedFloat";
    case QueryParseErrorKind::ExpectedBool: return "ExpectedBool";
    case QueryParseErrorKind::AllButQueryForbidden: return "AllButQueryForbidden";
    case QueryParseErrorKind::NoDefaultFieldDeclared: return "NoDefaultFieldDeclared";
    case QueryParseErrorKind::FieldNotIndexed: return "FieldNotIndexed";
    case QueryParseErrorKind::FieldDoesNotHavePositionsIndexed: return "FieldDoesNotHavePositionsIndexed";
    case QueryParseErrorKind::PhrasePrefixRequiresAtLeastTwoTerms: return "PhrasePrefixRequiresAtLeastTwoTerms";
    case QueryParseErrorKind::UnknownTokenizer: return "UnknownTokenizer";
    case QueryParseErrorKind::RangeMustNotHavePhrase: return "RangeMustNotHavePhrase";
    case QueryParseErrorKind::DateFormatError: return "DateFormatError";
    case QueryParseErrorKind::FacetFormatError: return "FacetFormatError";
    case QueryParseErrorKind::IpFormatError: return "IpFormatError";
  }
  // Fallback for a kind outside the enumerators.
  return "SyntaxError";
}

// Each maker pairs its kind with the payload shape that display and debug read for that kind.
QueryParseError QueryParseError::syntax_error(std::string query) {
  return {QueryParseErrorKind::SyntaxError, std::move(query)};
}
QueryParseError QueryParseError::unsupported_query(std::string detail) {
  return {QueryParseErrorKind::UnsupportedQuery, std::move(detail)};
}
QueryParseError QueryParseError::field_does_not_exist(std::string field) {
  return {QueryParseErrorKind::FieldDoesNotExist, std::move(field)};
}
// Wrapped parser errors are held by value inside the variant, which lets source() return a pointer
// to them.
QueryParseError QueryParseError::expected_int(ParseIntError error) { return {QueryParseErrorKind::ExpectedInt, error}; }
QueryParseError QueryParseError::expected_base64(Base64DecodeError error) {
  return {QueryParseErrorKind::ExpectedBase64, error};
}
QueryParseError QueryParseError::expected_float(ParseFloatError error) {
  return {QueryParseErrorKind::ExpectedFloat, error};
}
QueryParseError QueryParseError::expected_bool(ParseBoolError error) {
  return {QueryParseErrorKind::ExpectedBool, error};
}
// {} makes the variant's first alternative, std::monostate, so text(), texts() and source() all
// give null and debug prints the bare name.
QueryParseError QueryParseError::all_but_query_forbidden() { return {QueryParseErrorKind::AllButQueryForbidden, {}}; }
QueryParseError QueryParseError::no_default_field_declared() {
  return {QueryParseErrorKind::NoDefaultFieldDeclared, {}};
}
QueryParseError QueryParseError::field_not_indexed(std::string field) {
  return {QueryParseErrorKind::FieldNotIndexed, std::move(field)};
}
QueryParseError QueryParseError::field_does_not_have_positions_indexed(std::string field) {
  return {QueryParseErrorKind::FieldDoesNotHavePositionsIndexed, std::move(field)};
}
QueryParseError QueryParseError::phrase_prefix_requires_at_least_two_terms(std::string phrase, std::string tokenizer) {
  // The pair order is (phrase, tokenizer); debug labels the two fields by this order.
  return {QueryParseErrorKind::PhrasePrefixRequiresAtLeastTwoTerms, std::pair{std::move(phrase), std::move(tokenizer)}};
}
QueryParseError QueryParseError::unknown_tokenizer(std::string tokenizer, std::string field) {
  // Here the pair order is (tokenizer, field), which debug labels differently from the
  // phrase-prefix pair.
  return {QueryParseErrorKind::UnknownTokenizer, std::pair{std::move(tokenizer), std::move(field)}};
}
QueryParseError QueryParseError::range_must_not_have_phrase() {
  return {QueryParseErrorKind::RangeMustNotHavePhrase, {}};
}
QueryParseError QueryParseError::date_format_error(DateParseError error) {
  return {QueryParseErrorKind::DateFormatError, error};
}
QueryParseError QueryParseError::facet_format_error(FacetParseError error) {
  // The facet error is wrapped in FacetFormatSource, which derives from ErrorSource, so source()
  // can hand it out.
  return {QueryParseErrorKind::FacetFormatError, FacetFormatSource(std::move(error))};
}
QueryParseError QueryParseError::ip_format_error(AddrParseError error) {
  return {QueryParseErrorKind::IpFormatError, error};
}

// Each branch dereferences only the accessor its kind's maker fills; the private constructor keeps
// every kind paired with that payload shape.
std::string QueryParseError::display() const {
  const std::string* one = text();
  const auto* two = texts();
  switch (kind_) {
    case QueryParseErrorKind::SyntaxError: return "Syntax Error: " + *one;
    case QueryParseErrorKind::UnsupportedQuery: return "Unsupported query: " + *one;
    case QueryParseErrorKind::FieldDoesNotExist: return "Field does not exist: '" + *one + "'";
    // The wrapped error is quoted in its debug form, e.g. Expected a valid integer: 'ParseIntError
    // { kind: Empty }'.
    case QueryParseErrorKind::ExpectedInt: return "Expected a valid integer: '" + source()->debug() + "'";
    case QueryParseErrorKind::ExpectedBase64: return "Expected base64: '" + source()->debug() + "'";
    case QueryParseErrorKind::ExpectedFloat: return "Expected a float value: '" + source()->debug() + "'";
    case QueryParseErrorKind::ExpectedBool: return "Expected a bool value: '" + source()->debug() + "'";
    case QueryParseErrorKind::AllButQueryForbidden: return "Invalid query: Only excluding terms given";
    case QueryParseErrorKind::NoDefaultFieldDeclared: return "No default field declared and no field specified in query";
    case QueryParseErrorKind::FieldNotIndexed: return "The field '" + *one + "' is not declared as indexed";
    case QueryParseErrorKind::FieldDoesNotHavePositionsIndexed:
      return "The field '" + *one + "' does not have positions indexed";
    case QueryParseErrorKind::PhrasePrefixRequiresAtLeastTwoTerms:
      return "The phrase '" + two->first + "' does not produce at least two terms using the tokenizer '" +
             two->second + "'";
    case QueryParseErrorKind::UnknownTokenizer:
      return "The tokenizer '" + two->first + "' for the field '" + two->second + "' is unknown";
    case QueryParseErrorKind::RangeMustNotHavePhrase: return "A range query cannot have a phrase as one of the bounds";
    case QueryParseErrorKind::DateFormatError: return "The date field has an invalid format";
    // The facet and IP variants append the wrapped error's display message instead of its debug
    // form.
    case QueryParseErrorKind::FacetFormatError: return "The facet field is malformed: " + source()->display();
    case QueryParseErrorKind::IpFormatError: return "The ip field is malformed: " + source()->display();
  }
  // Fallback for a kind outside the enumerators.
  return {};
}

// The layout is chosen from the payload's shape, not from the kind: one text, two named fields,
// one nested source, or the bare name; unknown_tokenizer("t", "f") gives UnknownTokenizer {
// tokenizer: "t", field: "f" }.
std::string QueryParseError::debug(bool alternate) const {
  const char* name = query_parse_error_kind_name(kind_);
  if (const std::string* one = text()) return one_value(name, quote_debug(*one), alternate);
  if (const auto* two = texts()) {
    // Only two kinds carry a pair, so this flag is enough to choose the field labels.
    const bool phrase = kind_ == QueryParseErrorKind::PhrasePrefixRequiresAtLeastTwoTerms;
    return two_fields(name, phrase ? "phrase" : "tokenizer", quote_debug(two->first), phrase ? "tokenizer" : "field",
                      quote_debug(two->second), alternate);
  }
  // alternate is passed down, so the inner error is laid out the same way and then indented by
  // one_value.
  if (const ErrorSource* inner = source()) return one_value(name, inner->debug(alternate), alternate);
  // Variants built with an empty payload print just their name, e.g. AllButQueryForbidden.
  return name;
}

// Returns the payload's address when its type derives from ErrorSource, and null for monostate,
// text and pair payloads; the pointer refers into payload_, so it stays valid only while this
// error lives unchanged.
const ErrorSource* QueryParseError::source() const {
  return std::visit(
      [](const auto& payload) -> const ErrorSource* {
        if constexpr (std::is_base_of_v<ErrorSource, std::decay_t<decltype(payload)>>) {
          return &payload;
        } else {
          return nullptr;
        }
      },
      payload_);
}

}  // namespace sarnix
