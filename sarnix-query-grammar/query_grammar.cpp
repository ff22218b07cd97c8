/*
 * Parses a user query text into a UserInputAst by recursive descent over byte offsets. Each Parser
 * rule tries one form at a position and returns the end position with the value, or nullopt, so a
 * caller backtracks simply by reusing its own position. Leaves (terms, ranges, sets, exists tests,
 * field groups, NOT and parenthesised expressions) get a sign and boost in occur_leaf, an AND/OR
 * in operand_leaf, and expression hands the sequence to aggregate_clauses, which groups the items
 * into conjunctions under a disjunction. A sticky too_deep_ flag caps nesting at kMaxNestingDepth
 * and fails the whole parse once set. The parse_* functions expose single rules and return the
 * unconsumed rest of the text with the value.
 */
#include "sarnix-query-grammar/query_grammar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "sarnix-common/unicode.h"

namespace sarnix::query_grammar {

namespace {

// Stands for a byte that does not start valid UTF-8: it is consumed alone
// and belongs to no character class.
constexpr char32_t kInvalidChar = 0x110000;

// Only ASCII space, tab, LF and CR are skipped between tokens; other Unicode white space ends
// words through is_ws but is never skipped.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters a field name may contain only when escaped with a backslash; space is special here
// but tab and line breaks are not.
bool is_field_special(char32_t c) {
  switch (c) {
    case '+': case '^': case '`': case ':': case '{': case '}': case '"': case '[': case ']':
    case '(': case ')': case '!': case '\\': case '*': case ' ':
      return true;
    default:
      return false;
  }
}

// kInvalidChar is refused before the Unicode lookup, so a bad byte is never white space and simply
// continues a word.
bool is_ws(char32_t c) { return c != kInvalidChar && common::is_white_space(c); }

// Characters that end a bare word (and may not start one, with more below).
bool ends_word(char32_t c) {
  switch (c) {
    case '"': case '(': case ')': case ':': case '[': case ']': case '^': case '{': case '}':
      return true;
    default:
      return is_ws(c);
  }
}
// '-' and a backquote may occur inside a word but not start one; a leading '-' is left for the
// MustNot sign or a negative number.
bool starts_word(char32_t c) { return !ends_word(c) && c != '-' && c != '`'; }

// Unlike ends_word, ':' and '^' do not end a range value, so "10:00" is read as one value.
bool ends_range_value(char32_t c) {
  switch (c) {
    case '"': case '(': case ')': case '[': case ']': case '{': case '}':
      return true;
    default:
      return is_ws(c);
  }
}
bool starts_range_value(char32_t c) { return !ends_range_value(c) && c != '`'; }

template <class T>
struct R {
  size_t pos;
  T value;
};

// Recursive descent over one query text. Positions are byte offsets; a rule
// that fails returns nullopt and the caller keeps its own position.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool too_deep() const { return too_deep_; }
  size_t size() const { return s_.size(); }
  std::string_view rest(size_t pos) const { return s_.substr(pos); }

  // The character at pos (kInvalidChar for a bad byte) and its byte length;
  // nullopt at the end.
  std::optional<std::pair<char32_t, size_t>> peek(size_t pos) const {
    if (pos >= s_.size()) return std::nullopt;
    size_t next = pos;
    // decode_utf8 advances next past the character; when decoding fails, the single byte is
    // reported as kInvalidChar with length 1, so every scan still advances.
    if (auto c = common::decode_utf8(s_, &next)) return std::pair{*c, next - pos};
    return std::pair{kInvalidChar, size_t{1}};
  }

  bool at(size_t pos, char c) const { return pos < s_.size() && s_[pos] == c; }
  // std::min keeps substr from throwing when pos is past the end; the view is then empty and any
  // non-empty word does not match.
  bool at(size_t pos, std::string_view word) const { return s_.substr(std::min(pos, s_.size())).starts_with(word); }

  size_t skip_blanks(size_t pos) const {
    while (pos < s_.size() && is_blank(s_[pos])) ++pos;
    return pos;
  }

