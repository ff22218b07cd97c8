/*
 * Reads a capture document's frontmatter block into a CaptureFrontmatter. read_capture_document
 * hands the file to read_frontmatter_file, which splits the text, parses the block and then calls
 * from_yaml.
 */
#include "src/vault/capture.h"

#include "src/vault/yaml_record.h"

namespace velmora {

YamlResult<CaptureFrontmatter> CaptureFrontmatter::from_yaml(const YamlNode* root) {
  CaptureFrontmatter out;
  // Kind is read into a separate optional, so an absent key leaves the struct's default word in
  // place instead of overwriting it.
  std::optional<std::string> kind;
  YamlRecordReader reader("struct CaptureFrontmatter");
  reader.optional("kind", yaml_field(kind))
      .required("display_name", yaml_field(out.display_name))
      .optional("source_url", yaml_field(out.source_url))
      .required("source_type", yaml_field(out.source_type))
      .required("captured_at", yaml_field(out.captured_at))
      .optional("author", yaml_field(out.author))
      .optional("duration_secs", yaml_field(out.duration_secs))
      .optional("original", yaml_field(out.original))
      .optional("summarized_at", yaml_field(out.summarized_at))
      .optional("read_at", yaml_field(out.read_at));
  if (auto done = reader.read(root); !done) return std::unexpected(done.error());
  // Moved in only after a successful read; on failure nothing of `out` is returned anyway.
  if (kind) out.kind = std::move(*kind);
  return out;
}

Result<FrontmatterDocument<CaptureFrontmatter>> read_capture_document(const std::filesystem::path& path) {
  return read_frontmatter_file<CaptureFrontmatter>(path);
}

}  // namespace velmora
