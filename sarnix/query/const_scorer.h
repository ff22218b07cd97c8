#pragma once
// The scorer that gives every document of a doc set one fixed score.

#include <memory>

#include "sarnix/query/scorer.h"

namespace sarnix {

class ConstScorer final : public Scorer {
 public:
  // Matches the documents of `docset`, each scoring `score`.
  ConstScorer(std::unique_ptr<DocSet> docset, float score) : docset_(std::move(docset)), score_(score) {}

  DocId advance() override { return docset_->advance(); }
  DocId seek(DocId target) override { return docset_->seek(target); }
  size_t fill_buffer(DocBatch& buffer) override { return docset_->fill_buffer(buffer); }
  DocId doc() const override { return docset_->doc(); }
  uint32_t size_hint() const override { return docset_->size_hint(); }
  uint32_t count(const common::LiveDocBits& alive) override { return docset_->count(alive); }
  uint32_t count_including_deleted() override { return docset_->count_including_deleted(); }
  float score() override { return score_; }
  const std::optional<EngineError>& error() const override { return docset_->error(); }

 private:
  std::unique_ptr<DocSet> docset_;
  float score_;
};

}  // namespace sarnix
