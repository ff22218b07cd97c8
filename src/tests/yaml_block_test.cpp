// The quick reader of plain block YAML against the full reader: for every
// text it takes, the same node tree (kinds, texts, styles, tags, positions);
// everything else it leaves to the full reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vault/yaml.h"

namespace velmora {
namespace {

using namespace std::string_literals;

// The tree written out with every property the readers record.
void describe(const YamlNodePtr& node, std::string& out, int depth = 0) {
  // Two spaces of indent per level. A null node prints "(no document)" so that empty results can
  // be compared.
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  if (!node) {
    out += "(no document)\n";
    return;
  }
  // Every recorded property goes into one line, so any difference between the readers shows up as
  // a text difference.
  out += node->is_scalar() ? "scalar" : node->is_sequence() ? "sequence" : "mapping";
  out += " @" + std::to_string(node->mark.line) + ":" + std::to_string(node->mark.column);
  out += " style " + std::to_string(static_cast<int>(node->style)) + " tag '" + node->tag + "'";
  out += " height " + std::to_string(node->height) + " size " + std::to_string(node->expanded_size);
  if (node->is_scalar()) out += " '" + node->text + "'";
  out += "\n";
  for (const auto& item : node->items) describe(item, out, depth + 1);
  // Keys are one level in and their values two, keeping each key above its value.
  for (const auto& pair : node->pairs) {
    describe(pair.key, out, depth + 1);
    describe(pair.value, out, depth + 2);
  }
}

// An error prints as its display, so failed full reads can be compared too.
std::string describe(const YamlResult<YamlNodePtr>& result) {
  if (!result) return "error: " + result.error().display();
  std::string out;
  describe(*result, out);
  return out;
}

struct Case {
  const char* name;
  std::string text;
  bool quick;  // whether the quick reader takes it
};

// One line "a: [x, é, x, é, ...]" of `count` words, one and two bytes wide.
std::string long_flow_list(std::size_t count) {
  // The first word is "x", then odd positions are "é" and even ones "x". For count 3 this gives
  // "a: [x, é, x]".
  std::string text = "a: [";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "x" : i % 2 == 0 ? ", x" : ", é";
  return text + "]\n";
}

// The first group is taken by the quick reader. Most later cases hold one form it declines, such
// as comments, tabs, markers, anchors, tags, escapes, multi-line scalars or flow mappings. A
// repeated key is still taken, since the tree keeps repeats. A key of 1000 characters is taken,
// but one of 1100 is not.
std::vector<Case> cases() {
  return {
      {"recorder frontmatter",
       "kind: meeting\ntitle: \"Reporting retro\"\ntype: meeting\ndate: 2024-01-24\nduration: \"0:30:00\"\n"
       "attendees:\n  - email: rosa@example.com\n    name: \"Rosa Ivanova\"\n  - email: uma@example.com\n"
       "    name: \"Søren Eze\"\ntags: [retro]\nmodified_at: 2024-01-24T09:45:00Z\nsession_id: session-000091",
       true},
      {"recorder action items",
       "schema_version: 1\nitems:\n  - id: m-0\n    text: \"Ship it.\"\n    assignee: \"Ana\"\n    status: open\n"
       "    created_at: 2024-01-24T09:45:00Z\n  - id: m-1\n    text: \"More.\"\n    status: done\n"
       "    created_at: 2024-01-24T09:45:00Z\n",
       true},
      {"items with the dashes at the key's column",
       "items:\n- id: a\n  text: b\n- id: c\nafter: 1\n", true},
      {"empty values", "a:\nb:   \nc: x\nd:", true},
      {"nested mappings", "a:\n  b:\n    c: 1\n  d: 2\ne: 3\n", true},
      {"nested sequences of mappings",
       "a:\n  - k:\n      j: 1\n    l: [x, y]\n  - plain\n  - 'single'\n  - \"double\"\n", true},
      {"blank lines anywhere", "\n\na: 1\n\n   \nb:\n\n  - x\n\n", true},
      {"no final newline", "a: [a, b.c, d@e, 1/2, x+y, é]", true},
      // Each word's column counted from the start of the line would make
      // this line cost its length squared.
      {"flow list of a hundred thousand words", long_flow_list(100'000), true},
      {"empty flow forms", "a: []\nb: {}\nc: ''\nd: \"\"\n", true},
      {"plain words of every kind",
       "a: true\nb: ~\nc: null\nd: 1.5\ne: -3\nf: 0x1F\ng: a:b\nh: x]\ni: O'Brien\nj: say \"hi\"\nk: .inf\n"
       "l: (x)\nm: ~x\nn: +1\no: a,b\np: a#b\n",
       true},
      {"non-ASCII text", "title: Zoë – 会議 🎉\nname: \"Łukasz\"\n", true},
      {"root sequence", "- a\n- b: c\n  d: e\n", true},
      {"indented root", "  a: 1\n  b: 2\n", true},
      {"repeated key", "a: 1\na: 2\n", true},
      {"keys with dashes and digits", "x-new: 1\n_y2: 2\n", true},
      {"only blank lines", "\n  \n\n", true},
      {"item mappings with nested values", "- a: 1\n  b:\n    c: 2\n  e:\n  - f\n- d: 3\n", true},
      {"blanks after dashes", "a:\n  -  x\n  -   k: 1\n      j: 2\n", true},
      {"sequence back to a key", "a:\n  - x\nb: 1\n", true},
      {"item mapping holding a list at its keys' column", "- a:\n  - x\n  b: 1\n- c: 2\n", true},
      {"item mapping holding a mapping", "- a:\n    b: 1\n  c: 2\n", true},
      {"quoted texts with blanks and marks", "a: \" x # y: z \"\nb: ' - [q] '\n", true},
      {"signs and marks in plain words", "a: -1\nb: -x\nc: x!y\nd: 50%\n", true},
      {"odd plain words", "a: x :y\nb: x?\nc: a  b\nd: é:x\ne: x|y\nf: x&y*z\ng: a, b\n", true},
      {"empty text", "", true},

      {"indentless item continued", "a:\n- x\n  y\n", false},
      {"quoted value then a blank", "a: 'x' \n", false},
      {"root sequence then a key", "- a\nb: c\n", false},
      {"key of a thousand characters", std::string(1000, 'k') + ": 1\n", true},
      {"key beyond a thousand characters", std::string(1100, 'k') + ": 1\n", false},
      {"comment line", "a: 1\n# note\nb: 2\n", false},
      {"comment after a value", "a: 1 # note\n", false},
      {"tab", "a:\t1\n", false},
      {"carriage return", "a: 1\r\nb: 2\r\n", false},
      {"document marker", "---\na: 1\n", false},
      {"second document", "a: 1\n---\nb: 2\n", false},
      {"document end", "a: 1\n...\n", false},
      {"directive", "%YAML 1.1\n---\na: 1\n", false},
      {"anchor and alias", "a: &x 1\nb: *x\n", false},
      {"tag", "a: !!str 1\n", false},
      {"local tag", "a: !x 1\n", false},
      {"escape", "a: \"x\\ny\"\n", false},
      {"doubled single quote", "a: 'it''s'\n", false},
      {"quoted value then text", "a: \"x\" y\n", false},
      {"multi-line plain", "a: one\n  two\n", false},
      {"multi-line quoted", "a: \"one\n  two\"\n", false},
      {"literal block", "a: |\n  text\n", false},
      {"folded block", "a: >\n  text\n", false},
      {"nested sequence on one line", "- - x\n", false},
      {"dash alone", "-\n  a: 1\n", false},
      {"key with a blank before the colon", "a : 1\n", false},
      {"quoted key", "\"a\": 1\n", false},
      {"question mark key", "? a\n: 1\n", false},
      {"flow mapping", "a: {b: 1}\n", false},
      {"flow list over lines", "a: [x,\n  y]\n", false},
      {"flow list with quotes", "a: ['x', y]\n", false},
      {"flow list with blanks", "a: [ x ]\n", false},
      {"trailing blanks", "a: x  \n", false},
      {"mapping in a value", "a: b: c\n", false},
      {"sequence in a value", "a: - x\n", false},
      {"key indented deeper", "a: 1\n  b: 2\n", false},
      {"key indented less", "  a: 1\nb: 2\n", false},
      {"sequence then deeper key", "a:\n  - x\n  b: y\n", false},
      {"item mapping misaligned", "- a: 1\n   b: 2\n", false},
      {"root scalar", "just text\n", false},
      {"byte-order mark", "\xEF\xBB\xBF" "a: 1\n", false},
      {"next line character", "a: x\xC2\x85y\n", false},
      {"line separator", "a: x\xE2\x80\xA8y\n", false},
      {"not UTF-8", "a: \xFF\n", false},
      {"NUL byte", "a: x\0y\n"s, false},
      {"plain starting with an indicator", "a: @x\nb: `y\n", false},
      {"plain looking like a marker", "a: ---\n", false},
  };
}

// The quick reader must accept exactly the cases marked quick. When it accepts, its tree must
// equal the full reader's in every described property.
TEST(YamlBlockTest, QuickTreeIsTheFullReadersTree) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto quick = parse_plain_block_yaml(c.text);
    EXPECT_EQ(quick.has_value(), c.quick);
    const auto full = parse_yaml_full(c.text);
    if (quick) {
      EXPECT_EQ(describe(*quick), describe(full));
    }
    // Through parse_yaml, every text gives the full reader's answer.
    EXPECT_EQ(describe(parse_yaml(c.text)), describe(full));
  }
}

}  // namespace
}  // namespace velmora
