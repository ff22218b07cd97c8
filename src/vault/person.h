#pragma once
// Person profiles: one Markdown document per known person in the vault's
// "people" folder, its frontmatter a PersonFrontmatter, its body free text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/error.h"
#include "src/vault/frontmatter.h"
#include "src/vault/yaml.h"
#include "src/vault/yaml_record.h"

namespace velmora {

// A person's enrolled voice. The embedding stays base64 text; nothing here decodes it.
struct VoiceProfile {
  std::string embedding_b64;
  std::uint64_t embedding_dim = 0;
  std::optional<std::string> enrolled_from;
  double confidence = 0.0;
  std::string enrolled_at;

  // Reads a mapping ("struct VoiceProfile"); unknown keys are dropped.
  static YamlResult<VoiceProfile> from_yaml(const YamlNode& node);
};

struct PersonFrontmatter {
  std::string kind = "person";  // not checked against any list of words
  std::string slug;
  std::uint32_t schema_version = 0;
  std::string name;
  std::vector<std::string> emails;
  std::optional<std::string> photo;
  std::optional<VoiceProfile> voice;
  std::string created_at;
  std::string updated_at;
  // Every other key of the block, with its value as written (last one wins).
  YamlExtra extra;

  // Reads the block's root (nullptr: no document, a mapping without keys);
  // slug, schema_version, name, emails, created_at, updated_at required.
  static YamlResult<PersonFrontmatter> from_yaml(const YamlNode* root);
};

// Reads a person file: its frontmatter and body, or the frontmatter reader's error.
Result<FrontmatterDocument<PersonFrontmatter>> read_person_file(const std::filesystem::path& path);

}  // namespace velmora
