#pragma once
// The YAML layer of the vault readers: libyaml's event stream turned into our
// own node tree, which keeps what typed records need and generic trees lose:
// every scalar's written text, its style and its tag; every mapping's pairs in
// the order written (so a repeated key stays visible); aliases as shared
// references to the node they name (never copied). On top of the tree sit the
// core-schema reading of a scalar and the generic YAML value.
//
// Limits, so that no document can exhaust the stack, memory or time: nesting
// deeper than 256 collections is an error, also when reached through aliases;
// a document whose aliases would make it expand far beyond its written size
// (a "billion laughs" chain, or a long text repeated by many aliases) is an
// error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Deepest nesting of collections a document may have.
inline constexpr std::size_t kMaxYamlDepth = 256;

// A position in the YAML text, both 1-based.
struct YamlMark {
  std::size_t line = 1;
  std::size_t column = 1;
};

// An error of the YAML layer: a message and, when known, where it arose.
class YamlError {
 public:
  explicit YamlError(std::string message, std::optional<YamlMark> mark = std::nullopt)
      : message_(std::move(message)), mark_(mark) {}

  const std::string& message() const { return message_; }
  const std::optional<YamlMark>& mark() const { return mark_; }
  // The message followed by " at line L column C" when the position is known.
  std::string display() const;

 private:
  std::string message_;
  std::optional<YamlMark> mark_;
};

template <class T>
using YamlResult = std::expected<T, YamlError>;
using YamlStatus = std::expected<void, YamlError>;

enum class YamlNodeKind { Scalar, Sequence, Mapping };
enum class YamlScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct YamlNode;
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlPair {
  YamlNodePtr key;
  YamlNodePtr value;
};

// One node of a parsed document. Nodes named by aliases are shared: the same
// node may hang under several parents.
struct YamlNode {
  YamlNodeKind kind = YamlNodeKind::Scalar;
  // The resolved tag ("tag:yaml.org,2002:int", "!local", "!"), empty when the
  // node carries none.
  std::string tag;
  YamlMark mark;
  // Scalars: the text as written (escapes and folding applied, no type read).
  std::string text;
  YamlScalarStyle style = YamlScalarStyle::Plain;
  // Sequences: the items in order. Mappings: the pairs in the order written.
  std::vector<YamlNodePtr> items;
  std::vector<YamlPair> pairs;
  // Collections nested in this node, aliases followed (0 for a scalar).
  std::size_t height = 0;
  // The size this node would have if every alias were copied out: one per
  // node plus the bytes of every scalar's text, saturating.
  std::uint64_t expanded_size = 1;

  bool is_scalar() const { return kind == YamlNodeKind::Scalar; }
  bool is_sequence() const { return kind == YamlNodeKind::Sequence; }
  bool is_mapping() const { return kind == YamlNodeKind::Mapping; }
  // A plain, untagged scalar written as nothing, "~", "null", "Null" or "NULL".
  bool is_plain_null() const;
  // A plain, untagged scalar written as nothing at all (an empty value).
  bool is_empty_value() const;
};

// Parses `text` (UTF-8) as a stream of at most one document. Returns its root
// node, or nullptr when the text holds no document (empty, blanks, comments).
// More than one document, malformed YAML, an undefined alias and the limits
// above are errors.
YamlResult<YamlNodePtr> parse_yaml(std::string_view text);

// The full reader alone (every form of YAML, every error); parse_yaml first
// tries the quick reader below and gives this one whatever that declines.
YamlResult<YamlNodePtr> parse_yaml_full(std::string_view text);

// The quick reader of plain block YAML (nested block mappings and sequences,
// one-line scalars, one-line flow lists of simple words): the same tree as
// parse_yaml_full for the texts it takes; nullopt for every other text
// (comments, tabs, anchors, tags, escapes, multi-line scalars, markers...),
// and nullptr (no document) for a text of blank lines only.
std::optional<YamlNodePtr> parse_plain_block_yaml(std::string_view text);

// A number as the core schema reads it.
struct YamlNumber {
  enum class Form { Unsigned, Negative, Float };
  Form form = Form::Unsigned;
  std::uint64_t unsigned_value = 0;  // Form::Unsigned
  std::int64_t negative_value = 0;   // Form::Negative (always below zero)
  double float_value = 0.0;          // Form::Float
};

// What a scalar means under the core schema, with the node's tag applied.
struct YamlScalarValue {
  enum class Type { Null, Bool, Number, String };
  Type type = Type::String;
  bool boolean = false;
  YamlNumber number;
};

// Reads a scalar node by the core schema: plain untagged text may be a null,
// a boolean or a number; quoted and block scalars are strings; the core tags
// (!!null, !!bool, !!int, !!float, !!str) force their type (a text that does
// not fit the forced type is an error). Other tags are ignored here.
YamlResult<YamlScalarValue> read_scalar_value(const YamlNode& node);

// A short description of a node for type errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence",
// "mapping".
std::string describe_yaml_node(const YamlNode& node);

// A number as the descriptions above write it: "integer `5`", "floating point
// `1.0`" (whole floats keep ".0"; infinities and NaN as ".inf", "-.inf", ".nan").
std::string describe_yaml_number(const YamlNumber& number);

// The generic YAML value: what a document means without any record type.
struct YamlValue;
using YamlValuePtr = std::shared_ptr<const YamlValue>;

struct YamlValue {
  enum class Kind { Null, Bool, Number, String, Sequence, Mapping, Tagged };
  Kind kind = Kind::Null;
  bool boolean = false;
  YamlNumber number;
  std::string string;
  std::vector<YamlValuePtr> items;
  std::vector<std::pair<YamlValuePtr, YamlValuePtr>> entries;
  // Tagged: the tag as written after resolution and the value it tags.
  std::string tag;
  YamlValuePtr tagged;
  YamlMark mark;

  // The value with any tags around it removed.
  const YamlValue& untagged() const;
  // The entry of a mapping whose key, untagged, is the string `key`.
  const YamlValue* find(std::string_view key) const;
};

// A generic value described as describe_yaml_node describes a node, for type
// errors; a tagged value is "tagged value {tag}".
std::string describe_yaml_value(const YamlValue& value);

// Deep equality of two generic values (used to find repeated keys).
bool yaml_values_equal(const YamlValue& a, const YamlValue& b);

// Turns a parsed document into its generic value; nullptr (no document) is
// the null value. A key repeated in any mapping is an error, as is a core tag
// whose text does not fit it. Shared nodes give shared values.
YamlResult<YamlValuePtr> to_yaml_value(const YamlNodePtr& root);

}  // namespace velmora
