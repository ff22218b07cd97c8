#include "sarnix/tokenizer/tokenizers.h"

#include "sarnix/tokenizer/char_class.h"

namespace sarnix {

namespace {

using tokenizer_detail::kAlnum;
using tokenizer_detail::kByteClass;
using tokenizer_detail::kSeparator;
using tokenizer_detail::non_ascii_token_char_at;

// Shared shape of the streams below: they borrow the tokenizer's token and
// the text, and keep the byte position where the next step resumes.
class TextStream : public TokenStream {
 public:
  TextStream(std::string_view text, Token& token) : text_(text), token_(token) {}
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 protected:
  void emit(size_t from, size_t to) {
    token_.offset_from = from;
    token_.offset_to = to;
    // The text was emptied when the step began: appending into the kept
    // buffer skips the general replace path of assign.
    token_.text.append(text_.data() + from, to - from);
  }

  std::string_view text_;
  Token& token_;
  size_t pos_ = 0;
};

class SimpleTokenStream final : public TextStream {
 public:
  using TextStream::TextStream;

  bool advance() override {
    token_.text.clear();
    token_.position += 1;  // wraps from the fresh state to 0
    const size_t n = text_.size();
    size_t len = 1;
    // Skip separators; plain ASCII never touches Unicode data.
    while (pos_ < n) {
      const uint8_t cls = kByteClass[static_cast<unsigned char>(text_[pos_])];
      if (cls == kAlnum) break;
      if (cls == kSeparator) {
        ++pos_;
      } else if (non_ascii_token_char_at(text_, pos_, len)) {
        break;
      } else {
        pos_ += len;
      }
    }
    if (pos_ >= n) {
      return false;
    }
    const size_t start = pos_;
    while (pos_ < n) {
      const uint8_t cls = kByteClass[static_cast<unsigned char>(text_[pos_])];
      if (cls == kAlnum) {
        ++pos_;
      } else if (cls == kSeparator) {
        break;
      } else if (non_ascii_token_char_at(text_, pos_, len)) {
        pos_ += len;
      } else {
        break;
      }
    }
    emit(start, pos_);
    return true;
  }
};

constexpr bool is_ascii_separator(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

class WhitespaceTokenStream final : public TextStream {
 public:
  using TextStream::TextStream;

  // The separators are ASCII bytes, which never occur inside a multi-byte
  // UTF-8 sequence, so the text can be walked byte by byte.
  bool advance() override {
    token_.text.clear();
    token_.position += 1;
    const size_t n = text_.size();
    while (pos_ < n && is_ascii_separator(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= n) {
      return false;
    }
    const size_t start = pos_;
    while (pos_ < n && !is_ascii_separator(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    emit(start, pos_);
    return true;
  }
};

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(Token& token) : token_(token) {}
  bool advance() override {
    const bool result = !consumed_;
    consumed_ = true;
    return result;
  }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  Token& token_;
  bool consumed_ = false;
};

}  // namespace

std::unique_ptr<TokenStream> SimpleTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return std::make_unique<SimpleTokenStream>(text, token_);
}

std::unique_ptr<Tokenizer> SimpleTokenizer::box_clone() const { return std::make_unique<SimpleTokenizer>(*this); }

std::unique_ptr<TokenStream> WhitespaceTokenizer::token_stream(std::string_view text) {
  token_.reset();
  return std::make_unique<WhitespaceTokenStream>(text, token_);
}

std::unique_ptr<Tokenizer> WhitespaceTokenizer::box_clone() const {
  return std::make_unique<WhitespaceTokenizer>(*this);
}

std::unique_ptr<TokenStream> RawTokenizer::token_stream(std::string_view text) {
  token_.reset();
  token_.offset_from = 0;
  token_.offset_to = text.size();
  token_.position = 0;
  token_.position_length = 1;
  token_.text.assign(text.data(), text.size());
  return std::make_unique<RawTokenStream>(token_);
}

std::unique_ptr<Tokenizer> RawTokenizer::box_clone() const { return std::make_unique<RawTokenizer>(*this); }

}  // namespace sarnix
