#include "sarnix/tokenizer/filters.h"

#include <libstemmer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/unicode.h"

namespace sarnix {

bool RemoveLongFilter::filter(Token& token) { return token.text.size() < limit_; }

std::unique_ptr<TokenFilter> RemoveLongFilter::box_clone() const {
  return std::make_unique<RemoveLongFilter>(*this);
}

size_t lowercase_ascii_prefix_scalar(char* data, size_t n) {
  size_t pos = 0;
  for (; pos < n; ++pos) {
    const auto byte = static_cast<unsigned char>(data[pos]);
    if (byte >= 0x80) break;
    if (static_cast<unsigned>(byte - 'A') < 26u) data[pos] = static_cast<char>(byte + 0x20);
  }
  return pos;
}

size_t lowercase_ascii_prefix(char* data, size_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  size_t pos = 0;
  for (; pos + 8 <= n; pos += 8) {
    uint64_t word;
    std::memcpy(&word, data + pos, 8);
    // A byte of 0x80 or above: the byte-wise form finds it and stops there.
    if (word & kHigh) return pos + lowercase_ascii_prefix_scalar(data + pos, n - pos);
    // Every byte is below 0x80, so adding at most 0x3F never carries into
    // the next byte: the high bit of each sum says byte >= 'A' (resp. > 'Z').
    const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
    const uint64_t capitals = at_least_a & ~above_z & kHigh;
    word |= capitals >> 2;  // 0x80 >> 2 is the 0x20 case bit
    std::memcpy(data + pos, &word, 8);
  }
  return pos + lowercase_ascii_prefix_scalar(data + pos, n - pos);
}

bool LowerCaser::filter(Token& token) {
  std::string& text = token.text;
  // In place while the text is ASCII, which is the common case.
  size_t pos = lowercase_ascii_prefix(text.data(), text.size());
  if (pos == text.size()) {
    return true;
  }
  // One character may lower-case to several (U+0130 grows by one byte).
  scratch_.clear();
  scratch_.reserve(std::max<size_t>(50, text.size() + text.size() / 2));
  scratch_.append(text, 0, pos);
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      scratch_.push_back(static_cast<unsigned>(byte - 'A') < 26u ? static_cast<char>(byte + 0x20) : static_cast<char>(byte));
      ++pos;
      continue;
    }
    if (auto c = common::decode_utf8(text, &pos)) {
      common::append_lowercase(scratch_, *c);
    } else {
      scratch_.push_back(text[pos]);
      ++pos;
    }
  }
  std::swap(scratch_, text);
  return true;
}

std::unique_ptr<TokenFilter> LowerCaser::box_clone() const { return std::make_unique<LowerCaser>(*this); }

namespace {

const char* algorithm_name(Language language) {
  switch (language) {
    case Language::Arabic: return "arabic";
    case Language::Danish: return "danish";
    case Language::Dutch: return "dutch";
    case Language::English: return "english";
    case Language::Finnish: return "finnish";
    case Language::French: return "french";
    case Language::German: return "german";
    case Language::Greek: return "greek";
    case Language::Hungarian: return "hungarian";
    case Language::Italian: return "italian";
    case Language::Norwegian: return "norwegian";
    case Language::Portuguese: return "portuguese";
    case Language::Romanian: return "romanian";
    case Language::Russian: return "russian";
    case Language::Spanish: return "spanish";
    case Language::Swedish: return "swedish";
    case Language::Tamil: return "tamil";
    case Language::Turkish: return "turkish";
  }
  return "english";
}

}  // namespace

std::optional<Stemmer> Stemmer::create(Language language) {
  sb_stemmer* handle = sb_stemmer_new(algorithm_name(language), "UTF_8");
  if (handle == nullptr) {
    return std::nullopt;
  }
  return Stemmer(language, handle);
}

Stemmer::Stemmer(Stemmer&& other) noexcept
    : language_(other.language_), handle_(std::exchange(other.handle_, nullptr)) {}

Stemmer& Stemmer::operator=(Stemmer&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) sb_stemmer_delete(handle_);
    language_ = other.language_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Stemmer::~Stemmer() {
  if (handle_ != nullptr) sb_stemmer_delete(handle_);
}

bool Stemmer::filter(Token& token) {
  // The stemming library reads the bytes as UTF-8 without checking them;
  // tokens it cannot read keep their text.
  if (handle_ == nullptr || token.text.size() > static_cast<size_t>(INT32_MAX) ||
      !common::is_valid_utf8(token.text)) {
    return true;
  }
  const sb_symbol* stem = sb_stemmer_stem(handle_, reinterpret_cast<const sb_symbol*>(token.text.data()),
                                          static_cast<int>(token.text.size()));
  if (stem == nullptr) {
    // The library could not allocate its work buffer.
    common::assertion_failed("memory allocation failed while stemming");
  }
  const int len = sb_stemmer_length(handle_);
  token.text.assign(reinterpret_cast<const char*>(stem), static_cast<size_t>(len));
  return true;
}

std::unique_ptr<TokenFilter> Stemmer::box_clone() const {
  // The language was available when this stemmer was made, so only memory
  // exhaustion can make a new handle fail.
  sb_stemmer* handle = sb_stemmer_new(algorithm_name(language_), "UTF_8");
  if (handle == nullptr) {
    common::assertion_failed("memory allocation failed while copying a stemmer");
  }
  return std::unique_ptr<TokenFilter>(new Stemmer(language_, handle));
}

}  // namespace sarnix
