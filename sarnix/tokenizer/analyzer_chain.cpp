/*
 * Builds an analyzer chain by wrapping a tokenizer with token filters. When filters were added,
 * build() wraps the tokenizer in a FilteredTokenizer that owns them. Each stream it hands out
 * pulls tokens from the inner stream and runs the filters on them in place. Streams borrow the
 * tokenizer's filter list, so a stream must not outlive its tokenizer.
 */
#include "sarnix/tokenizer/analyzer_chain.h"

namespace sarnix {

namespace {

// The stream of a filtered chain: pulls from the tokenizer's stream and runs
// the filters in order on each token; a token a filter drops is skipped, its
// position already used.
class FilteredTokenStream final : public TokenStream {
 public:
  // filters is a reference into the owning FilteredTokenizer; it is not copied.
  FilteredTokenStream(std::unique_ptr<TokenStream> inner, std::vector<std::unique_ptr<TokenFilter>>& filters)
      : inner_(std::move(inner)), filters_(filters) {}

  bool advance() override {
    while (inner_->advance()) {
      Token& token = inner_->token_mut();
      bool kept = true;
      for (auto& filter : filters_) {
        // Filters change the token in place; the first one to refuse it stops the rest, and the
        // partly changed token is thrown away.
        if (!filter->filter(token)) {
          kept = false;
          break;
        }
      }
      // A dropped token is skipped by looping to the next inner token; the inner stream has
      // already given it a position.
      if (kept) return true;
    }
    return false;
  }
  // Valid only after advance() has returned true.
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  std::unique_ptr<TokenStream> inner_;
  std::vector<std::unique_ptr<TokenFilter>>& filters_;
};

class FilteredTokenizer final : public Tokenizer {
 public:
  FilteredTokenizer(std::unique_ptr<Tokenizer> inner, std::vector<std::unique_ptr<TokenFilter>> filters)
      : inner_(std::move(inner)), filters_(std::move(filters)) {}

  std::unique_ptr<TokenStream> token_stream(std::string_view text) override {
    return std::make_unique<FilteredTokenStream>(inner_->token_stream(text), filters_);
  }

  // A deep copy: the inner tokenizer and each filter are cloned, so the copy shares no buffers or
  // stemmer handles.
  std::unique_ptr<Tokenizer> box_clone() const override {
    std::vector<std::unique_ptr<TokenFilter>> filters;
    filters.reserve(filters_.size());
    for (const auto& filter : filters_) filters.push_back(filter->box_clone());
    return std::make_unique<FilteredTokenizer>(inner_->box_clone(), std::move(filters));
  }

 private:
  std::unique_ptr<Tokenizer> inner_;
  std::vector<std::unique_ptr<TokenFilter>> filters_;
};

}  // namespace

AnalyzerChain AnalyzerChain::Builder::build() {
  // With no filters, the tokenizer is used unwrapped. Both branches move out of the builder, so it
  // is spent afterwards.
  if (filters_.empty()) {
    return AnalyzerChain(std::move(tokenizer_));
  }
  return AnalyzerChain(std::make_unique<FilteredTokenizer>(std::move(tokenizer_), std::move(filters_)));
}

}  // namespace sarnix
