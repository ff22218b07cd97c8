#pragma once
// A doc set over a bit set of document numbers, and the scorer that gives
// any doc set one fixed score.

#include <memory>

#include "sarnix-common/bitset.h"
#include "sarnix/query/scorer.h"

namespace sarnix {

class BitSetDocSet final : public DocSet {
 public:
  // Stands on the lowest set bit (TERMINATED_DOC when none is set).
  explicit BitSetDocSet(common::BitSet bitset);

  DocId advance() override;
  // Jumps straight to the target's word; a target at or beyond max_value
  // gives TERMINATED_DOC.
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(bitset_.len()); }

 private:
  common::BitSet bitset_;
  size_t word_ = 0;     // index of the current word
  uint64_t bits_ = 0;   // bits of the current word not yet visited
  DocId doc_ = TERMINATED_DOC;
};

class ConstScorer final : public Scorer {
 public:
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
