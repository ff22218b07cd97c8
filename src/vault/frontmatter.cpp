#include "src/vault/frontmatter.h"

namespace velmora {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDelimiter = "---";

}  // namespace

Result<FrontmatterBlock> split_frontmatter(std::string_view text) {
  // Only the pair "\r\n" is a line end to fold; a lone "\r" stays text.
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised += text[i];
  }
  std::string_view rest = normalised;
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

  FrontmatterBlock block;
  block.yaml = std::string(rest.substr(0, close));
  std::string_view body = rest.substr(close + 4);
  // The end of the closing line and at most one blank line.
  for (int dropped = 0; dropped < 2 && body.starts_with('\n'); ++dropped) body.remove_prefix(1);
  block.body = std::string(body);
  return block;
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
