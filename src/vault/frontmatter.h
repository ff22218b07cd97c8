#pragma once
// Frontmatter: the YAML block between two "---" lines at the top of every
// Markdown document of the vault, and the body after it. One splitting
// algorithm serves every record type, so every reader sees the same
// delimiters and the same error texts:
//   "missing leading --- frontmatter delimiter"
//   "missing closing --- frontmatter delimiter"
//   "parsing YAML frontmatter" (the YAML reader's error as its cause)
//   "reading frontmatter file {path}" (the I/O error as its cause)

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "src/error.h"
#include "src/vault/walk.h"
#include "src/vault/yaml.h"

namespace velmora {

// A document cut in two: the YAML block and the body (line ends normalised).
struct FrontmatterBlock {
  std::string yaml;
  std::string body;
};

// A document's frontmatter read into a record, and its body.
template <class T>
struct FrontmatterDocument {
  T frontmatter;
  std::string body;
};

// Cuts `text` into YAML block and body: "\r\n" becomes "\n", leading U+FEFF
// are dropped, then the text must open with "---" and hold a closing line
// "---" (followed by "\n" or the end); at most two newlines open the body.
Result<FrontmatterBlock> split_frontmatter(std::string_view text);

// split_frontmatter without the body (left empty): for readers that want
// only the block, which then cost what the block weighs, not the file.
Result<FrontmatterBlock> split_frontmatter_head(std::string_view text);

// The head of a document file: its bytes up to a point where the split is
// settled (a closing delimiter line, or a beginning that no delimiter can
// follow), or the whole file when that point never comes. The rest is read
// only to check it: the errors are read_utf8_file's, for the whole file.
// split_frontmatter_head gives the same block and errors for the head as for
// the whole text.
sarnix::common::IoResult<std::string> read_frontmatter_head(const std::filesystem::path& path);
// The same from an open file, read from where it stands.
sarnix::common::IoResult<std::string> read_frontmatter_head(int fd);

// Parses a YAML block as at most one document (nullptr: no document at all);
// failures become "parsing YAML frontmatter" with the reader's error inside.
Result<YamlNodePtr> parse_frontmatter_yaml(std::string_view yaml);

// The error "parsing YAML frontmatter" around the YAML reader's error.
Error frontmatter_yaml_error(const YamlError& cause);

// Reads a split block into T through the record's reader
// `static YamlResult<T> T::from_yaml(const YamlNode* root)` (root nullptr
// when the block holds no document: a record reads that as a mapping
// without keys).
template <class T>
Result<T> read_frontmatter_block(const FrontmatterBlock& block) {
  auto root = parse_frontmatter_yaml(block.yaml);
  if (!root) return std::unexpected(std::move(root.error()));
  YamlResult<T> record = T::from_yaml(root->get());
  if (!record) return std::unexpected(frontmatter_yaml_error(record.error()));
  return std::move(*record);
}

// Splits `text` and reads its block into T.
template <class T>
Result<FrontmatterDocument<T>> parse_frontmatter(std::string_view text) {
  auto block = split_frontmatter(text);
  if (!block) return std::unexpected(std::move(block.error()));
  auto record = read_frontmatter_block<T>(*block);
  if (!record) return std::unexpected(std::move(record.error()));
  return FrontmatterDocument<T>{std::move(*record), std::move(block->body)};
}

// parse_frontmatter for readers that want the record only (no body is made).
template <class T>
Result<T> parse_frontmatter_record(std::string_view text) {
  auto block = split_frontmatter_head(text);
  if (!block) return std::unexpected(std::move(block.error()));
  return read_frontmatter_block<T>(*block);
}

// The generic YAML value of a document's block (the null value when the
// block holds no document); a repeated key in any mapping is an error.
Result<FrontmatterDocument<YamlValuePtr>> parse_frontmatter_value(std::string_view text);

// "reading frontmatter file {path}" around the I/O error.
Error frontmatter_read_error(const std::filesystem::path& path, const sarnix::common::IoError& cause);

// Reads the file whole as UTF-8 text, then parse_frontmatter<T>.
template <class T>
Result<FrontmatterDocument<T>> read_frontmatter_file(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(frontmatter_read_error(path, text.error()));
  return parse_frontmatter<T>(*text);
}

}  // namespace velmora
