/*
 * Parses one YAML document with libyaml into a tree of YamlNode, then turns that tree into
 * YamlValue by resolving each scalar under the core schema. Parser holds the libyaml parser and
 * one event at a time. TreeBuilder reads those events into nodes, using a stack of open
 * collections and a table of anchors. It keeps a running count of what was written, which caps how
 * far aliases may expand and how deep they may nest. ValueBuilder converts each node once, so
 * aliased subtrees share one value, and it rejects repeated mapping keys using hashes that agree
 * with yaml_values_equal.
 */
#include "src/vault/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velmora {

namespace {

// A tag with this prefix is resolved by read_scalar_value, and ValueBuilder never wraps it as a
// Tagged value.
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Aliases may make a document at most this many times larger than what is
// written in it (nodes and scalar bytes), plus a fixed allowance for small
// documents.
constexpr std::uint64_t kAliasExpansionFactor = 100;
// Example: when a collection closes after 50 units have been written, its expanded size may reach
// 50 * 100 + 10,000 = 15,000.
constexpr std::uint64_t kAliasExpansionAllowance = 10'000;

// Clamps to the maximum instead of wrapping. For example, a = max - 1 and b = 5 gives max, because
// a > max - 5.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

YamlMark to_mark(const yaml_mark_t& mark) { return YamlMark{mark.line + 1, mark.column + 1}; }

// A null pointer gives an empty string, so an absent tag or anchor reads the same as an empty one.
// finish relies on this to mean "no anchor".
std::string to_string(const yaml_char_t* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Any other style, such as the library's "any" style, maps to Plain, which read_scalar_value
// treats as open to implicit typing.
YamlScalarStyle to_style(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlScalarStyle::Folded;
    default:
      return YamlScalarStyle::Plain;
  }
}

// Owns a libyaml parser and its current event.
class Parser {
 public:
  // ok_ records whether initialisation worked. If it did not, next() always fails and the
  // destructor skips yaml_parser_delete. libyaml reads straight from text's buffer, so that buffer
  // must outlive the Parser. The encoding is fixed to UTF-8 instead of detected.
  explicit Parser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
      yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
  }
  // The event is deleted only when one is held, because after a failed or missing parse event_
  // holds nothing libyaml allocated.
  ~Parser() {
    if (has_event_) yaml_event_delete(&event_);
    if (ok_) yaml_parser_delete(&parser_);
  }
  // A copy would own the same libyaml state and free it twice.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Moves to the next event; the previous one is released.
  YamlStatus next() {
    if (!ok_) return std::unexpected(YamlError("cannot start the YAML parser"));
    // Freeing the previous event here makes any reference taken from event() invalid after this
    // call.
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    // On failure has_event_ stays false, so the destructor does not delete a partly filled event.
    if (yaml_parser_parse(&parser_, &event_) == 0) return std::unexpected(parser_error());
    has_event_ = true;
    return {};
  }
  const yaml_event_t& event() const { return event_; }

