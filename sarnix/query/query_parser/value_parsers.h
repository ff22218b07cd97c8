#pragma once
// The strict readers of typed values in query texts: the whole text must be
// the value, with no white space around it.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "sarnix-common/datetime.h"
#include "sarnix/query/query_parser/query_parse_error.h"

namespace sarnix {

// An optional '+', then one or more ASCII digits.
std::expected<uint64_t, ParseIntError> parse_u64_strict(std::string_view text);
// An optional '+' or '-', then one or more ASCII digits.
std::expected<int64_t, ParseIntError> parse_i64_strict(std::string_view text);
// An optional sign, then digits with an optional point and fraction (one
// digit at least) and an optional exponent, or inf, infinity or nan in any
// case. Too large is infinite, too small is zero.
std::expected<double, ParseFloatError> parse_f64_strict(std::string_view text);
// Exactly "true" or "false".
std::expected<bool, ParseBoolError> parse_bool_strict(std::string_view text);
// Standard base64 (A-Z a-z 0-9 + /) with canonical padding: symbols and '='
// a multiple of four, '=' only at the end, unused bits of the last symbol zero.
std::expected<std::vector<uint8_t>, Base64DecodeError> decode_base64_strict(std::string_view text);
// An IPv4 dotted quad (as ::ffff:a.b.c.d) or an IPv6 text, as 16 bytes.
std::expected<std::array<uint8_t, 16>, AddrParseError> parse_ip_addr(std::string_view text);
// An RFC 3339 date-time that a date value can hold.
std::expected<common::DateTime, DateParseError> parse_date_strict(std::string_view text);

}  // namespace sarnix
