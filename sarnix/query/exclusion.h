#pragma once
// The exclusion of the documents of a second doc set from a scorer's.

#include <optional>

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

}  // namespace sarnix