 private:
  YamlError parser_error() const {
    std::string message = parser_.problem != nullptr ? parser_.problem : "malformed YAML";
    if (parser_.context != nullptr) {
      message += " (";
      message += parser_.context;
      message += " at line " + std::to_string(parser_.context_mark.line + 1) + " column " +
                 std::to_string(parser_.context_mark.column + 1) + ")";
    }
    if (parser_.error == YAML_MEMORY_ERROR) message = "out of memory while parsing YAML";
    return YamlError(std::move(message), to_mark(parser_.problem_mark));
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
};

// Builds the node tree from the event stream of one document.
class TreeBuilder {
 public:
  // Pulls events until the stream ends. Any parser error or limit error stops at once. The result
  // is root_, which stays null for a stream with no document.
  YamlResult<YamlNodePtr> run(Parser& parser) {
    for (;;) {
      if (auto step = parser.next(); !step) return std::unexpected(step.error());
      const yaml_event_t& event = parser.event();
      const YamlMark mark = to_mark(event.start_mark);
      switch (event.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          return root_;
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document_) {
            // Only a single document is accepted, so the anchor table never has to span documents.
            return std::unexpected(YamlError("more than one YAML document in the text", mark));
          }
          seen_document_ = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          // Clearing the anchors drops the table's references. Nodes reached through aliases stay
          // alive through the tree.
          anchors_.clear();
          break;
        case YAML_SCALAR_EVENT: {
          auto node = std::make_shared<YamlNode>();
          node->kind = YamlNodeKind::Scalar;
          node->mark = mark;
          node->tag = to_string(event.data.scalar.tag);
          // The length is used, not a terminator, so NUL bytes inside the scalar are kept.
          node->text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
          node->style = to_style(event.data.scalar.style);
          if (auto done = finish(std::move(node), to_string(event.data.scalar.anchor)); !done) return std::unexpected(done.error());
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // The check runs before the push, so at most kMaxYamlDepth collections are open at once.
          // Aliases can nest deeper than this; finish_collection catches that through height.
          if (open_.size() >= kMaxYamlDepth) {
            return std::unexpected(YamlError(
                "YAML nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels", mark));
          }
          auto node = std::make_shared<YamlNode>();
          const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
          node->kind = sequence ? YamlNodeKind::Sequence : YamlNodeKind::Mapping;
          node->mark = mark;
          node->tag = to_string(sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag);
          open_.push_back(Open{std::move(node),
                               to_string(sequence ? event.data.sequence_start.anchor
                                                  : event.data.mapping_start.anchor),
                               nullptr});
          // Each collection adds 1 to written_, matching the 1 it adds to its own expanded_size.
          ++written_;
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // The parser pairs each end event with a start, so open_.back() is the matching
          // collection.
          Open done = std::move(open_.back());
          open_.pop_back();
          // A mapping that closes on a key with no value is rejected, rather than keeping an
          // unpaired key.
          if (done.pending_key) {
            return std::unexpected(YamlError("mapping key without a value", done.node->mark));
          }
          if (auto finished = finish_collection(std::move(done)); !finished) return std::unexpected(finished.error());
          break;
        }
        case YAML_ALIAS_EVENT: {
          // An alias shares the completed node itself, so the tree becomes a graph with shared
          // subtrees. It adds only 1 to written_, while the parent counts the node's full
          // expanded_size.
          const std::string name = to_string(event.data.alias.anchor);
          auto found = anchors_.find(name);
          if (found == anchors_.end()) {
            return std::unexpected(YamlError("unknown anchor *" + name, mark));
          }
          ++written_;
          if (auto attached = attach(found->second); !attached) return std::unexpected(attached.error());
          break;
        }
      }
    }
  }

 private:
  // A collection whose end event has not arrived. Its anchor waits here until the node is
  // complete. pending_key holds a mapping key until its value comes.
  struct Open {
    std::shared_ptr<YamlNode> node;
    std::string anchor;
    YamlNodePtr pending_key;
  };

  YamlStatus finish(std::shared_ptr<YamlNode> node, const std::string& anchor) {
    // A scalar weighs its text too: the readers copy the text of every alias
    // that names it, so a long text repeated by aliases costs its length each
    // time.
    node->expanded_size = saturating_add(1, node->text.size());
    // Example: the scalar "hello" gets expanded_size 6, and written_ grows by 6.
    written_ = saturating_add(written_, node->expanded_size);
    YamlNodePtr shared = std::move(node);
    // An anchor becomes usable only once its node is complete, so an alias
    // can never name one of its own ancestors.
    if (!anchor.empty()) anchors_[anchor] = shared;
    // attach puts the node under the innermost open collection, or makes it the root when none is
    // open.
    return attach(shared);
  }

