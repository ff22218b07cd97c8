/*
 * Reads person-profile frontmatter from YAML: each from_yaml binds its keys to a fresh record's
 * fields on a YamlRecordReader and returns the record only when the reader accepts the node, and
 * read_person_file hands PersonFrontmatter to the generic frontmatter file reader.
 */
#include "src/vault/person.h"

#include <utility>

namespace velmora {

YamlResult<VoiceProfile> VoiceProfile::from_yaml(const YamlNode& node) {
  VoiceProfile out;
  YamlRecordReader reader("struct VoiceProfile");
  reader.required("embedding_b64", yaml_field(out.embedding_b64))
      .required("embedding_dim", yaml_field(out.embedding_dim))
      .optional("enrolled_from", yaml_field(out.enrolled_from))
      .required("confidence", yaml_field(out.confidence))
      .required("enrolled_at", yaml_field(out.enrolled_at));
  // The reader fills out's fields as it goes; on an error the partly filled record is dropped and
  // only the error is returned.
  if (auto done = reader.read(&node); !done) return std::unexpected(done.error());
  return out;
}

YamlResult<PersonFrontmatter> PersonFrontmatter::from_yaml(const YamlNode* root) {
  PersonFrontmatter out;
  // Read apart from out.kind, so the default "person" stays unless the key is present.
  std::optional<std::string> kind;
  // A nested voice mapping is read by VoiceProfile::from_yaml, wrapped for the optional field.
  auto voice = [](const YamlNode& node) { return read_yaml_optional<VoiceProfile>(node, VoiceProfile::from_yaml); };
  YamlRecordReader reader("struct PersonFrontmatter");
  reader.optional("kind", yaml_field(kind))
      .required("slug", yaml_field(out.slug))
      .required("schema_version", yaml_field(out.schema_version))
      .required("name", yaml_field(out.name))
      .required("emails", yaml_field(out.emails))
      .optional("photo", yaml_field(out.photo))
      .optional("voice", yaml_field_with(out.voice, voice))
      .required("created_at", yaml_field(out.created_at))
      .required("updated_at", yaml_field(out.updated_at))
      .keep_unknown(out.extra);
  if (auto done = reader.read(root); !done) return std::unexpected(done.error());
  if (kind) out.kind = std::move(*kind);
  return out;
}

Result<FrontmatterDocument<PersonFrontmatter>> read_person_file(const std::filesystem::path& path) {
  return read_frontmatter_file<PersonFrontmatter>(path);
}

}  // namespace velmora
