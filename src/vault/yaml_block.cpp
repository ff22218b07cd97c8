// The quick reader of plain block YAML, the form the desktop recorder writes
// its frontmatter and action items in: block mappings and sequences nested by
// indentation, one-line scalars (plain, or quoted without escapes), one-line
// flow sequences of simple words, and "{}". It builds the very node tree that
// the full reader builds for such a text (texts, styles, positions), and
// declines everything else: comments, tabs, carriage returns, anchors, tags,
// multi-line scalars, escapes, document markers, any doubt about a layout.
// Then the full reader runs, which alone words every error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sarnix-common/unicode.h"
#include "src/vault/yaml.h"

namespace velmora {

namespace {

// Deeper documents are left to the full reader (which has its own limit).
constexpr std::size_t kMaxBlockDepth = 64;

// Room made at once in a block collection.
constexpr std::size_t kUsualEntries = 8;

bool is_ascii_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A code point the full reader takes as an ordinary printable character of a
// scalar (no line break, no byte-order mark, no control character).
bool is_plain_code_point(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return c >= 0xA0 && c != 0x2028 && c != 0x2029 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

// Whether every character of `text` is a plain printable one.
bool all_printable(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!is_plain_code_point(byte)) return false;
      ++pos;
      continue;
    }
    auto decoded = sarnix::common::decode_utf8(text, &pos);
    if (!decoded || !is_plain_code_point(*decoded)) return false;
  }
  return true;
}