  // The height is 1 plus the largest child height. The expanded size is 1 plus the children's
  // sizes, and an aliased child counts in full each time it appears. Example: [*a, *a, *a] with a
  // = "xy" (size 3) gives 1 + 3 + 3 + 3 = 10. The limit uses written_ for everything parsed so
  // far, not only this subtree.
  YamlStatus finish_collection(Open done) {
    std::shared_ptr<YamlNode>& node = done.node;
    std::size_t height = 0;
    std::uint64_t size = 1;
    auto account = [&](const YamlNodePtr& child) {
      height = std::max(height, child->height);
      size = saturating_add(size, child->expanded_size);
    };
    for (const auto& item : node->items) account(item);
    for (const auto& pair : node->pairs) {
      account(pair.key);
      account(pair.value);
    }
    node->height = height + 1;
    node->expanded_size = size;
    // A subtree reached through an alias brings its own height, so nesting can exceed the
    // open-stack check without ever having that many collections open.
    if (node->height > kMaxYamlDepth) {
      return std::unexpected(YamlError(
          "YAML nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels through aliases",
          node->mark));
    }
    // The multiplication is guarded: if written_ is above max / 100, the limit saturates to max
    // instead of overflowing.
    const std::uint64_t limit =
        saturating_add(written_ > std::numeric_limits<std::uint64_t>::max() / kAliasExpansionFactor
                           ? std::numeric_limits<std::uint64_t>::max()
                           : written_ * kAliasExpansionFactor,
                       kAliasExpansionAllowance);
    if (node->expanded_size > limit) {
      return std::unexpected(
          YamlError("YAML aliases expand the document too far (repetition limit exceeded)", node->mark));
    }
    YamlNodePtr shared = std::move(node);
    // A repeated anchor name replaces the earlier entry in both finish and here, so later aliases
    // name the newest node.
    if (!done.anchor.empty()) anchors_[done.anchor] = shared;
    return attach(shared);
  }

  // A sequence appends the node. A mapping alternates: a node is held as the key until the next
  // node arrives as its value. Example: for "a: 1, b: 2", a is held, 1 completes the pair (a, 1),
  // then b and 2 do the same.
  YamlStatus attach(const YamlNodePtr& node) {
    if (open_.empty()) {
      root_ = node;
      return {};
    }
    Open& parent = open_.back();
    if (parent.node->is_sequence()) {
      parent.node->items.push_back(node);
    } else if (!parent.pending_key) {
      parent.pending_key = node;
    } else {
      parent.node->pairs.push_back(YamlPair{std::move(parent.pending_key), node});
      parent.pending_key = nullptr;
    }
    return {};
  }

  std::vector<Open> open_;
  std::unordered_map<std::string, YamlNodePtr> anchors_;
  YamlNodePtr root_;
  bool seen_document_ = false;
  // Nodes plus scalar bytes written so far, plus one for each alias. This is the base of the
  // expansion limit.
  std::uint64_t written_ = 0;
};

// Only these spellings count as null, and empty text does too. "nULL" stays a string.
bool is_null_word(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Only three spellings each, so words such as "yes" or "on" stay strings.
std::optional<bool> bool_word(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool all_of_digits(std::string_view text, int base) {
  // Empty digits are rejected, so "0x", "0o", "+" and "" are not integers. Any base other than 8
  // or 16 is checked as decimal.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [base](char c) {
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return c >= '0' && c <= '9';
  });
}

// Whether a decimal text (digits, an optional point and fraction, an optional
// exponent, no sign) is below one: the power of ten of its first significant
// digit is negative. Decides which way a value beyond the double range lies.
bool is_below_one(std::string_view body) {
  // Example: "0.005e2" has point 1 and first digit at 4, giving order -3; the exponent 2 makes it
  // -1, which is below one. "123e-400" gives order 2 - 400 = -398.
  const std::size_t exponent_at = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, exponent_at);
  // With no point, every digit is an integer digit, so the point is placed at the end of the
  // mantissa.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // With no nonzero digit the value is zero, which counts as below one, so an underflow reads as
  // 0.
  if (first == std::string_view::npos) return true;
  std::int64_t order = first < point ? static_cast<std::int64_t>(point - first - 1)
                                     : -static_cast<std::int64_t>(first - point);
  if (exponent_at != std::string_view::npos) {
    std::string_view exponent = body.substr(exponent_at + 1);
    const bool negative = exponent.starts_with('-');
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    // Saturates far beyond any double exponent, so the sum cannot overflow.
    std::int64_t magnitude = 0;
    for (char c : exponent) magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), 1'000'000'000);
    order += negative ? -magnitude : magnitude;
  }
  return order < 0;
}

