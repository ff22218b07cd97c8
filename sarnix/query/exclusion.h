#pragma once
// Scorers that combine a main scorer with a second doc set: the exclusion
// of the documents of the second, and the addition of optional matches to
// required ones.

#include <optional>

#include "sarnix/query/score_combiner.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

// Whether `excluded` holds `doc`, moving it forward only: asked for
// documents in increasing order, it never steps back over one.
inline bool holds_from(DocSet& excluded, DocId doc) { return excluded.doc() <= doc && excluded.seek(doc) == doc; }

class ExclusionScorer final : public Scorer {
 public:
  // Stands on the first document of `underlying` that `excluded` does not hold.
  ExclusionScorer(BoxedScorer underlying, std::unique_ptr<DocSet> excluded);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return underlying_->doc(); }
  uint32_t size_hint() const override { return underlying_->size_hint(); }
  float score() override { return underlying_->score(); }
  const std::optional<EngineError>& error() const override {
    return underlying_->error() ? underlying_->error() : excluded_->error();
  }

 private:
  // Whether `doc` is excluded; moves the excluded set forward only.
  bool is_excluded(DocId doc);
  // Advances past excluded documents from the current one.
  DocId skip_excluded(DocId doc);

  BoxedScorer underlying_;
  std::unique_ptr<DocSet> excluded_;
};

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