// A character of a word in a one-line flow sequence.
bool is_flow_word_byte(char c) {
  return is_ascii_letter_or_digit(c) || c == '_' || c == '.' || c == '@' || c == '/' || c == '+' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The full reader takes a key without indicator only when its colon follows
// within 1024 characters; longer keys are left to it.
constexpr std::size_t kMaxSimpleKeyLength = 1000;

// A mapping key of the simple form: letters, digits, "_" and "-", not
// starting with "-".
bool is_simple_key(std::string_view key) {
  if (key.empty() || key[0] == '-' || key.size() > kMaxSimpleKeyLength) return false;
  for (char c : key) {
    if (!is_ascii_letter_or_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

struct Line {
  std::size_t number = 0;  // 1-based
  std::string_view text;   // the whole line, without its "\n"
  std::size_t indent = 0;  // leading blanks
  std::size_t start = 0;   // where the content starts (>= indent for a sequence item's content)
  bool blank = false;

  std::string_view content() const { return text.substr(start); }
};

std::shared_ptr<YamlNode> new_node(YamlNodeKind kind, YamlMark mark) {
  auto node = std::make_shared<YamlNode>();
  node->kind = kind;
  node->mark = mark;
  return node;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Height and size as the full reader records them.
void finish_scalar(YamlNode& node) { node.expanded_size = saturating_add(1, node.text.size()); }

void finish_collection(YamlNode& node) {
  std::size_t height = 0;
  std::uint64_t size = 1;
  auto account = [&](const YamlNodePtr& child) {
    height = std::max(height, child->height);
    size = saturating_add(size, child->expanded_size);
  };
  for (const auto& item : node.items) account(item);
  for (const auto& pair : node.pairs) {
    account(pair.key);
    account(pair.value);
  }
  node.height = height + 1;
  node.expanded_size = size;
}

class BlockReader {
 public:
  explicit BlockReader(std::string_view text) : text_(text) {}

  // nullopt: declined; nullptr: no document.
  std::optional<YamlNodePtr> run() {
    for (unsigned char c : text_) {
      if (c < 0x20 && c != '\n') return std::nullopt;  // tabs, carriage returns, controls
    }
    split_lines();
    std::size_t at = next_content(0);
    if (at == lines_.size()) return YamlNodePtr();
    const Line& first = lines_[at];
    if (first.indent == 0 && (first.text.starts_with("---") || first.text.starts_with("...") ||
                              first.text.starts_with('%'))) {
      return std::nullopt;
    }
    std::shared_ptr<YamlNode> root;
    if (is_item(first)) {
      if (!sequence(first.indent, at, root, 1)) return std::nullopt;
    } else {
      if (!mapping(first.indent, at, root, 1)) return std::nullopt;
    }
    if (next_content(at) != lines_.size()) return std::nullopt;
    return YamlNodePtr(std::move(root));
  }

 private:
  void split_lines() {
    lines_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
    std::size_t pos = 0;
    std::size_t number = 1;
    while (pos <= text_.size()) {
      const std::size_t end = std::min(text_.find('\n', pos), text_.size());
      Line line;
      line.number = number++;
      line.text = text_.substr(pos, end - pos);
      while (line.indent < line.text.size() && line.text[line.indent] == ' ') ++line.indent;
      line.start = line.indent;
      line.blank = line.indent == line.text.size();
      lines_.push_back(line);
      if (end == text_.size()) break;
      pos = end + 1;
    }
  }

  // The first line at or after `at` that is not blank.
  std::size_t next_content(std::size_t at) const {
    while (at < lines_.size() && lines_[at].blank) ++at;
    return at;
  }

  static bool is_item(const Line& line) {
    const std::string_view content = line.content();
    return content == "-" || content.starts_with("- ");
  }

  // The key of a key line ("key:" alone or "key: value"), or nullopt.
  static std::optional<std::string_view> key_of(std::string_view content) {
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (colon + 1 < content.size() && content[colon + 1] != ' ') return std::nullopt;
    const std::string_view key = content.substr(0, colon);
    if (!is_simple_key(key)) return std::nullopt;
    return key;
  }

  // Column (1-based, in characters) of byte `offset` of `line`.
  static std::size_t column_of(const Line& line, std::size_t offset) {
    return 1 + sarnix::common::count_scalar_values(line.text.substr(0, offset));
  }

  // A block mapping whose keys stand at `indent`, starting with line `at`.
  // On return `at` is the first line after it.
  bool mapping(std::size_t indent, std::size_t& at, std::shared_ptr<YamlNode>& out, std::size_t depth) {
    if (depth > kMaxBlockDepth) return false;
    out = new_node(YamlNodeKind::Mapping, YamlMark{lines_[at].number, column_of(lines_[at], lines_[at].start)});
    // One allocation for the usual record instead of one per doubling.
    out->pairs.reserve(kUsualEntries);
    for (;;) {
      const Line& line = lines_[at];
      const std::string_view content = line.content();
      auto key = key_of(content);
      if (!key) return false;
      auto key_node = new_node(YamlNodeKind::Scalar, YamlMark{line.number, column_of(line, line.start)});
      key_node->text = std::string(*key);
      finish_scalar(*key_node);
      std::shared_ptr<YamlNode> value;
      const std::size_t after_colon = line.start + key->size() + 1;
      if (!value_of_key(indent, at, after_colon, value, depth)) return false;
      out->pairs.push_back(YamlPair{std::move(key_node), std::move(value)});
      // `at` now stands after the value; what follows must be the next key
      // at this indentation, or something less indented.
      at = next_content(at);
      if (at == lines_.size() || lines_[at].indent < indent) break;
      if (lines_[at].indent != indent || is_item(lines_[at])) return false;
    }
    finish_collection(*out);
    return true;
  }

  // The value of the key on line `at`, whose colon ends at byte `after_colon`.
  bool value_of_key(std::size_t indent, std::size_t& at, std::size_t after_colon, std::shared_ptr<YamlNode>& out,
                    std::size_t depth) {
    const Line& line = lines_[at];
    std::string_view rest = line.text.substr(after_colon);
    std::size_t blanks = 0;
    while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
    if (blanks < rest.size()) {
      if (!inline_value(line, after_colon + blanks, out)) return false;
      ++at;
      // A more indented line after a one-line value would continue it.
      const std::size_t next = next_content(at);
      return next == lines_.size() || lines_[next].indent <= indent;
    }
    const std::size_t next = next_content(at + 1);
    if (next < lines_.size() && lines_[next].indent > indent) {
      at = next;
      return is_item(lines_[next]) ? sequence(lines_[next].indent, at, out, depth + 1)
                                   : mapping(lines_[next].indent, at, out, depth + 1);
    }
    if (next < lines_.size() && lines_[next].indent == indent && is_item(lines_[next])) {
      at = next;
      return sequence(indent, at, out, depth + 1);
    }
    // Nothing: the empty scalar, placed just after the colon.
    out = new_node(YamlNodeKind::Scalar, YamlMark{line.number, column_of(line, after_colon)});
    finish_scalar(*out);
    ++at;
    return true;
  }

  // A block sequence whose dashes stand at `indent`, starting with line `at`.
  bool sequence(std::size_t indent, std::size_t& at, std::shared_ptr<YamlNode>& out, std::size_t depth) {
    if (depth > kMaxBlockDepth) return false;
    out = new_node(YamlNodeKind::Sequence, YamlMark{lines_[at].number, column_of(lines_[at], lines_[at].start)});
    out->items.reserve(kUsualEntries);
    for (;;) {
      Line& line = lines_[at];
      std::string_view content = line.content();
      if (content == "-") return false;  // an item on the lines below: left to the full reader
      std::size_t start = line.start + 2;
      while (start < line.text.size() && line.text[start] == ' ') ++start;
      if (start == line.text.size()) return false;
      std::shared_ptr<YamlNode> item;
      const std::string_view rest = line.text.substr(start);
      if (rest == "-" || rest.starts_with("- ")) return false;
      if (key_of(rest)) {
        // "- key: value": a mapping whose keys stand at the item's column.
        line.start = start;
        const std::size_t item_indent = start;
        std::size_t inner = at;
        if (!mapping_at_column(item_indent, inner, item, depth + 1)) return false;
        at = inner;
      } else {
        if (!inline_value(line, start, item)) return false;
        at = next_content(at + 1);
        if (at < lines_.size() && lines_[at].indent > indent) return false;
      }
      out->items.push_back(std::move(item));
      at = next_content(at);
      if (at == lines_.size() || lines_[at].indent < indent) break;
      if (lines_[at].indent != indent || !is_item(lines_[at])) break;
    }
    finish_collection(*out);
    return true;
  }

  // A mapping that opens on a sequence item's line at byte column `column`;
  // its later keys stand at that many blanks.
  bool mapping_at_column(std::size_t column, std::size_t& at, std::shared_ptr<YamlNode>& out, std::size_t depth) {
    // The first line is the item's own; later lines must be indented to the
    // column exactly (they were split with their own indentation).
    const std::size_t dash_indent = lines_[at].indent;
    lines_[at].indent = column;
    const bool read = mapping(column, at, out, depth);
    if (!read) return false;
    // The mapping ended at a less indented line: it must belong to the
    // sequence or above it, never between the dash and the keys.
    return at == lines_.size() || lines_[at].indent <= dash_indent;
  }

  // A one-line value starting at byte `start` of `line` and running to the
  // line's end.
  bool inline_value(const Line& line, std::size_t start, std::shared_ptr<YamlNode>& out) {
    const std::string_view value = line.text.substr(start);
    const YamlMark mark{line.number, column_of(line, start)};
    const char first = value[0];
    if (first == '"' || first == '\'') {
      if (value.size() < 2 || value.back() != first) return false;
      const std::string_view inner = value.substr(1, value.size() - 2);
      if (inner.find(first) != std::string_view::npos) return false;
      if (first == '"' && inner.find('\\') != std::string_view::npos) return false;
      if (!all_printable(inner)) return false;
      out = new_node(YamlNodeKind::Scalar, mark);
      out->style = first == '"' ? YamlScalarStyle::DoubleQuoted : YamlScalarStyle::SingleQuoted;
      out->text = std::string(inner);
      finish_scalar(*out);
      return true;
    }
    if (value == "{}") {
      out = new_node(YamlNodeKind::Mapping, mark);
      finish_collection(*out);
      return true;
    }
    if (first == '[') return flow_words(line, start, out);
    if (!plain_scalar(value)) return false;
    out = new_node(YamlNodeKind::Scalar, mark);
    out->text = std::string(value);
    finish_scalar(*out);
    return true;
  }

  // A plain one-line scalar the full reader takes as it stands.
  static bool plain_scalar(std::string_view value) {
    const char first = value[0];
    const bool first_ok = is_ascii_letter_or_digit(first) || static_cast<unsigned char>(first) >= 0x80 ||
                          first == '_' || first == '.' || first == '/' || first == '(' || first == '+' ||
                          first == '~' ||
                          (first == '-' && value.size() > 1 && (is_ascii_letter_or_digit(value[1])));
    if (!first_ok) return false;
    if (value.back() == ' ' || value.back() == ':') return false;
    if (value.find(" #") != std::string_view::npos || value.find(": ") != std::string_view::npos) return false;
    if (value.starts_with("...") || value.starts_with("---")) return false;
    return all_printable(value);
  }

  // "[]" or "[a, b, c]" of simple words, alone on the rest of the line.
  bool flow_words(const Line& line, std::size_t start, std::shared_ptr<YamlNode>& out) {
    const std::string_view value = line.text.substr(start);
    if (value.size() < 2 || value.back() != ']') return false;
    out = new_node(YamlNodeKind::Sequence, YamlMark{line.number, column_of(line, start)});
    const std::string_view inner = value.substr(1, value.size() - 2);
    // Each word's column is counted on from the previous word's, so that a
    // long list costs its length once, not once per word.
    std::size_t column = out->mark.column + 1;
    std::size_t counted = 0;  // bytes of `inner` that `column` has passed
    std::size_t pos = 0;
    while (pos < inner.size()) {
      std::size_t end = inner.find(", ", pos);
      if (end == std::string_view::npos) end = inner.size();
      const std::string_view word = inner.substr(pos, end - pos);
      if (word.empty()) return false;
      const char first = word[0];
      if (!is_ascii_letter_or_digit(first) && first != '_' && static_cast<unsigned char>(first) < 0x80) return false;
      for (char c : word) {
        if (!is_flow_word_byte(c)) return false;
      }
      if (!all_printable(word)) return false;
      column += sarnix::common::count_scalar_values(inner.substr(counted, pos - counted));
      counted = pos;
      auto item = new_node(YamlNodeKind::Scalar, YamlMark{line.number, column});
      item->text = std::string(word);
      finish_scalar(*item);
      out->items.push_back(std::move(item));
      if (end == inner.size()) break;
      pos = end + 2;
      if (pos >= inner.size()) return false;  // "[a, ]"
    }
    finish_collection(*out);
    return true;
  }

  std::string_view text_;
  std::vector<Line> lines_;
};

}  // namespace

std::optional<YamlNodePtr> parse_plain_block_yaml(std::string_view text) {
  BlockReader reader(text);
  return reader.run();
}

}  // namespace velmora
