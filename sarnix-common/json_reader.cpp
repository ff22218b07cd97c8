/*
 * Parses JSON text strictly into a JsonValue tree whose nodes record byte offsets and line/column
 * positions before and after each value, and words every syntax fault with a fixed description and
 * a position. Parser is a recursive descent over the whole text; parse_json_prefix, parse_json and
 * read_json_document drive it, and check_json_end rejects anything but white space after the
 * value. The message builders and the read_into overloads turn tree nodes into typed values,
 * placing faults before a container and after a scalar. StructReader matches object members or
 * array elements against a list of registered fields, checks required and duplicate fields, and
 * gives a position to field errors that came without one.
 */
#include "sarnix-common/json_reader.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "sarnix-common/hex.h"
#include "sarnix-common/json_writer.h"
#include "sarnix-common/unicode.h"

namespace sarnix::common {

namespace {

// The "EOF while parsing" prefix shared by these four is what syntax_error tests to file a fault
// as Eof rather than Syntax, so a new end-of-input message must keep that prefix.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Only the four JSON white space bytes count; form feed and vertical tab are not space here.
bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit value of a hex character in either case, or -1 for any other byte, which decode_hex4 turns
// into an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The category follows the wording alone: a description starting "EOF while parsing" is Eof, any
// other is Syntax.
JsonError syntax_error(std::string_view description, JsonPosition position) {
  const bool eof = description.starts_with("EOF while parsing");
  return JsonError(eof ? JsonErrorCategory::Eof : JsonErrorCategory::Syntax, std::string(description),
                   position);
}

// A recursive-descent parser over the whole text. Positions follow the
// streaming convention: "position" is where reading stands (bytes consumed on
// the current line), "peek position" includes the byte being looked at.
class Parser {
 public:
  // max_depth bounds how many arrays and objects may be open at once; depth_ counts them from 0.
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  // Parses one value into `v`. On a fault `v` keeps what was read before
  // it (array items and object members whose value had begun), and every
  // value left unfinished ends at the fault's position.
  JsonStatus parse_value(JsonValue& v) {
    // On failure end_offset and after are overwritten with the fault's place; since nothing is
    // consumed while the recursion unwinds, every enclosing unfinished value ends at that same
    // point.
    auto st = parse_value_into(v);
    if (!st) {
      v.end_offset = i_;
      v.after = st.error().position();
    }
    return st;
  }

  std::size_t offset() const { return i_; }

 private:
  JsonStatus parse_value_into(JsonValue& v) {
    // begin_offset and before are taken after leading white space, so a value's span starts at its
    // first byte.
    skip_space();
    v.begin_offset = i_;
    v.before = position();
    // At the end of the text peek_position is clamped to the text size, so here it equals the
    // reading position.
    if (i_ == s_.size()) return fail(kEofValue, peek_position());
    const char c = s_[i_];
    switch (c) {
      case 'n':
        // The first letter is consumed before parse_ident so the positions it reports count that
        // letter.
        ++i_;
        if (auto st = parse_ident("ull"); !st) return st;
        v.type = JsonType::Null;
        break;
      case 't':
        ++i_;
        if (auto st = parse_ident("rue"); !st) return st;
        v.type = JsonType::Bool;
        v.boolean = true;
        break;
      case 'f':
        ++i_;
        if (auto st = parse_ident("alse"); !st) return st;
        v.type = JsonType::Bool;
        v.boolean = false;
        break;
      case '"':
        ++i_;
        v.type = JsonType::String;
        if (auto st = parse_string(v.text); !st) return st;
        break;
      case '[':
      case '{': {
        // Checked before entering: with max_depth_ 3 a fourth nested bracket is refused while i_
        // still points at it, and the fault includes that bracket's byte.
        if (depth_ == max_depth_) return fail(kRecursionLimit, peek_position());
        ++depth_;
        ++i_;
        auto st = c == '[' ? parse_array(v) : parse_object(v);
        // Decremented whether or not the child succeeded, so depth_ stays balanced while a fault
        // unwinds.
        --depth_;
        if (!st) return st;
        break;
      }
      default:
        // Only '-' or a digit starts a number; a leading '+' or '.' falls to expected value.
        if (c == '-' || is_digit(c)) {
          if (auto st = parse_number(v); !st) return st;
          break;
        }
        return fail(kExpectedValue, peek_position());
    }
    v.end_offset = i_;
    v.after = position();
    return {};
  }

