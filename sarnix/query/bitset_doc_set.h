#pragma once
// A doc set over a bit set of document numbers.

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

}  // namespace sarnix