  // Digits with an optional fraction, without sign or exponent; the point is taken only when a
  // digit follows, so "12." ends at offset 2 and "12.5" at 4.
  std::optional<size_t> unsigned_number(size_t pos) const {
    size_t p = pos;
    while (p < s_.size() && is_digit(s_[p])) ++p;
    if (p == pos) return std::nullopt;
    if (at(p, '.') && p + 1 < s_.size() && is_digit(s_[p + 1])) {
      p += 1;
      while (p < s_.size() && is_digit(s_[p])) ++p;
    }
    return p;
  }

  std::optional<size_t> negative_number(size_t pos) const {
    if (!at(pos, '-')) return std::nullopt;
    return unsigned_number(pos + 1);
  }

  // Returns the unescaped content and the position after the closing quote; a backslash takes the
  // next character literally, so "a\"b" in double quotes yields a"b. A backslash as the last byte
  // is kept as itself, and text that ends before the closing quote gives nullopt.
  std::optional<R<std::string>> quoted_text(size_t pos, char quote) const {
    if (!at(pos, quote)) return std::nullopt;
    std::string out;
    size_t p = pos + 1;
    while (auto c = peek(p)) {
      // Testing only the first byte is enough because every byte of a multi-byte UTF-8 character
      // is 0x80 or above, so no such byte equals an ASCII quote or backslash.
      if (s_[p] == quote) return R<std::string>{p + 1, std::move(out)};
      if (s_[p] == '\\') {
        if (auto escaped = peek(p + 1)) {
          out.append(s_.substr(p + 1, escaped->second));
          p += 1 + escaped->second;
          continue;
        }
      }
      out.append(s_.substr(p, c->second));
      p += c->second;
    }
    return std::nullopt;
  }

  // Reserved words are refused only when they make up the whole word, so "ANDROID" and "NOTE" are
  // ordinary words.
  std::optional<R<std::string>> bare_word(size_t pos) const {
    auto first = peek(pos);
    if (!first || !starts_word(first->first)) return std::nullopt;
    size_t p = pos + first->second;
    while (auto c = peek(p)) {
      if (ends_word(c->first)) break;
      p += c->second;
    }
    std::string_view word = s_.substr(pos, p - pos);
    if (word == "AND" || word == "OR" || word == "NOT" || word == "IN") return std::nullopt;
    return R<std::string>{p, std::string(word)};
  }

  // A negative number is tried first because bare_word refuses a leading '-': "-5" is a value here
  // while "-x" is not.
  std::optional<R<std::string>> term_value(size_t pos) const {
    if (auto end = negative_number(pos)) return R<std::string>{*end, std::string(s_.substr(pos, *end - pos))};
    if (auto quoted = quoted_text(pos, '\'')) return quoted;
    if (auto quoted = quoted_text(pos, '"')) return quoted;
    return bare_word(pos);
  }

  // A '*' right after the value marks a prefix, and '~' plus digits sets the slop; a '~' without
  // digits or with a count overflowing uint32_t is left unconsumed. Bare words run over '*' and
  // '~', so these suffixes are only found after a quoted value or a negative number: in "\"a
  // b\"~2" the quoted value ends at 5 and the literal ends at 7 with slop 2.
  std::optional<R<UserInputLiteral>> term_suffix(size_t pos) const {
    auto value = term_value(pos);
    if (!value) return std::nullopt;
    R<UserInputLiteral> out{value->pos, UserInputLiteral{std::nullopt, std::move(value->value), 0, false}};
    size_t p = value->pos;
    if (at(p, '*')) {
      out.value.prefix = true;
      out.pos = p + 1;
    } else if (at(p, '~')) {
      size_t q = p + 1;
      while (q < s_.size() && is_digit(s_[q])) ++q;
      uint32_t slop = 0;
      const char* first = s_.data() + p + 1;
      const char* last = s_.data() + q;
      if (q > p + 1 && std::from_chars(first, last, slop).ec == std::errc()) {
        out.value.slop = slop;
        out.pos = q;
      }
    }
    return out;
  }

  // Negative numbers go first; otherwise the value is any run up to white space, a bracket, brace,
  // parenthesis or quote, so a single "*" is taken by the run itself.
  std::optional<R<std::string>> range_value(size_t pos) const {
    if (auto end = negative_number(pos)) return R<std::string>{*end, std::string(s_.substr(pos, *end - pos))};
    auto first = peek(pos);
    if (first && starts_range_value(first->first)) {
      size_t p = pos + first->second;
      while (auto c = peek(p)) {
        if (ends_range_value(c->first)) break;
        p += c->second;
      }
      return R<std::string>{p, std::string(s_.substr(pos, p - pos))};
    }
    if (at(pos, '*')) return R<std::string>{pos + 1, "*"};
    return std::nullopt;
  }