  static std::unexpected<JsonError> fail(std::string_view description, JsonPosition position) {
    return std::unexpected(syntax_error(description, position));
  }

  // Position of byte offset `idx`, which lies at or after the start of the
  // current line and at most two bytes past the reading point.
  JsonPosition position_of(std::size_t idx) const {
    // Starts from the cached line state of the reading point and counts any newline between i_ and
    // idx; the column is a byte count from the line's start, so a multibyte UTF-8 character counts
    // as several columns.
    std::size_t line = line_;
    std::size_t line_start = line_start_;
    for (std::size_t k = i_; k < idx && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return {line, idx - line_start};
  }
  JsonPosition position() const { return position_of(i_); }
  // One byte beyond the reading point, clamped at the end: in "[1 x]" the fault at the x (offset
  // 3) reports column 4.
  JsonPosition peek_position() const { return position_of(std::min(s_.size(), i_ + 1)); }

  // Keeps line_ and line_start_ current as newlines pass; a string refuses raw control bytes, so a
  // finished value holds no newline and white space is where lines advance.
  void skip_space() {
    while (i_ < s_.size() && is_json_space(s_[i_])) {
      if (s_[i_] == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      }
      ++i_;
    }
  }

  // Each byte is consumed before it is compared, so a mismatch is reported just after the wrong
  // byte: "tru3" at the start of a line fails with expected ident at column 4, and "nul" at the
  // end with an EOF fault.
  JsonStatus parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ == s_.size()) return fail(kEofValue, position());
      const char c = s_[i_++];
      if (c != expected) return fail(kExpectedIdent, position());
    }
    return {};
  }

