#include "src/vault/frontmatter.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "sarnix-common/unicode.h"

namespace velmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDelimiter = "---";

}  // namespace

namespace {

// Where the block and the body lie in a normalised text.
struct Cut {
  std::string_view yaml;
  std::string_view body;
};

// The cut of a normalised text; the errors of split_frontmatter.
Result<Cut> cut_normalised(std::string_view rest) {
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  if (!rest.starts_with(kDelimiter)) return fail("missing leading --- frontmatter delimiter");
  rest.remove_prefix(kDelimiter.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);

  // The closing line is "\n---" followed by "\n" or the end of the text; a
  // line that merely begins with "---" does not close the block.
  std::size_t from = 0;
  std::size_t close = std::string_view::npos;
  for (;;) {
    const std::size_t found = rest.find("\n---", from);
    if (found == std::string_view::npos) break;
    const std::size_t after = found + 4;
    if (after == rest.size() || rest[after] == '\n') {
      close = found;
      break;
    }
    from = found + 1;
  }
  if (close == std::string_view::npos) return fail("missing closing --- frontmatter delimiter");

  std::string_view body = rest.substr(close + 4);
  // The end of the closing line and at most one blank line.
  for (int dropped = 0; dropped < 2 && body.starts_with('\n'); ++dropped) body.remove_prefix(1);
  return Cut{rest.substr(0, close), body};
}

// `text` with every "\r\n" made "\n"; a lone "\r" stays text.
std::string normalise_line_ends(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised += text[i];
  }
  return normalised;
}

Result<FrontmatterBlock> split(std::string_view text, bool with_body) {
  // Only a text holding a carriage return needs a normalised copy.
  std::string normalised;
  if (text.find('\r') != std::string_view::npos) {
    normalised = normalise_line_ends(text);
    text = normalised;
  }
  auto cut = cut_normalised(text);
  if (!cut) return std::unexpected(std::move(cut.error()));
  FrontmatterBlock block;
  block.yaml = std::string(cut->yaml);
  if (with_body) block.body = std::string(cut->body);
  return block;
}

// Whether the head read so far of a document already decides its split: it
// holds a closing line that more text cannot change, or it cannot open a
// block whatever follows.
bool head_decides_split(std::string_view head) {
  std::string normalised;
  if (head.find('\r') != std::string_view::npos) {
    normalised = normalise_line_ends(head);
    head = normalised;
  }
  while (head.starts_with(kByteOrderMark)) head.remove_prefix(kByteOrderMark.size());
  // A beginning that could still grow into a mark or the opening delimiter.
  if (kByteOrderMark.starts_with(head) || kDelimiter.starts_with(head)) return false;
  if (!head.starts_with(kDelimiter)) return true;
  std::string_view rest = head.substr(kDelimiter.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  // Only a closing line followed by a newline is settled: one at the very
  // end could still go on with other characters.
  for (std::size_t from = 0;;) {
    const std::size_t found = rest.find("\n---", from);
    if (found == std::string_view::npos) return false;
    const std::size_t after = found + 4;
    if (after == rest.size()) return false;
    if (rest[after] == '\n') return true;
    from = found + 1;
  }
}

}  // namespace

Result<FrontmatterBlock> split_frontmatter(std::string_view text) { return split(text, true); }

Result<FrontmatterBlock> split_frontmatter_head(std::string_view text) { return split(text, false); }

sarnix::common::IoResult<std::string> read_frontmatter_head(const std::filesystem::path& path) {
  auto fd = open_vault_file(path);
  if (!fd) return std::unexpected(fd.error());
  return read_frontmatter_head(fd->get());
}

namespace {

// read_frontmatter_head of an open file; a failure to allocate is thrown.
sarnix::common::IoResult<std::string> read_head(int fd) {
  std::string head;
  bool keeping = true;
  std::size_t next_check = 0;
  // The whole file must be UTF-8, also the part that is not kept: a
  // character cut by the end of a read is carried to the next one.
  std::string carried;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sarnix::common::IoError::from_os(errno));
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    if (keeping) head.append(chunk);
    std::string joined;
    if (!carried.empty()) {
      joined = carried + std::string(chunk);
      chunk = joined;
    }
    const std::size_t valid = sarnix::common::utf8_valid_prefix(chunk);
    // Four bytes or more after the stop make it a fault, not a cut.
    if (chunk.size() - valid >= 4) return std::unexpected(invalid_utf8_error());
    carried = std::string(chunk.substr(valid));
    // Checked at doubling sizes, so a long head costs linear time.
    if (keeping && head.size() >= next_check) {
      keeping = !head_decides_split(head);
      next_check = head.size() * 2;
    }
  }
  if (!carried.empty()) return std::unexpected(invalid_utf8_error());
  return head;
}

}  // namespace

sarnix::common::IoResult<std::string> read_frontmatter_head(int fd) {
  try {
    return read_head(fd);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
}

Error frontmatter_yaml_error(const YamlError& cause) {
  return Error(cause.display()).context("parsing YAML frontmatter");
}

Error frontmatter_read_error(const std::filesystem::path& path, const sarnix::common::IoError& cause) {
  return Error(cause.display()).context("reading frontmatter file " + path.string());
}

Result<YamlNodePtr> parse_frontmatter_yaml(std::string_view yaml) {
  auto root = parse_yaml(yaml);
  if (!root) return std::unexpected(frontmatter_yaml_error(root.error()));
  return std::move(*root);
}

Result<FrontmatterDocument<YamlValuePtr>> parse_frontmatter_value(std::string_view text) {
  auto block = split_frontmatter(text);
  if (!block) return std::unexpected(std::move(block.error()));
  auto root = parse_frontmatter_yaml(block->yaml);
  if (!root) return std::unexpected(std::move(root.error()));
  auto value = to_yaml_value(*root);
  if (!value) return std::unexpected(frontmatter_yaml_error(value.error()));
  return FrontmatterDocument<YamlValuePtr>{std::move(*value), std::move(block->body)};
}

}  // namespace velmora