  // Returns the unescaped name and the position just past its ':'; for "a\:b:x" the name is "a:b"
  // and the position is 5.
  std::optional<R<std::string>> field_name(size_t pos) {
    // First character: an escaped special one, or one that is neither
    // special nor a minus. The later characters allow both, and more.
    size_t p = pos;
    if (at(p, '\\')) {
      auto escaped = peek(p + 1);
      if (!escaped || !is_field_special(escaped->first)) return std::nullopt;
      p += 1 + escaped->second;
    } else {
      auto c = peek(p);
      if (!c || is_field_special(c->first) || c->first == '-') return std::nullopt;
      p += c->second;
    }
    auto colon = field_name_end(p);
    if (!colon) return std::nullopt;
    std::string name;
    // The name is rebuilt from pos, and a backslash is dropped only before a special character, so
    // "a\b:" gives the name "a\b".
    for (size_t q = pos; q < *colon;) {
      if (s_[q] == '\\') {
        auto escaped = peek(q + 1);
        if (escaped && is_field_special(escaped->first)) {
          name.append(s_.substr(q + 1, escaped->second));
          q += 1 + escaped->second;
          continue;
        }
      }
      // peek cannot be empty here because q stays below the colon, which lies inside the text.
      const size_t len = peek(q)->second;
      name.append(s_.substr(q, len));
      q += len;
    }
    return R<std::string>{*colon + 1, std::move(name)};
  }

  // The position of the ':' that ends the later characters of a field name
  // starting at `start`, or nullopt when a special character or the end
  // comes first. Words separated by tabs or line breaks (which are not
  // special) would make every word rescan the rest of the text, so the
  // outcome is remembered at every character passed.
  std::optional<size_t> field_name_end(size_t start) {
    // The memo stores positions plus 2 in uint32_t, so it is used only when every such value fits;
    // longer texts are scanned without it.
    const bool memo = s_.size() < std::numeric_limits<uint32_t>::max() - 2;
    // Allocated once per Parser on first use, with one slot per position including the end of the
    // text.
    if (memo && field_end_memo_.empty()) field_end_memo_.assign(s_.size() + 1, 0);
    passed_.clear();
    std::optional<size_t> result;
    size_t p = start;
    for (;;) {
      // A known outcome ends the scan at once; positions passed before it still get the same
      // outcome below.
      if (memo && field_end_memo_[p] != 0) {
        if (field_end_memo_[p] > 1) result = field_end_memo_[p] - 2;
        break;
      }
      passed_.push_back(p);
      auto c = peek(p);
      if (!c) break;
      if (c->first == '\\') {
        auto escaped = peek(p + 1);
        // A backslash before a non-special character is stepped over alone, so that character is
        // then checked like any other.
        p += escaped && is_field_special(escaped->first) ? 1 + escaped->second : 1;
        continue;
      }
      if (c->first == ':') {
        result = p;
        break;
      }
      if (is_field_special(c->first)) break;
      p += c->second;
    }
    if (memo) {
      // Each passed position is a starting point of this same scan, so scanning from it reaches
      // the same stop: a scan from 3 that finds ':' at 7 stores 9 at every position it passed.
      const uint32_t outcome = result ? static_cast<uint32_t>(*result + 2) : 1;
      for (size_t q : passed_) field_end_memo_[q] = outcome;
    }
    return result;
  }

  // Comparison, bracket range, set, exists test and literal after an
  // optional field name.
  std::optional<R<UserInputLeaf>> field_prefixed_form(size_t pos, bool has_field) const {
    if (auto range = comparison(pos)) return range;
    if (auto range = bracket_range(pos)) return range;
    if (auto set = set_form(pos)) return set;
    // An exists test needs a field; a sign followed by blanks and "*" reaches
    // this point without one, and is refused.
    const size_t star = skip_blanks(pos);
    if (has_field && at(star, '*')) return R<UserInputLeaf>{star + 1, UserInputLeaf(UserInputExists{})};
    if (auto literal = term_suffix(pos)) return R<UserInputLeaf>{literal->pos, UserInputLeaf(std::move(literal->value))};
    return std::nullopt;
  }

