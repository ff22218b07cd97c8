#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "sarnix/query/block_scores.h"
#include "support/random_block.h"

namespace sarnix {
namespace {

// Four entries at a time against one at a time, bit for bit: random
// blocks, ranges starting and ending anywhere, weights of every sign, and
// frequencies that f32 cannot hold exactly or that a signed conversion
// would misread (damaged data only).
TEST(BlockScores, VectorPathEqualsScalarPathBitForBit) {
  std::mt19937 rng(23);
  constexpr size_t kLen = 128;
  std::vector<uint8_t> id_of(1 << 16);
  for (auto& id : id_of) id = static_cast<uint8_t>(rng());
  const uint32_t odd_freqs[] = {0, 16777217, 16777219, 0x7FFFFFFFu, 0x80000000u, 0x80000081u, 0xFFFFFFFFu};
  const Bm25Weight weights[] = {
      Bm25Weight::for_one_term(3, 1000, 12.5f),
      Bm25Weight::for_one_term(900, 1000, 0.75f).boost_by(3.0f),
      Bm25Weight::for_one_term(40, 1000, 30.0f).boost_by(-1.5f),
      Bm25Weight::for_one_term(40, 1000, 30.0f).boost_by(0.0f),
  };
  for (int round = 0; round < 2000; ++round) {
    const Bm25Weight& weight = weights[round % 4];
    const auto [docs, freqs] = test_support::random_block(rng, kLen, [&](std::mt19937& r) {
      const uint32_t roll = r() % 16;
      return roll < 6 ? 1 : roll < 10 ? 2 : roll < 14 ? 3 + r() % 40 : odd_freqs[r() % 7];
    });
    const size_t begin = rng() % (kLen + 1);
    const size_t end = begin + rng() % (kLen - begin + 1);
    // Sized to the range: the vector path's stores of four stay within it.
    std::vector<float> vector_out(end - begin), scalar_out(end - begin);
    block_scores::compute(weight, docs.data(), freqs.data(), id_of.data(), begin, end, vector_out.data());
    block_scores::compute_scalar(weight, docs.data(), freqs.data(), id_of.data(), begin, end, scalar_out.data());
    for (size_t i = 0; i < end - begin; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(vector_out[i]), std::bit_cast<uint32_t>(scalar_out[i]))
          << "round " << round << " entry " << begin + i << " freq " << freqs[begin + i];
      ASSERT_EQ(std::bit_cast<uint32_t>(scalar_out[i]),
                std::bit_cast<uint32_t>(weight.score(id_of[docs[begin + i]], freqs[begin + i])));
    }
  }
}

}  // namespace
}  // namespace sarnix
