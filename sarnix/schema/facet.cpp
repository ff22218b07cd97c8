#include "sarnix/schema/facet.h"

#include <array>

#include "sarnix-common/owned_bytes.h"

namespace sarnix {

namespace {

// The escaping pattern of facet steps: one character that is a backslash or
// a slash. Built once on first use (thread-safe static) and read-only after.
struct FacetEscapePattern {
  std::array<bool, 256> matches{};
  FacetEscapePattern() {
    matches[static_cast<unsigned char>('\\')] = true;
    matches[static_cast<unsigned char>('/')] = true;
  }
};

const FacetEscapePattern& facet_escape_pattern() {
  static const FacetEscapePattern pattern;
  return pattern;
}

}  // namespace

std::expected<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::unexpected(FacetParseError{std::string(text)});
  std::string encoded;
  encoded.reserve(text.size());
  bool escaped = false;
  size_t step_start = 1;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (c == '/') {
      encoded.append(text.substr(step_start, i - step_start));
      encoded.push_back('\0');
      step_start = i + 1;
    } else if (c == '\\') {
      // Keep what came before, drop the backslash itself; the next byte is
      // taken literally whatever it is.
      encoded.append(text.substr(step_start, i - step_start));
      step_start = i + 1;
      escaped = true;
    }
  }
  if (step_start < text.size()) encoded.append(text.substr(step_start));
  return Facet(std::move(encoded));
}

std::string escape_facet_step(std::string_view step) {
  const FacetEscapePattern& pattern = facet_escape_pattern();
  std::string out;
  out.reserve(step.size());
  for (char c : step) {
    if (pattern.matches[static_cast<unsigned char>(c)]) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Facet::to_text() const {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = encoded_.find('\0', start);
    out.push_back('/');
    out += escape_facet_step(std::string_view(encoded_).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

void close_json_term_path(std::vector<uint8_t>& term, const std::vector<size_t>& path_ends, uint8_t type_code) {
  constexpr size_t kHeaderLen = 5;  // field number (4 bytes) + 'j'
  if (path_ends.empty() || term.empty()) {
    common::assertion_failed("close_json_term_path needs a pushed path step and a non-empty term");
  }
  const size_t end_of_path = path_ends.back() + kHeaderLen;
  if (term.size() > end_of_path) term.resize(end_of_path);
  term.back() = 0x00;
  term.push_back(type_code);
}

}  // namespace sarnix
