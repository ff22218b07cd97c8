/*
 * BitSetDocSet reports set bits in ascending order, one 64-bit word at a time. bits_ holds the
 * current word's unvisited bits, and advance clears each bit as it reports it.
 */
#include "sarnix/query/bitset_doc_set.h"

#include <bit>

namespace sarnix {

BitSetDocSet::BitSetDocSet(common::BitSet bitset) : bitset_(std::move(bitset)) {
  const auto& words = bitset_.words();
  if (words.empty()) {
    doc_ = TERMINATED_DOC;
    return;
  }
  bits_ = words[0];
  // This lands on the lowest set bit, whose bit in word 0 is then cleared.
  advance();
}

DocId BitSetDocSet::advance() {
  const auto& words = bitset_.words();
  while (bits_ == 0) {
    if (word_ + 1 >= words.size()) {
      word_ = words.size();
      doc_ = TERMINATED_DOC;
      return doc_;
    }
    bits_ = words[++word_];
  }
  // With word_ = 2 and lowest remaining bit 3, the document is 2*64+3 = 131.
  doc_ = static_cast<DocId>(word_ * 64 + std::countr_zero(bits_));
  bits_ &= bits_ - 1;
  return doc_;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= bitset_.max_value()) {
    word_ = bitset_.words().size();
    bits_ = 0;
    doc_ = TERMINATED_DOC;
    return doc_;
  }
  size_t target_word = target / 64;
  // For a target in the current word or an earlier one, advance steps until doc_ reaches it.
  if (target_word <= word_) {
    while (doc_ < target) advance();
    return doc_;
  }
  word_ = target_word;
  // The mask clears the bits below the target. For target 130 (word 2), bits 0 and 1 are dropped.
  bits_ = bitset_.words()[word_] & (~uint64_t{0} << (target % 64));
  return advance();
}

}  // namespace sarnix
