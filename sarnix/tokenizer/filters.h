#pragma once
// Token filters of the analyzer chains: dropping over-long tokens,
// lower-casing and Snowball stemming.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "sarnix/tokenizer/token.h"

struct sb_stemmer;

namespace sarnix {

// Keeps a token only when its text is shorter than `limit` bytes. The length
// is taken from the text the tokenizer produced (before lower-casing); a
// dropped token has already used its position.
class RemoveLongFilter final : public TokenFilter {
 public:
  // A filter that drops tokens of `limit` bytes or more.
  explicit RemoveLongFilter(size_t limit) : limit_(limit) {}
  // False when the token is too long.
  bool filter(Token& token) override;
  std::unique_ptr<TokenFilter> box_clone() const override;

 private:
  size_t limit_;
};

// Lower-cases token text: in place for pure ASCII, else per character with
// the full Unicode mapping and no context rules (U+03A3 always gives U+03C3,
// U+0130 gives "i" + U+0307). Offsets keep pointing into the source text.
// Bytes that are not valid UTF-8 are kept as they are.
class LowerCaser final : public TokenFilter {
 public:
  // Lower-cases the token text; always keeps the token.
  bool filter(Token& token) override;
  // A copy with its own scratch buffer.
  std::unique_ptr<TokenFilter> box_clone() const override;

 private:
  std::string scratch_;
};

// Lower-cases the ASCII capitals of data[0, n) in place up to the first
// byte of 0x80 or above, and gives that byte's index (n when there is none).
// Works on 8 bytes at a time.
size_t lowercase_ascii_prefix(char* data, size_t n);
// The same, one byte at a time: the reference the word-at-a-time form must equal.
size_t lowercase_ascii_prefix_scalar(char* data, size_t n);

// The Snowball algorithms a Stemmer can run.
enum class Language {
  Arabic,
  Danish,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish,
};

// Replaces each token text by its Snowball stem. A stemmer handle is not
// safe to share, so every copy of the filter opens its own.
class Stemmer final : public TokenFilter {
 public:
  // A stemmer for `language` (English uses the Porter 2 algorithm); nullopt
  // when the platform's stemming library lacks the algorithm.
  static std::optional<Stemmer> create(Language language);

  Stemmer(Stemmer&& other) noexcept;
  Stemmer& operator=(Stemmer&& other) noexcept;
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;
  ~Stemmer() override;

  // Stems the token text in place (left alone when it is not valid UTF-8);
  // always keeps the token.
  bool filter(Token& token) override;
  // A copy with a handle of its own.
  std::unique_ptr<TokenFilter> box_clone() const override;

  // The algorithm this stemmer runs.
  Language language() const { return language_; }

 private:
  Stemmer(Language language, sb_stemmer* handle) : language_(language), handle_(handle) {}

  Language language_;
  sb_stemmer* handle_;
};

}  // namespace sarnix
