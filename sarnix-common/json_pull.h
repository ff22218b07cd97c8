#pragma once
// A single-pass JSON reader for records whose shape the caller knows: it
// walks the text once, hands out strings as views (into the text itself when
// they hold no escape), and builds no tree.
//
// It accepts exactly the JSON that parse_json accepts and nothing more, but it
// does not word faults: every operation answers true (or a step) when the text
// goes on as expected and false (JsonPullStep::Declined) for anything else:
// malformed text, a number that is not the asked-for kind, nesting deeper than
// kJsonMaxDepth, a value of another type. The caller then gives up on the
// quick pass and runs the strict reader (json_reader.h) over the same bytes,
// which is the one authority on what is wrong and how the error reads.
//
// Every string it hands out, keys and skipped values included, was checked to
// be UTF-8; a text that reaches finish() holds only UTF-8.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sarnix-common/json_reader.h"

namespace sarnix::common {

// The length of the run of plain string text at the start of `text`: bytes
// that are no quote, no backslash, no control byte and plain ASCII. The
// vector form and the byte-by-byte form give the same answer.
std::size_t json_plain_run(std::string_view text);
std::size_t json_plain_run_scalar(std::string_view text);

// The length of the run of JSON white space (blank, tab, CR, LF) at the start
// of `text`; again a vector form and a byte-by-byte form.
std::size_t json_space_run(std::string_view text);
std::size_t json_space_run_scalar(std::string_view text);

// Where a walk over members or elements stands.
enum class JsonPullStep { Item, End, Declined };

// Where a streaming reader gets its bytes: fills at most `room` bytes at
// `out` and answers how many (0 at the end of the input), or nullopt when
// reading failed.
using JsonPullSource = std::function<std::optional<std::size_t>(char* out, std::size_t room)>;

// What the next value is, judged by its first byte.
enum class JsonPullKind { Null, Bool, Number, String, Array, Object, Invalid };

class JsonPullReader {
 public:
  // Reads `text`, which is the whole input.
  explicit JsonPullReader(std::string_view text) : s_(text), at_input_end_(true) {}

  // Reads the input of `source` through a buffer of about `read_size` bytes,
  // which grows only when one unit of the caller's (see refill) is longer.
  // The reader starts empty: every operation fails as starved() until
  // refill() brought bytes.
  JsonPullReader(JsonPullSource source, std::size_t read_size);

  // A point in the input to come back to.
  struct Mark {
    std::size_t offset = 0;
    std::size_t depth = 0;
    std::bitset<kJsonMaxDepth + 1> had_element;
  };
  Mark mark() const { return Mark{i_, depth_, had_element_}; }

  // Whether the last failure came from the end of the bytes read so far
  // rather than from the input itself: more input may decide otherwise.
  bool starved() const { return starved_; }

  // After a starved failure: drops the bytes before `mark`, reads more, and
  // goes back to `mark`; every view handed out since is gone. False when the
  // source fails (the failure then stands); at the input's end it succeeds
  // once more so that the caller's retry sees the true end.
  bool refill(const Mark& mark);

  // The kind of the next value (white space skipped); Invalid at the end of
  // the text or before a byte that starts no value.
  JsonPullKind peek();

  // Enters the object or array that comes next; false for anything else or
  // when it would nest deeper than kJsonMaxDepth.
  bool begin_object();
  bool begin_array();

  // In an object: Item with the next member's key (the reader then stands
  // before its value), End after the closing brace.
  JsonPullStep next_member(std::string_view& key);
  // In an array: Item when another element follows (the reader stands before
  // it), End after the closing bracket.
  JsonPullStep next_element();

  // Reads the next value as a string. The view lives as long as the text, or
  // for escaped strings until clear_scratch().
  bool read_string(std::string_view& out);
  // Consumes a null if one comes next; false (nothing consumed) otherwise.
  bool take_null();
  // Integers written without fraction or exponent, within the type's range
  // ("-0" is 0); anything else declines.
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  // Checks and passes over the next value, whatever it is.
  bool skip_value();

  // True when only white space is left.
  bool finish();

  // Releases the decoded copies of escaped strings handed out so far.
  void clear_scratch() { scratch_.clear(); }

 private:
  struct Number {
    bool negative = false;
    bool is_float = false;
    bool overflow = false;  // an integer beyond 64 bits
    std::uint64_t magnitude = 0;
  };

  // Whether `n` more bytes are there; when not and more input may come, the
  // failure that follows is a starved one.
  bool need(std::size_t n) {
    if (s_.size() - i_ >= n) return true;
    if (!at_input_end_) starved_ = true;
    return false;
  }

  // Most calls find no white space at all: that test stays inline.
  void skip_space() {
    if (i_ < s_.size() && is_space(s_[i_])) skip_space_run();
  }
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  void skip_space_run();
  bool begin(JsonPullKind kind);
  // Past the separator before the next element, or the closing `close`.
  JsonPullStep step_in(char close);
  bool scan_number(Number& out);
  bool scan_string(std::string_view& out);
  bool decode_escaped(std::size_t start, std::string_view& out);
  bool skip_container(char open);

  std::string_view s_;
  bool at_input_end_ = false;
  bool starved_ = false;
  JsonPullSource source_;
  std::size_t read_size_ = 0;
  std::string buffer_;  // streaming only: s_ is its filled part
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  // Whether the open container at each depth already had an element.
  std::bitset<kJsonMaxDepth + 1> had_element_;
  std::deque<std::string> scratch_;
};

}  // namespace sarnix::common