  JsonStatus parse_number(JsonValue& v) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ == s_.size()) return fail(kEofValue, position());
    const char first = s_[i_++];
    // A leading zero must stand alone: "01" fails as invalid number, while "0", "0.5" and "0e1" go
    // on.
    if (first == '0') {
      if (i_ < s_.size() && is_digit(s_[i_])) return fail(kInvalidNumber, peek_position());
    } else if (first >= '1' && first <= '9') {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    } else {
      // The non-digit after a minus sign was consumed, so "-x" reports invalid number just past
      // the x.
      return fail(kInvalidNumber, position());
    }
    const std::size_t integer_end = i_;
    bool is_float = false;
    // A dot needs at least one digit after it: "1." at the end of the text is an EOF fault, "1.x"
    // an invalid number.
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ < s_.size() && is_digit(s_[i_])) {
        while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      } else if (i_ < s_.size()) {
        return fail(kInvalidNumber, peek_position());
      } else {
        return fail(kEofValue, peek_position());
      }
      is_float = true;
    }
    // An exponent takes an optional sign and at least one digit; "1e" or "1e+" at the end of the
    // text is an EOF fault.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ == s_.size()) return fail(kEofValue, position());
      if (!is_digit(s_[i_++])) return fail(kInvalidNumber, position());
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      is_float = true;
    }
    v.type = JsonType::Number;
    // The exact spelling from the source is kept in text for every number, integers and floats
    // alike.
    v.text = std::string(s_.substr(start, i_ - start));

    if (!is_float) {
      // Integers are kept exact when they fit 64 bits ("-0" is the integer
      // 0); integers beyond 64 bits become floats.
      const std::size_t digits_start = negative ? start + 1 : start;
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (std::size_t k = digits_start; k < integer_end; ++k) {
        const std::uint64_t digit = static_cast<std::uint64_t>(s_[k] - '0');
        // magnitude*10+digit stays within 64 bits exactly when magnitude is at most (max-digit)/10
        // in integer division: for 18446744073709551615 the last step has magnitude
        // 1844674407370955161 and digit 5, which equals (max-5)/10 and fits, while a final 6 would
        // overflow.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      // Non-negative integers, and "-0" with magnitude 0, become PosInt.
      if (!overflow && (!negative || magnitude == 0)) {
        v.number_kind = JsonNumberKind::PosInt;
        v.u64 = magnitude;
        return {};
      }
      // 2^63 is the magnitude of the smallest int64 and cannot be negated as an int64, so that one
      // value is assigned directly: "-9223372036854775808" is NegInt, "-9223372036854775809" falls
      // through to a float.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!overflow && negative && magnitude != 0 && magnitude <= kMinMagnitude) {
        v.number_kind = JsonNumberKind::NegInt;
        v.i64 = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return {};
      }
    }
    // The text is plain ASCII JSON number syntax, which strtod reads the
    // same way in the "C" locale the process runs in.
    const std::string text = v.text;
    // Reached for fractions, exponents and integers that fit neither u64 nor i64; strtod reads the
    // copied text up to its end.
    const double value = std::strtod(text.c_str(), nullptr);
    // Only a non-finite result fails, for example "1e400"; a value that rounds to zero is
    // accepted.
    if (!std::isfinite(value)) return fail(kNumberOutOfRange, position());
    v.number_kind = JsonNumberKind::Float;
    v.f64 = value;
    return {};
  }

  JsonResult<std::uint16_t> decode_hex4() {
    // With fewer than four bytes left the reader jumps to the text's end, so the EOF fault is
    // reported there.
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail(kEofString, position());
    }
    int value = 0;
    bool ok = true;
    // All four bytes are read even after a bad one, so an invalid escape is reported just past the
    // fourth; std::max keeps a -1 out of the sum.
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_ + k]);
      if (h < 0) ok = false;
      value = value * 16 + std::max(h, 0);
    }
    i_ += 4;
    if (!ok) return fail(kInvalidEscape, position());
    return static_cast<std::uint16_t>(value);
  }

  JsonStatus parse_unicode_escape(std::string& out) {
    auto first = decode_hex4();
    if (!first) return std::unexpected(first.error());
    const std::uint32_t n = *first;
    // A low surrogate may not come first; a code point outside the surrogate range is appended as
    // UTF-8 at once.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(kLoneSurrogate, position());
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, static_cast<char32_t>(n));
      return {};
    }
    // A high surrogate must be followed right away by a backslash, a 'u' and a low surrogate; any
    // other byte in between is unexpected end of hex escape.
    if (i_ == s_.size()) return fail(kEofString, position());
    if (s_[i_++] != '\\') return fail(kUnexpectedEndOfHex, position());
    if (i_ == s_.size()) return fail(kEofString, position());
    if (s_[i_++] != 'u') return fail(kUnexpectedEndOfHex, position());
    auto second = decode_hex4();
    if (!second) return std::unexpected(second.error());
    const std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate, position());
    append_utf8(out, static_cast<char32_t>((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
    return {};
  }

  // Reads string contents after the opening quote, through the closing quote.
  JsonStatus parse_string(std::string& out) {
    bool valid_utf8 = true;
    for (;;) {
      // Copies the longest run of plain bytes at once; bytes of 0x80 and above belong to the run
      // and are checked as UTF-8 run by run.
      std::size_t run = i_;
      while (run < s_.size()) {
        const unsigned char b = static_cast<unsigned char>(s_[run]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++run;
      }
      if (run > i_) {
        const std::string_view piece = s_.substr(i_, run - i_);
        // Invalid UTF-8 does not stop the scan: the string is read to its closing quote and only
        // then fails with invalid code point, so that fault lies just past the quote.
        if (valid_utf8 && !is_valid_utf8(piece)) valid_utf8 = false;
        out.append(piece);
        i_ = run;
      }
      if (i_ == s_.size()) return fail(kEofString, position());
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        if (!valid_utf8) return fail(kInvalidCodePoint, position());
        return {};
      }
      if (c == '\\') {
        ++i_;
        if (i_ == s_.size()) return fail(kEofString, position());
        const char e = s_[i_++];
        // A one-letter escape that simple_escape maps appends one byte; any letter it does not
        // map, other than 'u', is an invalid escape reported just past the letter.
        if (const std::optional<char> plain = simple_escape(e)) {
          out.push_back(*plain);
        } else if (e == 'u') {
          if (auto st = parse_unicode_escape(out); !st) return st;
        } else {
          return fail(kInvalidEscape, position());
        }
        continue;
      }
      // The control byte is consumed first, so the fault's column lies just past it.
      ++i_;  // a raw control character
      return fail(kControlCharacter, position());
    }
  }

  JsonStatus parse_array(JsonValue& v) {
    v.type = JsonType::Array;
    // first marks the opening element, the only one with no comma before it.
    bool first = true;
    for (;;) {
      skip_space();
      if (i_ == s_.size()) return fail(kEofList, peek_position());
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      if (!first) {
        if (s_[i_] != ',') return fail(kExpectedListCommaOrEnd, peek_position());
        ++i_;
        skip_space();
        if (i_ == s_.size()) return fail(kEofValue, peek_position());
        // A closing bracket right after a comma is a trailing comma fault, so "[1,]" fails instead
        // of ending the array.
        if (s_[i_] == ']') return fail(kTrailingComma, peek_position());
      }
      first = false;
      // The element is added to items before it is parsed, so after a fault the partial element
      // stays in the tree.
      if (auto st = parse_value(v.items.emplace_back()); !st) return st;
    }
  }

  JsonStatus parse_object(JsonValue& v) {
    v.type = JsonType::Object;
    bool first = true;
    for (;;) {
      skip_space();
      if (i_ == s_.size()) return fail(kEofObject, peek_position());
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      if (!first) {
        if (s_[i_] != ',') return fail(kExpectedObjectCommaOrEnd, peek_position());
        ++i_;
        skip_space();
        if (i_ == s_.size()) return fail(kEofValue, peek_position());
        if (s_[i_] == '}') return fail(kTrailingComma, peek_position());
      }
      first = false;
      // Keys go through parse_string and so follow the same escape and UTF-8 rules as string
      // values.
      if (s_[i_] != '"') return fail(kKeyMustBeString, peek_position());
      ++i_;
      JsonMember member;
      if (auto st = parse_string(member.key); !st) return st;
      skip_space();
      // key_end is taken after the white space that follows the key, just before the colon;
      // StructReader places duplicate field faults there.
      member.key_end = position();
      if (i_ == s_.size()) return fail(kEofObject, peek_position());
      if (s_[i_] != ':') return fail(kExpectedColon, peek_position());
      ++i_;
      // The member joins members only once its colon is read, and its value is parsed in place so
      // a fault keeps the partial member.
      JsonMember& added = v.members.emplace_back(std::move(member));
      if (auto st = parse_value(added.value); !st) return st;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
};

// One name is written as `a`, two as `a` or `b`, three or more as one of `a`, `b`, `c`.
std::string backticked_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += ", ";
    out += "`";
    out += names[k];
    out += "`";
  }
  return out;
}

// Where a fault about this value is reported: after a scalar (it was read
// whole), before an array or object (it was only looked at).
JsonPosition fault_position(const JsonValue& value) {
  return value.type == JsonType::Array || value.type == JsonType::Object ? value.before : value.after;
}

// Decides which characters debug_quote writes as braced escapes: control, format, surrogate,
// private use, unassigned, line and paragraph separators, each space separator but U+0020, and a
// grapheme-extending mark when it comes first.
bool is_unprintable(char32_t c, bool first) {
  if (first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// Floats and non-numbers are an invalid type; a PosInt above Int's maximum, or any NegInt for an
// unsigned Int, is an invalid value.
template <class Int>
JsonStatus read_integer(const JsonValue& value, Int& out, std::string_view expected) {
  if (value.type != JsonType::Number || value.number_kind == JsonNumberKind::Float) {
    return std::unexpected(invalid_type(value, expected));
  }
  if (value.number_kind == JsonNumberKind::PosInt) {
    if (value.u64 > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected(invalid_value(value, expected));
    }
    out = static_cast<Int>(value.u64);
    return {};
  }
  if constexpr (std::is_signed_v<Int>) {
    out = static_cast<Int>(value.i64);
    return {};
  } else {
    return std::unexpected(invalid_value(value, expected));
  }
}

}  // namespace

// ---- JsonError ----

JsonError& JsonError::fix_position(JsonPosition position) {
  if (position_.line == 0) position_ = position;
  return *this;
}

std::string JsonError::display() const {
  // An error without a position prints only its description.
  if (position_.line == 0) return description_;
  return description_ + " at line " + std::to_string(position_.line) + " column " +
         std::to_string(position_.column);
}

std::string JsonError::debug() const {
  return "Error(" + debug_quote(description_) + ", line: " + std::to_string(position_.line) +
         ", column: " + std::to_string(position_.column) + ")";
}

// ---- Tree ----

const JsonValue* JsonValue::find(std::string_view key) const {
  // Linear search returning the first member with the key; later duplicates are not reached.
  for (const JsonMember& member : members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// Recomputes a position from the text's start: lines count from 1, columns are bytes since the
// last newline, and an offset past the end is clamped.
JsonPosition json_position_of(std::string_view text, std::size_t offset) {
  JsonPosition position{1, 0};
  offset = std::min(offset, text.size());
  for (std::size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++position.line;
      position.column = 0;
    } else {
      ++position.column;
    }
  }
  return position;
}

JsonResult<JsonValue> parse_json_prefix(std::string_view text, std::size_t* end_offset,
                                       std::size_t max_depth) {
  Parser parser(text, max_depth);
  JsonValue value;
  if (auto st = parser.parse_value(value); !st) return std::unexpected(st.error());
  // The offset just past the value, before any white space that follows it.
  if (end_offset != nullptr) *end_offset = parser.offset();
  return value;
}

JsonStatus check_json_end(std::string_view text, std::size_t offset) {
  while (offset < text.size() && is_json_space(text[offset])) ++offset;
  if (offset == text.size()) return {};
  // offset + 1 follows the peek convention: the reported column includes the unexpected byte.
  return std::unexpected(syntax_error(kTrailingCharacters, json_position_of(text, offset + 1)));
}

JsonResult<JsonValue> parse_json(std::string_view text, std::size_t max_depth) {
  std::size_t end = 0;
  auto value = parse_json_prefix(text, &end, max_depth);
  if (!value) return value;
  if (auto st = check_json_end(text, end); !st) return std::unexpected(st.error());
  return value;
}

// Parses with kJsonMaxDepth and hands the tree to `read` whether or not the parse finished, so
// record faults and syntax faults are ordered as a streaming reader would meet them.
JsonStatus read_json_document(std::string_view text,
                              const std::function<JsonStatus(const JsonValue&)>& read) {
  Parser parser(text, kJsonMaxDepth);
  JsonValue value;
  if (auto parsed = parser.parse_value(value); !parsed) {
    // A streaming reader meets a record fault in the part read before the
    // syntax fault first: read what was parsed, and report its fault when it
    // lies before. Faults in unfinished values lie at the syntax fault.
    const JsonError& syntax = parsed.error();
    if (auto st = read(value); !st) {
      const JsonPosition at = st.error().position();
      const JsonPosition limit = syntax.position();
      if (at.line != 0 && (at.line < limit.line || (at.line == limit.line && at.column < limit.column))) {
        return st;
      }
    }
    return parsed;
  }
  if (auto st = read(value); !st) return st;
  // Trailing text is checked only after the record read succeeds, so a record fault outranks
  // trailing characters.
  return check_json_end(text, parser.offset());
}

nlohmann::json to_nlohmann(const JsonValue& value) {
  switch (value.type) {
    case JsonType::Null:
      return nullptr;
    case JsonType::Bool:
      return value.boolean;
    case JsonType::Number:
      switch (value.number_kind) {
        case JsonNumberKind::PosInt:
          return value.u64;
        case JsonNumberKind::NegInt:
          return value.i64;
        case JsonNumberKind::Float:
          return value.f64;
      }
      return nullptr;
    case JsonType::String:
      return value.text;
    case JsonType::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const JsonValue& item : value.items) out.push_back(to_nlohmann(item));
      return out;
    }
    case JsonType::Object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by key means a later duplicate key replaces the earlier one's value.
      for (const JsonMember& member : value.members) out[member.key] = to_nlohmann(member.value);
      return out;
    }
  }
  return nullptr;
}