  // Two-character operators are tested before their one-character prefixes; ">= 10" gives an
  // inclusive lower bound 10 and no upper bound.
  std::optional<R<UserInputLeaf>> comparison(size_t pos) const {
    size_t p = skip_blanks(pos);
    std::optional<UserInputBound::Kind> lower, upper;
    if (at(p, ">=")) {
      lower = UserInputBound::Kind::Inclusive;
      p += 2;
    } else if (at(p, "<=")) {
      upper = UserInputBound::Kind::Inclusive;
      p += 2;
    } else if (at(p, '>')) {
      lower = UserInputBound::Kind::Exclusive;
      p += 1;
    } else if (at(p, '<')) {
      upper = UserInputBound::Kind::Exclusive;
      p += 1;
    } else {
      return std::nullopt;
    }
    auto value = range_value(skip_blanks(p));
    if (!value) return std::nullopt;
    UserInputRange range;
    if (lower) {
      range.lower = UserInputBound{*lower, std::move(value->value)};
      range.upper = UserInputBound::unbounded();
    } else {
      range.lower = UserInputBound::unbounded();
      range.upper = UserInputBound{*upper, std::move(value->value)};
    }
    return R<UserInputLeaf>{value->pos, UserInputLeaf(std::move(range))};
  }

  // An optional sign at pos: '-' MustNot, '+' Must; pos moves past it.
  std::optional<Occur> sign(size_t& pos) const {
    if (at(pos, '-')) {
      ++pos;
      return Occur::MustNot;
    }
    if (at(pos, '+')) {
      ++pos;
      return Occur::Must;
    }
    return std::nullopt;
  }

  // One or more blanks; nullopt when there is none.
  std::optional<size_t> blanks1(size_t pos) const {
    const size_t p = skip_blanks(pos);
    if (p == pos) return std::nullopt;
    return p;
  }

  // A "*" endpoint becomes unbounded, so "[* TO 5]" has no lower limit.
  static UserInputBound bound(UserInputBound::Kind kind, std::string value) {
    if (value == "*") return UserInputBound::unbounded();
    return UserInputBound{kind, std::move(value)};
  }

  // The opening and closing brackets choose inclusive or exclusive independently, so "[1 TO 5}"
  // includes 1 and excludes 5; "TO" needs at least one blank on each side.
  std::optional<R<UserInputLeaf>> bracket_range(size_t pos) const {
    size_t p = skip_blanks(pos);
    if (!at(p, '[') && !at(p, '{')) return std::nullopt;
    const auto lower_kind = s_[p] == '[' ? UserInputBound::Kind::Inclusive : UserInputBound::Kind::Exclusive;
    auto low = range_value(skip_blanks(p + 1));
    if (!low) return std::nullopt;
    auto before_to = blanks1(low->pos);
    if (!before_to || !at(*before_to, "TO")) return std::nullopt;
    auto after_to = blanks1(*before_to + 2);
    if (!after_to) return std::nullopt;
    auto high = range_value(*after_to);
    if (!high) return std::nullopt;
    p = skip_blanks(high->pos);
    if (!at(p, ']') && !at(p, '}')) return std::nullopt;
    const auto upper_kind = s_[p] == ']' ? UserInputBound::Kind::Inclusive : UserInputBound::Kind::Exclusive;
    UserInputRange range{std::nullopt, bound(lower_kind, std::move(low->value)), bound(upper_kind, std::move(high->value))};
    return R<UserInputLeaf>{p + 1, UserInputLeaf(std::move(range))};
  }

  // "IN", blanks, then '[' with term values separated by blanks; "IN [a 'b c' -3]" gives three
  // elements, and "IN []" gives an empty set.
  std::optional<R<UserInputLeaf>> set_form(size_t pos) const {
    size_t p = skip_blanks(pos);
    if (!at(p, "IN")) return std::nullopt;
    auto open = blanks1(p + 2);
    if (!open || !at(*open, '[')) return std::nullopt;
    p = skip_blanks(*open + 1);
    UserInputSet set;
    if (auto first = term_value(p)) {
      set.elements.push_back(std::move(first->value));
      p = first->pos;
      while (auto next_start = blanks1(p)) {
        auto next = term_value(*next_start);
        if (!next) break;
        set.elements.push_back(std::move(next->value));
        p = next->pos;
      }
    }
    if (!at(p, ']')) return std::nullopt;
    return R<UserInputLeaf>{p + 1, UserInputLeaf(std::move(set))};
  }

