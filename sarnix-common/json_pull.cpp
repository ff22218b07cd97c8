/*
 * Reads JSON by pulls over a buffer that refill fills from a JsonPullSource callable. A caller
 * peeks at the next value's kind, then reads a scalar, skips the value, or opens a container with
 * begin_object or begin_array. It then loops on next_member or next_element until End, reading one
 * value after each Item, and finish tells whether the input ended with only space left. Nesting is
 * a depth counter plus one had_element_ flag per level, which decides whether a comma is needed.
 * Strings come back as views into the buffer, or into a scratch_ string when escapes were decoded.
 * refill moves the buffer's bytes and clears scratch_, so such views do not outlive it.
 */
#include "sarnix-common/json_pull.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>

#include "sarnix-common/hex.h"
#include "sarnix-common/unicode.h"

namespace sarnix::common {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Covers printable ASCII other than the quote and backslash. A control byte ends a run and is then
// refused, and a byte from 0x80 ends it to be checked as UTF-8.
bool is_plain_string_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

}  // namespace

std::size_t json_plain_run_scalar(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_plain_string_byte(text[n])) ++n;
  return n;
}

std::size_t json_space_run_scalar(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_json_space(text[n])) ++n;
  return n;
}

namespace {

#if defined(__SSE2__)

// Each 16-byte chunk yields a mask with one bit per byte that ends the run, and the lowest set bit
// gives that byte's offset. E.g. a quote at byte 3 of the chunk at n gives n + 3.
inline std::size_t plain_run(std::string_view text) {
  const char* data = text.data();
  std::size_t n = 0;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Signed compare: bytes of 0x80 and above are negative, so "less than
  // 0x20" catches control bytes and non-ASCII bytes alike.
  const __m128i space = _mm_set1_epi8(0x20);
  while (text.size() - n >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                      _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    n += 16;
  }
  return n + json_plain_run_scalar(text.substr(n));
}

inline std::size_t space_run(std::string_view text) {
  const char* data = text.data();
  std::size_t n = 0;
  while (text.size() - n >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n));
    const __m128i white = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r'))));
    // Flipping the 16 mask bits marks the bytes that are not space, so a chunk of only space gives
    // 0 and the scan moves on.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(white)) ^ 0xFFFFu;
    if (mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(mask));
    n += 16;
  }
  return n + json_space_run_scalar(text.substr(n));
}

#else

inline std::size_t plain_run(std::string_view text) { return json_plain_run_scalar(text); }
inline std::size_t space_run(std::string_view text) { return json_space_run_scalar(text); }

#endif

}  // namespace

std::size_t json_plain_run(std::string_view text) { return plain_run(text); }
std::size_t json_space_run(std::string_view text) { return space_run(text); }

// A read size of 0 becomes 1, so every refill asks the source for at least one byte. starved_
// starts set because nothing has been read yet.
JsonPullReader::JsonPullReader(JsonPullSource source, std::size_t read_size)
    : starved_(true), source_(std::move(source)), read_size_(std::max<std::size_t>(read_size, 1)) {}

// Example: with 100 bytes read and a mark at 60, the 40 kept bytes move to the front, room is
// max(read_size_, 40), and the source fills the rest. Returns false at the input's end, without a
// source, or when the source returns nullopt.
bool JsonPullReader::refill(const Mark& mark) {
  if (at_input_end_ || !source_) return false;
  const std::size_t kept = s_.size() - mark.offset;
  if (kept > 0 && mark.offset > 0) std::memmove(buffer_.data(), buffer_.data() + mark.offset, kept);
  // Room for at least one read, and for as much as is kept: a unit longer
  // than the buffer makes it double, so re-reading the unit stays linear.
  const std::size_t room = std::max(read_size_, kept);
  if (buffer_.size() < kept + room) buffer_.resize(kept + room);
  const std::optional<std::size_t> got = source_(buffer_.data() + kept, buffer_.size() - kept);
  if (!got) return false;
  // A read of zero bytes marks the input's end, after which refill always returns false.
  if (*got == 0) at_input_end_ = true;
  s_ = std::string_view(buffer_.data(), kept + *got);
  i_ = 0;
  // Depth and the per-level flags go back to the mark's values, because the cursor now restarts at
  // the marked bytes.
  depth_ = mark.depth;
  had_element_ = mark.had_element;
  starved_ = false;
  scratch_.clear();
  return true;
}

void JsonPullReader::skip_space_run() { i_ += space_run(s_.substr(i_)); }

// Only the first non-space byte is looked at, and nothing is consumed, so "nul" still peeks as
// Null and then fails in take_null. Having no byte at all also gives Invalid.
JsonPullKind JsonPullReader::peek() {
  skip_space();
  if (!need(1)) return JsonPullKind::Invalid;
  switch (s_[i_]) {
    case 'n':
      return JsonPullKind::Null;
    case 't':
    case 'f':
      return JsonPullKind::Bool;
    case '"':
      return JsonPullKind::String;
    case '[':
      return JsonPullKind::Array;
    case '{':
      return JsonPullKind::Object;
    default:
      return s_[i_] == '-' || is_digit(s_[i_]) ? JsonPullKind::Number : JsonPullKind::Invalid;
  }
}

