#pragma once
// An analyzer chain: one tokenizer followed by token filters, held as one
// value. Copying a chain deep-copies the tokenizer, its token and every
// filter's buffers (and opens new stemmer handles), so copies share nothing.

#include <concepts>
#include <memory>
#include <string_view>
#include <vector>

#include "sarnix/tokenizer/token.h"

namespace sarnix {

class AnalyzerChain {
 public:
  class Builder {
   public:
    explicit Builder(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
    // Appends a filter; filters run in the order they are added.
    Builder& filter(std::unique_ptr<TokenFilter> filter) {
      filters_.push_back(std::move(filter));
      return *this;
    }
    // Appends a filter given by value.
    template <std::derived_from<TokenFilter> F>
    Builder& filter(F filter) {
      return this->filter(std::unique_ptr<TokenFilter>(std::make_unique<F>(std::move(filter))));
    }
    // The chain of the tokenizer and the filters added so far.
    AnalyzerChain build();

   private:
    std::unique_ptr<Tokenizer> tokenizer_;
    std::vector<std::unique_ptr<TokenFilter>> filters_;
  };

  // A builder starting from the given tokenizer.
  static Builder builder(std::unique_ptr<Tokenizer> tokenizer) { return Builder(std::move(tokenizer)); }
  // A builder starting from a tokenizer given by value.
  template <std::derived_from<Tokenizer> T>
  static Builder builder(T tokenizer) {
    return Builder(std::make_unique<T>(std::move(tokenizer)));
  }

  // A chain of the tokenizer alone.
  explicit AnalyzerChain(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Copies are deep (see above); moves keep the tokenizer object in place.
  AnalyzerChain(const AnalyzerChain& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  AnalyzerChain& operator=(const AnalyzerChain& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  AnalyzerChain(AnalyzerChain&&) noexcept = default;
  AnalyzerChain& operator=(AnalyzerChain&&) noexcept = default;

  // A stream of the chain's tokens over text; it borrows text and this chain.
  std::unique_ptr<TokenStream> token_stream(std::string_view text) { return tokenizer_->token_stream(text); }

  // An independent copy of the chain.
  AnalyzerChain box_clone() const { return AnalyzerChain(*this); }

  // The chain as one tokenizer object.
  Tokenizer& tokenizer() { return *tokenizer_; }

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
};

}  // namespace sarnix