// Accepts an optional sign, the .inf words, the .nan words, or decimal digits with a point and
// exponent. Anything else gives nullopt. The result is the nearest double, with overflow going to
// infinity and underflow to zero.
std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // [0-9]+(\.[0-9]*)? or \.[0-9]+, then an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // A lone "." or an empty body is not a number. "1." and ".5" both pass.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent marker without digits, as in "1e" or "1e+", is rejected.
    if (exp_digits == 0) return std::nullopt;
  }
  // Trailing characters, as in "1.5x", reject the whole text.
  if (i != body.size()) return std::nullopt;
  // from_chars wants a digit before the point.
  std::string normalised = negative ? "-" : "";
  // body is not empty here because some digit was counted. ".5" becomes "0.5", and "-.5" becomes
  // "-0.5".
  if (body[0] == '.') normalised += '0';
  normalised.append(body);
  double value = 0.0;
  // from_chars does not accept a leading '+'. That is why the sign was stripped and only '-' is
  // added back.
  auto [end, ec] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  // On this error from_chars leaves value unchanged, so the sign and size are worked out here.
  // Example: "1e999" gives infinity, and "-1e-999" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: the nearest representable value.
    value = is_below_one(body) ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) value = -value;
    return value;
  }
  if (ec != std::errc() || end != normalised.data() + normalised.size()) return std::nullopt;
  return value;
}

// Integers of the core schema: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+. A
// decimal beyond 64 bits reads as a float; other forms that overflow do not
// read as numbers.
std::optional<YamlNumber> parse_int_text(std::string_view text) {
  // Example: "-9223372036854775808" gives Negative with the int64 minimum. "-9223372036854775809"
  // gives Float. "18446744073709551616" overflows 64 bits and reads as a Float through
  // parse_float_text.
  YamlNumber number;
  int base = 10;
  std::string_view digits = text;
  bool negative = false;
  // The hex and octal prefixes are matched only in lowercase and only without a sign, and a sign
  // is read only for decimal.
  if (text.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (text.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  } else if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_of_digits(digits, base)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range || end != digits.data() + digits.size()) {
    if (base != 10) return std::nullopt;
    auto value = parse_float_text(text);
    if (!value) return std::nullopt;
    number.form = YamlNumber::Form::Float;
    number.float_value = *value;
    return number;
  }
  // "-0" and "+5" both give Unsigned, so there is no negative integer zero.
  if (!negative || magnitude == 0) {
    number.form = YamlNumber::Form::Unsigned;
    number.unsigned_value = magnitude;
    return number;
  }
  // 2^63 is the size of the int64 minimum, which cannot be made by negating an int64, so it is
  // handled on its own.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) {
    number.form = YamlNumber::Form::Float;
    number.float_value = -static_cast<double>(magnitude);
    return number;
  }
  number.form = YamlNumber::Form::Negative;
  number.negative_value =
      magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return number;
}


YamlError tag_mismatch(const YamlNode& node, std::string_view type) {
  return YamlError("invalid value: string \"" + node.text + "\", expected " + std::string(type) +
                       " for tag " + node.tag,
                   node.mark);
}

}  // namespace

// The mark already holds one-based numbers from to_mark.
std::string YamlError::display() const {
  if (!mark_) return message_;
  return message_ + " at line " + std::to_string(mark_->line) + " column " + std::to_string(mark_->column);
}