bool JsonPullReader::begin(JsonPullKind kind) {
  // Refusing at kJsonMaxDepth bounds nesting, and with it the recursion of skip_value through
  // skip_container.
  if (peek() != kind || depth_ == kJsonMaxDepth) return false;
  ++i_;
  had_element_[++depth_] = false;
  return true;
}

bool JsonPullReader::begin_object() { return begin(JsonPullKind::Object); }
bool JsonPullReader::begin_array() { return begin(JsonPullKind::Array); }

// Example: in "[1 2]", after 1 this level's flag is set and the next byte is 2, not a comma, so
// the result is Declined.
JsonPullStep JsonPullReader::step_in(char close) {
  skip_space();
  if (!need(1)) return JsonPullStep::Declined;
  if (s_[i_] == close) {
    ++i_;
    --depth_;
    return JsonPullStep::End;
  }
  if (had_element_[depth_]) {
    if (s_[i_] != ',') return JsonPullStep::Declined;
    ++i_;
    skip_space();
    // "[1,]" and "{"a":1,}" end in a trailing comma, not an empty element.
    if (!need(1) || s_[i_] == close) return JsonPullStep::Declined;
  }
  had_element_[depth_] = true;
  return JsonPullStep::Item;
}

JsonPullStep JsonPullReader::next_member(std::string_view& key) {
  const JsonPullStep step = step_in('}');
  if (step != JsonPullStep::Item) return step;
  // A key must be a string followed, after optional space, by a colon. On Item the cursor is just
  // past the colon.
  if (s_[i_] != '"' || !scan_string(key)) return JsonPullStep::Declined;
  skip_space();
  if (!need(1) || s_[i_] != ':') return JsonPullStep::Declined;
  ++i_;
  return JsonPullStep::Item;
}

JsonPullStep JsonPullReader::next_element() { return step_in(']'); }

bool JsonPullReader::read_string(std::string_view& out) {
  if (peek() != JsonPullKind::String) return false;
  return scan_string(out);
}

bool JsonPullReader::take_null() {
  if (peek() != JsonPullKind::Null || !need(4) || s_.substr(i_, 4) != "null") return false;
  i_ += 4;
  return true;
}

// Floats, overflowing integers and negatives are refused, except "-0", which reads as 0.
bool JsonPullReader::read_u64(std::uint64_t& out) {
  if (peek() != JsonPullKind::Number) return false;
  Number number;
  if (!scan_number(number) || number.is_float || number.overflow) return false;
  if (number.negative && number.magnitude != 0) return false;
  out = number.magnitude;
  return true;
}

bool JsonPullReader::read_i64(std::int64_t& out) {
  if (peek() != JsonPullKind::Number) return false;
  Number number;
  if (!scan_number(number) || number.is_float || number.overflow) return false;
  // 2^63 is the magnitude of the int64 minimum. It is set directly because negating it as int64
  // would overflow: "-9223372036854775808" reads as the minimum, while the same digits without a
  // minus are refused.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!number.negative || number.magnitude == 0) {
    if (number.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(number.magnitude);
    return true;
  }
  if (number.magnitude > kMinMagnitude) return false;
  out = number.magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(number.magnitude);
  return true;
}

// Skipping still checks the grammar, so a malformed value makes the call fail.
bool JsonPullReader::skip_value() {
  switch (peek()) {
    case JsonPullKind::Null:
      return take_null();
    case JsonPullKind::Bool:
      if (s_[i_] == 't' && need(4) && s_.substr(i_, 4) == "true") {
        i_ += 4;
        return true;
      }
      if (s_[i_] == 'f' && need(5) && s_.substr(i_, 5) == "false") {
        i_ += 5;
        return true;
      }
      return false;
    case JsonPullKind::Number: {
      Number number;
      return scan_number(number);
    }
    case JsonPullKind::String: {
      std::string_view ignored;
      return scan_string(ignored);
    }
    case JsonPullKind::Array:
    case JsonPullKind::Object:
      return skip_container(s_[i_]);
    case JsonPullKind::Invalid:
      return false;
  }
  return false;
}

bool JsonPullReader::skip_container(char open) {
  if (open == '[') {
    if (!begin_array()) return false;
    for (;;) {
      const JsonPullStep step = next_element();
      if (step != JsonPullStep::Item) return step == JsonPullStep::End;
      if (!skip_value()) return false;
    }
  }
  if (!begin_object()) return false;
  for (;;) {
    std::string_view key;
    const JsonPullStep step = next_member(key);
    if (step != JsonPullStep::Item) return step == JsonPullStep::End;
    if (!skip_value()) return false;
  }
}

bool JsonPullReader::finish() {
  skip_space();
  // At the end of the bytes read: the input's end, or starved.
  return !need(1) && at_input_end_;
}