  // Each entry in "field:(a -b +c)" is a literal with an optional sign, and the field name is
  // copied into each of them; the result is a clause of those children.
  std::optional<R<UserInputAst>> field_group(size_t pos, const std::string& field) const {
    size_t p = skip_blanks(pos);
    if (!at(p, '(')) return std::nullopt;
    p = skip_blanks(p + 1);
    std::vector<UserInputClauseChild> children;
    auto entry = [&](size_t q) -> std::optional<size_t> {
      const std::optional<Occur> occur = sign(q);
      auto literal = term_suffix(q);
      if (!literal) return std::nullopt;
      literal->value.field_name = field;
      children.push_back(make_child(occur, UserInputAst::leaf(UserInputLeaf(std::move(literal->value)))));
      return literal->pos;
    };
    if (auto end = entry(p)) {
      p = *end;
      while (auto next_start = blanks1(p)) {
        auto next = entry(*next_start);
        if (!next) break;
        p = *next;
      }
    }
    if (!at(p, ')')) return std::nullopt;
    return R<UserInputAst>{p + 1, UserInputAst::clause(std::move(children))};
  }

  // Whether one more level of nesting is allowed; marks the query too deep
  // when it is not.
  bool enter(size_t depth) {
    if (depth >= kMaxNestingDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  std::optional<R<UserInputAst>> leaf(size_t pos, size_t depth) {
    if (too_deep_) return std::nullopt;
    if (at(pos, '(')) {
      if (!enter(depth)) return std::nullopt;
      auto inner = expression(pos + 1, depth + 1);
      if (too_deep_) return std::nullopt;
      if (inner && at(inner->pos, ')')) return R<UserInputAst>{inner->pos + 1, std::move(inner->value)};
    }
    // A bare '*' is the UserInputAll leaf; '*' is field-special, so it could never start a field
    // name.
    if (at(pos, '*')) return R<UserInputAst>{pos + 1, UserInputAst::leaf(UserInputLeaf(UserInputAll{}))};
    // "NOT" counts only when blanks follow it; "NOTE" falls through and is parsed as a word.
    if (at(pos, "NOT")) {
      if (auto after = blanks1(pos + 3)) {
        if (!enter(depth)) return std::nullopt;
        auto negated = leaf(*after, depth + 1);
        if (too_deep_) return std::nullopt;
        if (negated) {
          std::vector<UserInputClauseChild> children;
          children.push_back(make_child(Occur::MustNot, std::move(negated->value)));
          return R<UserInputAst>{negated->pos, UserInputAst::clause(std::move(children))};
        }
      }
    }
    // When no field name is found, pos is unchanged and the form is parsed from the same place
    // without a field.
    auto field = field_name(pos);
    if (auto form = field_prefixed_form(field ? field->pos : pos, field.has_value())) {
      form->value.set_field(field ? std::optional<std::string>(field->value) : std::nullopt);
      return R<UserInputAst>{form->pos, UserInputAst::leaf(std::move(form->value))};
    }
    // Reached only when a field name has no form after it, as in "title:(a b)".
    if (field) return field_group(field->pos, field->value);
    return std::nullopt;
  }

  // A '^' followed by a number wraps the leaf in a boost node, except that a factor within epsilon
  // of 1 adds none, so "a^1" parses like "a". A '^' without a number is left unconsumed.
  std::optional<R<std::pair<std::optional<Occur>, UserInputAst>>> occur_leaf(size_t pos, size_t depth) {
    size_t p = pos;
    const std::optional<Occur> occur = sign(p);
    auto inner = leaf(p, depth);
    if (!inner) return std::nullopt;
    p = inner->pos;
    UserInputAst tree = std::move(inner->value);
    if (at(p, '^')) {
      if (auto end = unsigned_number(p + 1)) {
        const double factor = boost_factor(p + 1, *end);
        if (std::abs(factor - 1.0) > std::numeric_limits<double>::epsilon()) {
          tree = UserInputAst::boost(std::move(tree), factor);
        }
        p = *end;
      }
    }
    return R<std::pair<std::optional<Occur>, UserInputAst>>{p, {occur, std::move(tree)}};
  }

  // The digits in [from, to) (an unsigned number) read as a 64-bit float:
  // the nearest one, so a run too long for any finite float is infinity
  // and one too small for any positive float is zero.
  double boost_factor(size_t from, size_t to) const {
    double value = 0;
    const std::string_view digits = s_.substr(from, to - from);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc::result_out_of_range) {
      // Out of range upward when a digit other than 0 comes before the point.
      const bool large = digits.find_first_of("123456789") < digits.find('.');
      value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
  }

  using Operand = std::tuple<std::optional<BooleanOperator>, std::optional<Occur>, UserInputAst>;

  // "AND" or "OR" counts only when a space follows it, and any further blanks are skipped; the
  // returned position also skips trailing blanks, so the next operand starts directly at it.
  std::optional<R<Operand>> operand_leaf(size_t pos, size_t depth) {
    std::optional<BooleanOperator> op;
    size_t p = pos;
    if (at(p, "AND ")) {
      op = BooleanOperator::And;
      p += 4;
    } else if (at(p, "OR ")) {
      op = BooleanOperator::Or;
      p += 3;
    }
    auto item = occur_leaf(skip_blanks(p), depth);
    if (!item) return std::nullopt;
    return R<Operand>{skip_blanks(item->pos), Operand{op, item->value.first, std::move(item->value.second)}};
  }

  std::optional<R<UserInputAst>> expression(size_t pos, size_t depth) {
    if (too_deep_) return std::nullopt;
    auto first = occur_leaf(skip_blanks(pos), depth);
    if (!first) return std::nullopt;
    const size_t after_first = first->pos;
    if (auto operand_start = blanks1(after_first)) {
      std::vector<ClauseItem> items;
      size_t p = *operand_start;
      // The loop ends at the first place no operand parses; that text is left for the caller, such
      // as a ')' closing a group.
      while (auto operand = operand_leaf(p, depth)) {
        auto& [op, occur, tree] = operand->value;
        items.push_back(ClauseItem{op, occur, std::move(tree)});
        // Every operand consumes at least its leaf, so this always advances.
        p = operand->pos;
      }
      if (too_deep_) return std::nullopt;
      if (!items.empty()) {
        std::vector<ClauseItem> all;
        all.reserve(items.size() + 1);
        all.push_back(ClauseItem{std::nullopt, first->value.first, std::move(first->value.second)});
        for (ClauseItem& item : items) all.push_back(std::move(item));
        auto [tree, errors] = aggregate_clauses(std::move(all));
        if (errors.empty()) return R<UserInputAst>{skip_blanks(p), std::move(tree)};
        // The items were moved into the aggregation: parse the first one again
        // for the lone form.
        first = occur_leaf(skip_blanks(pos), depth);
        if (!first) return std::nullopt;
      }
    }
    // A lone leaf with a leading '-' becomes a clause with one MustNot child; a leading '+' is
    // dropped.
    UserInputAst tree = std::move(first->value.second);
    if (first->value.first == Occur::MustNot) {
      std::vector<UserInputClauseChild> children;
      children.push_back(make_child(Occur::MustNot, std::move(tree)));
      tree = UserInputAst::clause(std::move(children));
    }
    // When aggregation failed, the position is just after the first leaf, so the operands are left
    // unconsumed and parse_user_query then rejects the text.
    return R<UserInputAst>{skip_blanks(after_first), std::move(tree)};
  }

 private:
  // A view only: the text must outlive the Parser.
  std::string_view s_;
  bool too_deep_ = false;
  // Per position: 0 not known yet, 1 no field name ends after it, else the
  // position of the ending ':' plus 2.
  std::vector<uint32_t> field_end_memo_;
  std::vector<size_t> passed_;
};

// Turns an excluded alternative into an optional "not this" branch: in "a OR -b", b becomes a
// Should child whose clause holds MustNot b, instead of excluding b from the whole query.
UserInputClauseChild wrapped_not(UserInputAst tree) {
  std::vector<UserInputClauseChild> inner;
  inner.push_back(make_child(Occur::MustNot, std::move(tree)));
  return make_child(Occur::Should, UserInputAst::clause(std::move(inner)));
}

// The child of an item that AND joins to a conjunction, with the item's own
// occur when it has one. Without one the item is required, except that a
// tree only excluding one thing (NOT b, or (-b)) excludes it from the
// conjunction as -b would: required, it would be a clause no document
// satisfies, and the conjunction would match nothing.
UserInputClauseChild conjunct(std::optional<Occur> occur, UserInputAst tree) {
  if (occur) return make_child(occur, std::move(tree));
  if (tree.kind() == UserInputAst::Kind::Clause && tree.children().size() == 1 &&
      tree.children().front().occur == Occur::MustNot) {
    // Keep the inner child alive while its parent node is dropped.
    UserInputClauseChild inner = std::move(tree.children().front());
    return inner;
  }
  return make_child(Occur::Must, std::move(tree));
}

// A too-deep mark anywhere fails the result, even when the rule itself returned a value.
template <class T>
std::optional<Parsed<T>> to_parsed(const Parser& parser, std::optional<R<T>> result) {
  if (!result || parser.too_deep()) return std::nullopt;
  return Parsed<T>{parser.rest(result->pos), std::move(result->value)};
}

}  // namespace

// Each item's own operator links it to the previous item, and the next item's operator decides
// whether it opens a conjunction, so AND binds tighter than OR. For "a AND b OR c": a opens group
// [Must a], b is appended as Must b, and c opens [Should c]; the result is a clause of Should(a
// AND b) and Should c.
std::pair<UserInputAst, std::vector<QueryGrammarError>> aggregate_clauses(std::vector<ClauseItem> items) {
  std::erase_if(items, [](const ClauseItem& item) { return !item.ast.has_value(); });
  std::vector<QueryGrammarError> errors;
  if (items.empty()) return {UserInputAst(), std::move(errors)};
  // The leading operator is reported with position 0, but the items are still grouped; expression
  // then discards the tree because errors is non-empty.
  if (items.front().op) errors.push_back({"Found unexpeted boolean operator before term", 0});

  std::vector<std::vector<UserInputClauseChild>> groups;
  auto append_to_last = [&](UserInputClauseChild child) {
    // The first group is created here only when the first item carries an AND operator.
    if (groups.empty()) groups.emplace_back();
    groups.back().push_back(std::move(child));
  };
  auto new_group = [&](UserInputClauseChild child) {
    groups.emplace_back();
    groups.back().push_back(std::move(child));
  };

  const size_t last = items.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    ClauseItem& item = items[i];
    const std::optional<BooleanOperator> next_op = items[i + 1].op;
    UserInputAst tree = std::move(*item.ast);
    if (item.op == BooleanOperator::And) {
      append_to_last(conjunct(item.occur, std::move(tree)));
    } else if (item.op == BooleanOperator::Or) {
      // An excluded item after OR that does not open a conjunction is wrapped by wrapped_not.
      if (item.occur == Occur::MustNot && next_op != BooleanOperator::And) {
        new_group(wrapped_not(std::move(tree)));
      } else if (next_op == BooleanOperator::And) {
        new_group(conjunct(item.occur, std::move(tree)));
      } else {
        new_group(make_child(item.occur.value_or(Occur::Should), std::move(tree)));
      }
    } else if (item.occur == Occur::MustNot && next_op == BooleanOperator::Or) {
      new_group(wrapped_not(std::move(tree)));
    } else if (next_op == BooleanOperator::And) {
      new_group(conjunct(item.occur, std::move(tree)));
    } else {
      std::optional<Occur> occur = item.occur;
      // An item with no sign before an OR becomes Should; with no operators at all, as in "a b",
      // children keep no occur.
      if (!occur && next_op == BooleanOperator::Or) occur = Occur::Should;
      new_group(make_child(occur, std::move(tree)));
    }
  }
  ClauseItem& final_item = items[last];
  UserInputAst final_tree = std::move(*final_item.ast);
  if (final_item.op == BooleanOperator::And) {
    append_to_last(conjunct(final_item.occur, std::move(final_tree)));
  } else if (final_item.op == BooleanOperator::Or) {
    if (final_item.occur == Occur::MustNot) {
      new_group(wrapped_not(std::move(final_tree)));
    } else {
      new_group(make_child(final_item.occur.value_or(Occur::Should), std::move(final_tree)));
    }
  } else {
    new_group(make_child(final_item.occur, std::move(final_tree)));
  }