// ---- Messages ----

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // decode_utf8 moves pos past a decoded character; when it fails, the byte at pos is written as
    // \x with two hex digits and pos steps one byte on.
    auto decoded = decode_utf8(text, &pos);
    if (!decoded) {
      // Not reachable for parsed JSON text; keep the byte visible.
      out += "\\x";
      append_hex_byte(out, static_cast<std::uint8_t>(text[pos]));
      ++pos;
      first = false;
      continue;
    }
    const char32_t c = *decoded;
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        // first is true only for the first character, so a grapheme-extending mark is escaped only
        // at the start; printable characters are copied as their source bytes.
        if (is_unprintable(c, first)) {
          append_braced_unicode_escape(out, static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
    first = false;
  }
  out += "\"";
  return out;
}

std::string describe_unexpected(const JsonValue& value) {
  switch (value.type) {
    case JsonType::Null:
      return "null";
    case JsonType::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonType::Number:
      switch (value.number_kind) {
        case JsonNumberKind::PosInt:
          return "integer `" + std::to_string(value.u64) + "`";
        case JsonNumberKind::NegInt:
          return "integer `" + std::to_string(value.i64) + "`";
        case JsonNumberKind::Float:
          return "floating point `" + format_double_plain(value.f64) + "`";
      }
      return "number";
    case JsonType::String:
      return "string " + debug_quote(value.text);
    case JsonType::Array:
      return "sequence";
    case JsonType::Object:
      return "map";
  }
  return "value";
}