// Only a plain untagged scalar counts, so the quoted "null" and "!!null null" are not plain nulls.
bool YamlNode::is_plain_null() const {
  return is_scalar() && style == YamlScalarStyle::Plain && tag.empty() && is_null_word(text);
}

bool YamlNode::is_empty_value() const {
  return is_scalar() && style == YamlScalarStyle::Plain && tag.empty() && text.empty();
}

// If parse_plain_block_yaml yields a result, whatever it holds is returned as is. The libyaml
// parse runs only when it yields nothing.
YamlResult<YamlNodePtr> parse_yaml(std::string_view text) {
  if (auto quick = parse_plain_block_yaml(text)) return std::move(*quick);
  return parse_yaml_full(text);
}

YamlResult<YamlNodePtr> parse_yaml_full(std::string_view text) {
  Parser parser(text);
  // A TreeBuilder is used once, because seen_document_ and root_ persist across run.
  TreeBuilder builder;
  return builder.run(parser);
}

// A value left unchanged stands for a string. Explicit core tags are checked against the text, and
// a mismatch is an error. Other tags, such as "!foo", fall through to the implicit rules below, so
// "!foo 12" still reads as the number 12.
YamlResult<YamlScalarValue> read_scalar_value(const YamlNode& node) {
  YamlScalarValue value;
  if (!node.is_scalar()) return std::unexpected(YamlError("not a scalar", node.mark));
  std::string_view core;
  if (node.tag.starts_with(kCoreTagPrefix)) core = std::string_view(node.tag).substr(kCoreTagPrefix.size());
  if (core == "str") return value;
  if (core == "null") {
    if (!is_null_word(node.text)) return std::unexpected(tag_mismatch(node, "null"));
    value.type = YamlScalarValue::Type::Null;
    return value;
  }
  if (core == "bool") {
    auto word = bool_word(node.text);
    if (!word) return std::unexpected(tag_mismatch(node, "a boolean"));
    value.type = YamlScalarValue::Type::Bool;
    value.boolean = *word;
    return value;
  }
  // "!!int 1.5" fails. A decimal beyond 64 bits is still accepted, but in Float form.
  if (core == "int") {
    auto number = parse_int_text(node.text);
    if (!number) return std::unexpected(tag_mismatch(node, "an integer"));
    value.type = YamlScalarValue::Type::Number;
    value.number = *number;
    return value;
  }
  if (core == "float") {
    // Integer text is allowed under the float tag and is converted, so "!!float 3" gives 3.0. The
    // result is always in Float form.
    auto number = parse_int_text(node.text);
    std::optional<double> as_float;
    if (number) {
      as_float = number->form == YamlNumber::Form::Unsigned   ? static_cast<double>(number->unsigned_value)
                 : number->form == YamlNumber::Form::Negative ? static_cast<double>(number->negative_value)
                                                              : number->float_value;
    } else {
      as_float = parse_float_text(node.text);
    }
    if (!as_float) return std::unexpected(tag_mismatch(node, "a float"));
    value.type = YamlScalarValue::Type::Number;
    value.number.form = YamlNumber::Form::Float;
    value.number.float_value = *as_float;
    return value;
  }
  // The non-specific tag "!" and every non-plain style mean a string.
  if (node.style != YamlScalarStyle::Plain || node.tag == "!") return value;
  // The order matters: null, then bool, then integer, then float. Empty text resolves to null, and
  // "1.0" fails as an integer but reads as a float. Text that matches none of these stays a
  // string.
  if (is_null_word(node.text)) {
    value.type = YamlScalarValue::Type::Null;
  } else if (auto word = bool_word(node.text)) {
    value.type = YamlScalarValue::Type::Bool;
    value.boolean = *word;
  } else if (auto number = parse_int_text(node.text)) {
    value.type = YamlScalarValue::Type::Number;
    value.number = *number;
  } else if (auto real = parse_float_text(node.text)) {
    value.type = YamlScalarValue::Type::Number;
    value.number.form = YamlNumber::Form::Float;
    value.number.float_value = *real;
  }
  return value;
}