  // A single group of one non-excluded child collapses to that child's tree, dropping its occur.
  if (groups.size() == 1) {
    std::vector<UserInputClauseChild>& group = groups.front();
    if (group.size() == 1 && group.front().occur != Occur::MustNot) {
      return {std::move(*group.front().ast), std::move(errors)};
    }
    return {UserInputAst::clause(std::move(group)), std::move(errors)};
  }
  std::vector<UserInputClauseChild> children;
  children.reserve(groups.size());
  for (std::vector<UserInputClauseChild>& group : groups) {
    // One-child groups keep their own occur; larger groups become a Should child clause.
    if (group.size() == 1) {
      children.push_back(std::move(group.front()));
    } else {
      children.push_back(make_child(Occur::Should, UserInputAst::clause(std::move(group))));
    }
  }
  return {UserInputAst::clause(std::move(children)), std::move(errors)};
}

// Text holding only blanks gives an empty UserInputAst; otherwise the expression must consume the
// whole text or nullopt is returned.
std::optional<UserInputAst> parse_user_query(std::string_view text) {
  Parser parser(text);
  const size_t start = parser.skip_blanks(0);
  if (start == text.size()) return UserInputAst();
  auto parsed = parser.expression(start, 0);
  if (!parsed || parser.too_deep() || parsed->pos != text.size()) return std::nullopt;
  UserInputAst tree = std::move(parsed->value);
  if (tree.kind() == UserInputAst::Kind::Clause) {
    // Each top-level child with no occur that is a one-child clause is replaced by its inner
    // child, so "a (-b)" yields the same tree as "a -b".
    for (UserInputClauseChild& child : tree.children()) {
      if (child.occur || child.ast->kind() != UserInputAst::Kind::Clause || child.ast->children().size() != 1) continue;
      // Keep the inner child alive while its parent node is replaced.
      UserInputClauseChild inner = std::move(child.ast->children().front());
      child = std::move(inner);
    }
  }
  return tree;
}

// Each wrapper runs one rule from offset 0 on a new Parser and returns the unconsumed rest with
// the value.
std::optional<Parsed<UserInputAst>> parse_query_expression(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.expression(0, 0));
}