JsonError invalid_type(const JsonValue& value, std::string_view expected) {
  // Reads like "invalid type: integer `5`, expected a string", placed by fault_position.
  return JsonError::data("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected),
                         fault_position(value));
}

JsonError invalid_value(const JsonValue& value, std::string_view expected) {
  return JsonError::data("invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected),
                         fault_position(value));
}

JsonError unknown_variant(const JsonValue& value, std::string_view variant,
                          std::span<const std::string_view> expected) {
  std::string description = "unknown variant `" + std::string(variant) + "`";
  if (expected.empty()) {
    description += ", there are no variants";
  } else {
    description += ", expected " + backticked_list(expected);
  }
  return JsonError::data(std::move(description), fault_position(value));
}

JsonError invalid_length(std::size_t found, std::string_view expected) {
  // These three carry no position; callers add one through fix_position.
  return JsonError::data("invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

JsonError missing_field(std::string_view key) {
  return JsonError::data("missing field `" + std::string(key) + "`");
}

JsonError duplicate_field(std::string_view key) {
  return JsonError::data("duplicate field `" + std::string(key) + "`");
}

// ---- Typed conversions ----

JsonStatus read_into(const JsonValue& value, std::string& out) {
  if (value.type != JsonType::String) return std::unexpected(invalid_type(value, "a string"));
  out = value.text;
  return {};
}

JsonStatus read_into(const JsonValue& value, std::filesystem::path& out) {
  if (value.type != JsonType::String) return std::unexpected(invalid_type(value, "path string"));
  out = std::filesystem::path(value.text);
  return {};
}

JsonStatus read_into(const JsonValue& value, bool& out) {
  if (value.type != JsonType::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.boolean;
  return {};
}

JsonStatus read_into(const JsonValue& value, std::uint32_t& out) { return read_integer(value, out, "u32"); }
JsonStatus read_into(const JsonValue& value, std::uint64_t& out) { return read_integer(value, out, "u64"); }
JsonStatus read_into(const JsonValue& value, std::int64_t& out) { return read_integer(value, out, "i64"); }

JsonStatus read_into(const JsonValue& value, double& out) {
  if (value.type != JsonType::Number) return std::unexpected(invalid_type(value, "f64"));
  switch (value.number_kind) {
    case JsonNumberKind::PosInt:
      // Integers become doubles, so magnitudes beyond 2^53 may round.
      out = static_cast<double>(value.u64);
      break;
    case JsonNumberKind::NegInt:
      out = static_cast<double>(value.i64);
      break;
    case JsonNumberKind::Float:
      out = value.f64;
      break;
  }
  return {};
}

JsonStatus read_into(const JsonValue& value, nlohmann::json& out) {
  // Any value converts, so this overload never fails.
  out = to_nlohmann(value);
  return {};
}

// ---- StructReader ----

StructReader::StructReader(std::string name) : name_(std::move(name)) {}

StructReader& StructReader::field(std::string key, FieldPresence presence, FieldReader read) {
  // Fields are kept in registration order, which is also the element order read_sequence expects.
  fields_.push_back(Field{std::move(key), presence, std::move(read)});
  return *this;
}

StructReader& StructReader::keep_unknown(std::map<std::string, nlohmann::json>& out) {
  // Only a pointer to `out` is kept, so the map must outlive every read made through this reader.
  unknown_ = &out;
  return *this;
}

StructReader& StructReader::allow_sequence(bool allow) {
  allow_sequence_ = allow;
  return *this;
}

std::string StructReader::expected() const { return "struct " + name_; }

JsonStatus StructReader::read(const JsonValue& value) const {
  if (value.type == JsonType::Object) return read_object(value);
  // An array is accepted only after allow_sequence(true); any other type is an invalid type naming
  // the struct.
  if (value.type == JsonType::Array && allow_sequence_) return read_sequence(value);
  return std::unexpected(invalid_type(value, expected()));
}

JsonStatus StructReader::read_object(const JsonValue& value) const {
  // seen has one flag per registered field; unknown keys are not tracked, so a repeated unknown
  // key overwrites its entry in the map.
  std::vector<bool> seen(fields_.size(), false);
  for (const JsonMember& member : value.members) {
    std::size_t index = fields_.size();
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].key == member.key) {
        index = k;
        break;
      }
    }
    if (index == fields_.size()) {
      if (unknown_ != nullptr) (*unknown_)[member.key] = to_nlohmann(member.value);
      continue;
    }
    const Field& field = fields_[index];
    // The second occurrence of a key is reported at its key_end, just before its colon.
    if (seen[index]) return std::unexpected(duplicate_field(field.key).fix_position(member.key_end));
    seen[index] = true;
    // An optional field holding null is skipped but counts as seen, so a later repeat is still a
    // duplicate.
    if (field.presence == FieldPresence::Optional && member.value.is_null()) continue;
    if (auto st = field.read(member.value); !st) {
      JsonError error = st.error();
      // A position set by the field reader stands; only an error without one gets the point just
      // after the member's value.
      error.fix_position(member.value.after);
      return std::unexpected(std::move(error));
    }
  }
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].presence == FieldPresence::Required && !seen[k]) {
      // A missing required field is reported just past the object's closing brace.
      return std::unexpected(missing_field(fields_[k].key).fix_position(value.after));
    }
  }
  return {};
}

