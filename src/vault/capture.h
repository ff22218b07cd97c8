#pragma once
// Capture documents: vault documents about material taken from an outside
// source, whose frontmatter block holds a CaptureFrontmatter.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "src/error.h"
#include "src/vault/frontmatter.h"
#include "src/vault/yaml.h"

namespace velmora {

struct CaptureFrontmatter {
  std::string kind = "capture";  // not checked against any list of words
  std::string display_name;
  std::optional<std::string> source_url;
  std::string source_type;
  std::string captured_at;
  std::optional<std::string> author;
  std::optional<std::uint64_t> duration_secs;
  std::optional<std::string> original;
  std::optional<std::string> summarized_at;
  std::optional<std::string> read_at;

  // Reads the block's root (nullptr: no document, read as an empty mapping);
  // unknown keys are dropped; display_name, source_type, captured_at required.
  static YamlResult<CaptureFrontmatter> from_yaml(const YamlNode* root);
};

// Reads a capture document: its frontmatter and body, or the frontmatter
// reader's error.
Result<FrontmatterDocument<CaptureFrontmatter>> read_capture_document(const std::filesystem::path& path);

}  // namespace velmora