std::string describe_yaml_node(const YamlNode& node) {
  if (node.is_sequence()) return "sequence";
  if (node.is_mapping()) return "mapping";
  auto value = read_scalar_value(node);
  // A tag mismatch is not reported here; the node is described as the string it was written as.
  if (!value) return "string \"" + node.text + "\"";
  switch (value->type) {
    case YamlScalarValue::Type::Null:
      return "null";
    case YamlScalarValue::Type::Bool:
      return value->boolean ? "boolean `true`" : "boolean `false`";
    case YamlScalarValue::Type::Number:
      return describe_yaml_number(value->number);
    case YamlScalarValue::Type::String:
      break;
  }
  return "string \"" + node.text + "\"";
}

// Floats use the shortest form that reads back the same. A point is added when the text has none,
// so the float 2 shows as "2.0" and cannot be mistaken for an integer.
std::string describe_yaml_number(const YamlNumber& number) {
  switch (number.form) {
    case YamlNumber::Form::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case YamlNumber::Form::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case YamlNumber::Form::Float: {
      const double value = number.float_value;
      if (std::isnan(value)) return "floating point `.nan`";
      if (std::isinf(value)) return value < 0 ? "floating point `-.inf`" : "floating point `.inf`";
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      std::string text(buffer, ec == std::errc() ? end : buffer);
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
  }
  return "number";
}

std::string describe_yaml_value(const YamlValue& value) {
  switch (value.kind) {
    case YamlValue::Kind::Null:
      return "null";
    case YamlValue::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case YamlValue::Kind::Number:
      return describe_yaml_number(value.number);
    case YamlValue::Kind::String:
      return "string \"" + value.string + "\"";
    case YamlValue::Kind::Sequence:
      return "sequence";
    case YamlValue::Kind::Mapping:
      return "mapping";
    case YamlValue::Kind::Tagged:
      return "tagged value " + value.tag;
  }
  return "value";
}

// Follows the chain of Tagged wrappers down to the first value that is not tagged, or stops at a
// Tagged value with no inner value and returns that.
const YamlValue& YamlValue::untagged() const {
  const YamlValue* value = this;
  while (value->kind == Kind::Tagged && value->tagged) value = value->tagged.get();
  return *value;
}

// Scans the entries in order and returns the first one whose key, once tags are removed, is the
// string key. Non-string keys are skipped, and anything that is not a mapping gives null.
const YamlValue* YamlValue::find(std::string_view key) const {
  const YamlValue& self = untagged();
  if (self.kind != Kind::Mapping) return nullptr;
  for (const auto& [entry_key, entry_value] : self.entries) {
    const YamlValue& plain_key = entry_key->untagged();
    if (plain_key.kind == Kind::String && plain_key.string == key) return entry_value.get();
  }
  return nullptr;
}

namespace {

bool numbers_equal(const YamlNumber& a, const YamlNumber& b) {
  // The forms must match, so Unsigned 1 and Float 1.0 differ. With ==, 0.0 equals -0.0.
  if (a.form != b.form) return false;
  switch (a.form) {
    case YamlNumber::Form::Unsigned:
      return a.unsigned_value == b.unsigned_value;
    case YamlNumber::Form::Negative:
      return a.negative_value == b.negative_value;
    case YamlNumber::Form::Float:
      // Two NaN keys count as the same key.
      return a.float_value == b.float_value || (std::isnan(a.float_value) && std::isnan(b.float_value));
  }
  return false;
}

// Combines hashes in an order-dependent way, so the same items in another order usually hash
// differently.
std::size_t mix_hash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A hash that agrees with yaml_values_equal: equal values hash alike (all NaN
// alike, and 0.0 like -0.0). Children's hashes come from `hash_of`, so each
// shared value is hashed once.
template <class HashOf>
std::size_t value_hash(const YamlValue& value, HashOf hash_of) {
  // Seeding with the kind keeps Null, false and the empty string from sharing a hash.
  std::size_t seed = static_cast<std::size_t>(value.kind);
  switch (value.kind) {
    case YamlValue::Kind::Null:
      break;
    case YamlValue::Kind::Bool:
      seed = mix_hash(seed, value.boolean ? 1 : 0);
      break;
    case YamlValue::Kind::Number:
      seed = mix_hash(seed, static_cast<std::size_t>(value.number.form));
      switch (value.number.form) {
        case YamlNumber::Form::Unsigned:
          seed = mix_hash(seed, std::hash<std::uint64_t>{}(value.number.unsigned_value));
          break;
        case YamlNumber::Form::Negative:
          seed = mix_hash(seed, std::hash<std::int64_t>{}(value.number.negative_value));
          break;
        case YamlNumber::Form::Float: {
          const double real = value.number.float_value;
          // Every NaN hashes to 1, and -0.0 is hashed as 0.0, because numbers_equal treats each of
          // these pairs as equal.
          seed = mix_hash(seed, std::isnan(real) ? 1 : std::hash<double>{}(real == 0.0 ? 0.0 : real));
          break;
        }
      }
      break;
    case YamlValue::Kind::String:
      seed = mix_hash(seed, std::hash<std::string>{}(value.string));
      break;
    case YamlValue::Kind::Sequence:
      for (const auto& item : value.items) seed = mix_hash(seed, hash_of(item.get()));
      break;
    case YamlValue::Kind::Mapping:
      for (const auto& [key, entry] : value.entries) {
        seed = mix_hash(mix_hash(seed, hash_of(key.get())), hash_of(entry.get()));
      }
      break;
    case YamlValue::Kind::Tagged:
      seed = mix_hash(seed, std::hash<std::string>{}(value.tag));
      if (value.tagged) seed = mix_hash(seed, hash_of(value.tagged.get()));
      break;
  }
  return seed;
}

class ValueBuilder {
 public:
  // Builds the value for a node depth first, stopping at the first error. A failed node is never
  // stored in done_. The recursion depth is limited by the height check in TreeBuilder.
  YamlResult<YamlValuePtr> build(const YamlNodePtr& node) {
    // A node shared through aliases is converted once and its value shared.
    if (auto found = done_.find(node.get()); found != done_.end()) return found->second;
    auto value = std::make_shared<YamlValue>();
    value->mark = node->mark;
    if (node->is_scalar()) {
      auto scalar = read_scalar_value(*node);
      if (!scalar) return std::unexpected(scalar.error());
      switch (scalar->type) {
        case YamlScalarValue::Type::Null:
          value->kind = YamlValue::Kind::Null;
          break;
        case YamlScalarValue::Type::Bool:
          value->kind = YamlValue::Kind::Bool;
          value->boolean = scalar->boolean;
          break;
        case YamlScalarValue::Type::Number:
          value->kind = YamlValue::Kind::Number;
          value->number = scalar->number;
          break;
        case YamlScalarValue::Type::String:
          value->kind = YamlValue::Kind::String;
          value->string = node->text;
          break;
      }
    } else if (node->is_sequence()) {
      value->kind = YamlValue::Kind::Sequence;
      value->items.reserve(node->items.size());
      for (const auto& item : node->items) {
        auto built = build(item);
        // Here built holds the error, which is passed up unchanged.
        if (!built) return built;
        value->items.push_back(std::move(*built));
      }
    } else {
      value->kind = YamlValue::Kind::Mapping;
      value->entries.reserve(node->pairs.size());
      // Keys by hash, so that finding a repeat stays linear whatever the
      // keys are (collections included); only keys of equal hash are compared.
      std::unordered_multimap<std::size_t, const YamlValue*> seen_keys;
      for (const auto& pair : node->pairs) {
        auto key = build(pair.key);
        if (!key) return key;
        auto entry = build(pair.value);
        if (!entry) return entry;
        bool repeated = false;
        // The key was built, and so hashed, just above, so its hash is in hashes_.
        const std::size_t key_hash = hash_of(key->get());
        for (auto [at, last] = seen_keys.equal_range(key_hash); at != last && !repeated; ++at) {
          // Example: the plain keys "0x1" and "1" both read as Unsigned 1, so the second is a
          // duplicate. "1" and "1.0" are not, because their forms differ.
          repeated = yaml_values_equal(*at->second, **key);
        }
        if (repeated) {
          return std::unexpected(YamlError("duplicate entry with key " + describe_yaml_node(*pair.key),
                                           pair.key->mark));
        }
        seen_keys.emplace(key_hash, key->get());
        value->entries.emplace_back(std::move(*key), std::move(*entry));
      }
    }
    YamlValuePtr result = value;
    // Tags other than the core ones (and the non-specific "!") wrap the value.
    if (!node->tag.empty() && node->tag != "!" && !node->tag.starts_with(kCoreTagPrefix)) {
      auto tagged = std::make_shared<YamlValue>();
      tagged->kind = YamlValue::Kind::Tagged;
      tagged->mark = node->mark;
      tagged->tag = node->tag;
      tagged->tagged = std::move(result);
      result = std::move(tagged);
    }
    // The inner value is hashed first because the wrapper's hash reads the inner hash through
    // hash_of. Both hashes are stored so either can serve as a child later.
    hashes_.emplace(value.get(), value_hash(*value, [this](const YamlValue* child) { return hash_of(child); }));
    if (result.get() != value.get()) {
      hashes_.emplace(result.get(), value_hash(*result, [this](const YamlValue* child) { return hash_of(child); }));
    }
    // The stored result is the wrapper when there is one, so an alias gets the same tagged value.
    done_.emplace(node.get(), result);
    return result;
  }

 private:
  // The hash of every value built so far (each is built, and hashed, once).
  std::size_t hash_of(const YamlValue* value) const {
    const auto found = hashes_.find(value);
    return found == hashes_.end() ? 0 : found->second;
  }

  // Maps each node to its value, so an alias shares the value of the node it names.
  std::unordered_map<const YamlNode*, YamlValuePtr> done_;
  std::unordered_map<const YamlValue*, std::size_t> hashes_;
};

}  // namespace

// Values are compared by structure. The shortcut for the same object makes aliased values cheap to
// compare. Mappings are compared entry by entry in order, so the same entries in another order are
// not equal. A Tagged value with no inner value equals only itself.
bool yaml_values_equal(const YamlValue& a, const YamlValue& b) {
  if (&a == &b) return true;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case YamlValue::Kind::Null:
      return true;
    case YamlValue::Kind::Bool:
      return a.boolean == b.boolean;
    case YamlValue::Kind::Number:
      return numbers_equal(a.number, b.number);
    case YamlValue::Kind::String:
      return a.string == b.string;
    case YamlValue::Kind::Sequence:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!yaml_values_equal(*a.items[i], *b.items[i])) return false;
      }
      return true;
    case YamlValue::Kind::Mapping:
      if (a.entries.size() != b.entries.size()) return false;
      for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (!yaml_values_equal(*a.entries[i].first, *b.entries[i].first) ||
            !yaml_values_equal(*a.entries[i].second, *b.entries[i].second)) {
          return false;
        }
      }
      return true;
    case YamlValue::Kind::Tagged:
      return a.tag == b.tag && a.tagged && b.tagged && yaml_values_equal(*a.tagged, *b.tagged);
  }
  return false;
}

YamlResult<YamlValuePtr> to_yaml_value(const YamlNodePtr& root) {
  // A null root, from a stream with no document, gives a default-constructed value instead of an
  // error.
  if (!root) return std::make_shared<const YamlValue>();
  ValueBuilder builder;
  return builder.build(root);
}

}  // namespace velmora
