#pragma once
// A decoded postings block's worth of random entries, for the tests that
// hold a block loop's vector path equal to its scalar one.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sarnix/query/doc_set.h"

namespace sarnix::test_support {

struct RandomBlock {
  std::vector<DocId> docs;
  std::vector<uint32_t> freqs;
};

// `len` entries: documents starting below 100 and rising by 1 to 300 each,
// each frequency drawn by freq_of(rng) right after its document.
template <class FreqOf>
RandomBlock random_block(std::mt19937& rng, size_t len, FreqOf&& freq_of) {
  RandomBlock block{std::vector<DocId>(len), std::vector<uint32_t>(len)};
  DocId doc = rng() % 100;
  for (size_t i = 0; i < len; ++i) {
    doc += 1 + rng() % 300;
    block.docs[i] = doc;
    block.freqs[i] = freq_of(rng);
  }
  return block;
}

}  // namespace sarnix::test_support