// The pre-scan takes any run of digits, signs, dots and exponent letters. The strict grammar below
// then refuses forms such as "012", "1." or "1e".
bool JsonPullReader::scan_number(Number& out) {
  // The whole token must be at hand: its end is the first byte that no
  // number holds, which must have been read (or be the input's end).
  std::size_t end = i_;
  while (end < s_.size() && (is_digit(s_[end]) || s_[end] == '-' || s_[end] == '+' || s_[end] == '.' ||
                             s_[end] == 'e' || s_[end] == 'E')) {
    ++end;
  }
  if (end == s_.size() && !at_input_end_) {
    starved_ = true;
    return false;
  }
  const std::size_t start = i_;
  if (s_[i_] == '-') {
    out.negative = true;
    ++i_;
  }
  if (i_ == s_.size()) return false;
  const char first = s_[i_++];
  if (first == '0') {
    if (i_ < s_.size() && is_digit(s_[i_])) return false;
  } else if (first >= '1' && first <= '9') {
    std::uint64_t magnitude = static_cast<std::uint64_t>(first - '0');
    while (i_ < s_.size() && is_digit(s_[i_])) {
      const auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      // Flags overflow of magnitude * 10 + digit without computing it. At 1844674407370955161,
      // digit 6 overflows (the bound is 1844674407370955160), while digit 5 gives exactly 2^64 -
      // 1. The magnitude then wraps, but both integer reads refuse a flagged number.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) out.overflow = true;
      magnitude = magnitude * 10 + digit;
      ++i_;
    }
    out.magnitude = magnitude;
  } else {
    return false;
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (i_ == s_.size() || !is_digit(s_[i_])) return false;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    out.is_float = true;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ == s_.size() || !is_digit(s_[i_])) return false;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    out.is_float = true;
  }
  // strtod runs only to test finiteness; its value is not kept.
  if (out.is_float || out.overflow) {
    // Read as a double, the number must stay finite ("1e400" is refused).
    const std::string text(s_.substr(start, i_ - start));
    if (!std::isfinite(std::strtod(text.c_str(), nullptr))) return false;
  }
  return true;
}

bool JsonPullReader::scan_string(std::string_view& out) {
  // Without escapes the result is a view straight into the bytes read, between the quotes.
  const std::size_t start = ++i_;  // after the opening quote
  for (;;) {
    i_ += plain_run(s_.substr(i_));
    if (!need(1)) return false;
    const auto byte = static_cast<unsigned char>(s_[i_]);
    if (byte == '"') {
      out = s_.substr(start, i_ - start);
      ++i_;
      return true;
    }
    // At the first backslash the rest is decoded into a copy that starts with the bytes scanned so
    // far.
    if (byte == '\\') return decode_escaped(start, out);
    if (byte < 0x20) return false;
    // A non-ASCII byte must begin a sequence that decode_utf8 accepts, and the cursor jumps past
    // the whole sequence.
    if (byte >= 0x80) {
      std::size_t pos = i_;
      if (!decode_utf8(s_, &pos)) {
        need(4);  // a character cut by the end of the bytes read starves
        return false;
      }
      i_ = pos;
      continue;
    }
    ++i_;
  }
}

// Builds the decoded text in a new scratch_ string and returns a view into it. The loop mirrors
// scan_string, but copies every byte and turns each escape into the character it names.
bool JsonPullReader::decode_escaped(std::size_t start, std::string_view& out) {
  std::string& text = scratch_.emplace_back(s_.substr(start, i_ - start));
  // Reads exactly four hex digits in either case, e.g. "00E9" gives 0xE9. It moves past them only
  // on success.
  auto hex4 = [this](std::uint32_t& value) {
    if (!need(4)) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_digit_value(s_[i_ + k]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    i_ += 4;
    return true;
  };
  for (;;) {
    if (!need(1)) return false;
    const auto byte = static_cast<unsigned char>(s_[i_]);
    if (byte == '"') {
      ++i_;
      out = text;
      return true;
    }
    if (byte < 0x20) return false;
    if (byte >= 0x80) {
      std::size_t pos = i_;
      if (!decode_utf8(s_, &pos)) {
        need(4);
        return false;
      }
      text.append(s_.substr(i_, pos - i_));
      i_ = pos;
      continue;
    }
    ++i_;
    if (byte != '\\') {
      text.push_back(static_cast<char>(byte));
      continue;
    }
    if (!need(1)) return false;
    const char letter = s_[i_++];
    if (const std::optional<char> plain = simple_escape(letter)) {
      text.push_back(*plain);
      continue;
    }
    switch (letter) {
      case 'u': {
        std::uint32_t first = 0;
        // A trailing surrogate with no leading one is refused; any other value outside the leading
        // range is written directly as UTF-8.
        if (!hex4(first) || (first >= 0xDC00 && first <= 0xDFFF)) return false;
        if (first < 0xD800 || first > 0xDBFF) {
          append_utf8(text, static_cast<char32_t>(first));
          break;
        }
        // A leading surrogate needs its trailing half as the next escape.
        std::uint32_t second = 0;
        if (!need(2) || s_.substr(i_, 2) != "\\u") return false;
        i_ += 2;
        if (!hex4(second) || second < 0xDC00 || second > 0xDFFF) return false;
        append_utf8(text, static_cast<char32_t>((((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000));
        break;
      }
      default:
        return false;
    }
  }
}

}  // namespace sarnix::common