JsonStatus StructReader::read_sequence(const JsonValue& value) const {
  const std::size_t found = value.items.size();
  // Elements are matched to fields by index; extra elements are not read by any field.
  const std::size_t count = std::min(found, fields_.size());
  for (std::size_t k = 0; k < count; ++k) {
    const Field& field = fields_[k];
    const JsonValue& item = value.items[k];
    if (field.presence == FieldPresence::Optional && item.is_null()) continue;
    if (auto st = field.read(item); !st) {
      JsonError error = st.error();
      error.fix_position(item.after);
      return std::unexpected(std::move(error));
    }
  }
  // The first required field with no element fails the whole read: three fields with the third
  // required and two elements give "invalid length 2, expected struct X with 3 elements".
  for (std::size_t k = count; k < fields_.size(); ++k) {
    if (fields_[k].presence == FieldPresence::Required) {
      return std::unexpected(
          invalid_length(found, expected() + " with " + std::to_string(fields_.size()) + " elements")
              .fix_position(value.after));
    }
  }
  // Extra elements are checked last, so a fault inside a matched element is reported first.
  if (found > fields_.size()) {
    // The first element beyond the record is where a streaming reader
    // expected the closing bracket.
    JsonPosition at = value.items[fields_.size()].before;
    // Adding one follows the peek convention, so the column includes the first byte of the extra
    // element.
    ++at.column;
    return std::unexpected(syntax_error(kTrailingCharacters, at));
  }
  return {};
}

}  // namespace sarnix::common