std::optional<Parsed<std::pair<std::optional<Occur>, UserInputAst>>> parse_occur_leaf(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.occur_leaf(0, 0));
}

std::optional<Parsed<std::tuple<std::optional<BooleanOperator>, std::optional<Occur>, UserInputAst>>>
parse_operand_leaf(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.operand_leaf(0, 0));
}

std::optional<Parsed<UserInputAst>> parse_leaf(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.leaf(0, 0));
}

std::optional<Parsed<std::string>> parse_field_name(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.field_name(0));
}

std::optional<Parsed<std::string>> parse_term_value(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.term_value(0));
}

std::optional<Parsed<UserInputLiteral>> parse_term_suffix(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.term_suffix(0));
}

std::optional<Parsed<std::string>> parse_range_value(std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.range_value(0));
}

std::optional<Parsed<std::string>> parse_quoted_text(char quote, std::string_view text) {
  Parser parser(text);
  return to_parsed(parser, parser.quoted_text(0, quote));
}

std::optional<Parsed<std::string>> parse_negative_number(std::string_view text) {
  Parser parser(text);
  auto end = parser.negative_number(0);
  if (!end) return std::nullopt;
  // Built directly because negative_number yields only an end position; the value is the matched
  // text including its '-'.
  return Parsed<std::string>{text.substr(*end), std::string(text.substr(0, *end))};
}

std::optional<Parsed<std::string>> parse_unsigned_number(std::string_view text) {
  Parser parser(text);
  auto end = parser.unsigned_number(0);
  if (!end) return std::nullopt;
  return Parsed<std::string>{text.substr(*end), std::string(text.substr(0, *end))};
}

}  // namespace sarnix::query_grammar
