// libFuzzer entry for the vault readers: the first byte picks a reader, the
// rest is the text it reads. Any byte string gives a value or an error
// value; an error without a message is a fault too.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "sarnix-common/unicode.h"
#include "src/vault/action_items.h"
#include "src/vault/capture.h"
#include "src/vault/frontmatter.h"
#include "src/vault/frontmatter_records.h"
#include "src/vault/meeting_frontmatter.h"
#include "src/vault/person.h"
#include "src/vault/transcript.h"
#include "src/vault/yaml.h"

namespace {

using namespace velmora;

void require(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check(const Result<T>& result) {
  if (!result) require(!result.error().outermost().empty());
}

template <class T>
void check(const YamlResult<T>& result) {
  if (!result) require(!result.error().display().empty());
}

// Every node of a tree once (aliases share nodes), its scalars read by the
// core schema and described as the type errors describe them.
void visit_nodes(const YamlNodePtr& node, std::unordered_set<const YamlNode*>& seen) {
  if (!node || !seen.insert(node.get()).second) return;
  require(!describe_yaml_node(*node).empty());
  if (node->is_scalar()) check(read_scalar_value(*node));
  for (const auto& item : node->items) visit_nodes(item, seen);
  for (const auto& pair : node->pairs) {
    visit_nodes(pair.key, seen);
    visit_nodes(pair.value, seen);
  }
}

// The tree, its generic value and every record reader on its root.
void read_tree(const YamlNodePtr& root) {
  std::unordered_set<const YamlNode*> seen;
  visit_nodes(root, seen);
  auto value = to_yaml_value(root);
  check(value);
  if (value) {
    require(!describe_yaml_value(**value).empty());
    if (const YamlValue* kind = (*value)->find("kind")) require(!describe_yaml_value(kind->untagged()).empty());
  }
  check(Frontmatter::from_yaml(root.get()));
  check(PersonFrontmatter::from_yaml(root.get()));
  check(CaptureFrontmatter::from_yaml(root.get()));
  if (!root) return;
  check(read_icon(root));
  check(read_cover(root));
  check(One::from_yaml(root));
  check(One::from_generic_value(root));
  check(TranscriptMeta::from_yaml(*root));
  check(AudioAssets::from_yaml(*root));
  check(VideoAssets::from_yaml(*root));
  check(CalendarLink::from_yaml(*root));
  check(EntityLinks::from_yaml(*root));
  check(read_yaml_record_list<SpeakerAttribution>(*root));
  check(read_yaml_record_list<Intent>(*root));
  check(read_yaml_record_list<Decision>(*root));
  check(VoiceProfile::from_yaml(*root));
}

// The lines of a transcript file as its reader cuts and skips them.
void read_transcript_lines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!sarnix::common::is_valid_utf8(line) || sarnix::common::trim_white_space(line).empty()) continue;
    auto segment = parse_transcript_segment(line);
    check(segment);
    if (segment) require(!to_json(*segment).dump().empty());
  }
}

// The head of a file holding `text`, read as from disk.
void read_head(std::string_view text) {
  const int fd = memfd_create("vault_fuzz", 0);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::lseek(fd, 0, SEEK_SET) == 0) {
    auto head = read_frontmatter_head(fd);
    if (head) check(split_frontmatter_head(*head));
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      auto root = parse_yaml(text);
      check(root);
      if (root) read_tree(*root);
      break;
    }
    case 1: {
      // The quick reader and the full one on their own.
      if (auto quick = parse_plain_block_yaml(text)) read_tree(*quick);
      auto full = parse_yaml_full(text);
      check(full);
      if (full) read_tree(*full);
      break;
    }
    case 2: {
      auto document = parse_meeting_frontmatter(text);
      check(document);
      check(parse_meeting_frontmatter_record(text));
      break;
    }
    case 3:
      check(parse_frontmatter<PersonFrontmatter>(text));
      check(parse_frontmatter<CaptureFrontmatter>(text));
      break;
    case 4: {
      auto document = parse_frontmatter_value(text);
      check(document);
      if (document) (void)(*document).frontmatter->find("kind");
      break;
    }
    case 5:
      check(parse_action_items(text));
      break;
    case 6:
      read_transcript_lines(text);
      break;
    case 7:
      read_head(text);
      check(split_frontmatter(text));
      break;
  }
  return 0;
}
