#pragma once
// The scorer of required clauses with optional ones: it matches the
// required scorer's documents, and adds the optional scorer's score where
// that one holds the same document.

#include <optional>

#include "sarnix/query/score_combiner.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// Matches the required scorer's documents; C decides how the optional
// scorer's score is added where it is on the same document.
template <class C>
class RequiredOptionalScorer final : public Scorer {
 public:
  RequiredOptionalScorer(BoxedScorer required, BoxedScorer optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId advance() override {
    cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }

  float score() override {
    if (cache_) return *cache_;
    DocId doc = required_->doc();
    C combiner;
    combiner.update(*required_);
    if (optional_->doc() <= doc && optional_->seek(doc) == doc) combiner.update(*optional_);
    cache_ = combiner.score();
    return *cache_;
  }

  const std::optional<EngineError>& error() const override {
    return required_->error() ? required_->error() : optional_->error();
  }

 private:
  std::optional<float> cache_;
  BoxedScorer required_;
  BoxedScorer optional_;
};

}  // namespace sarnix
