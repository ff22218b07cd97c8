#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sarnix/query/entry_cuts.h"
#include "support/random_block.h"

namespace sarnix {
namespace {

using entry_cuts::Cuts;

struct Case {
  uint8_t id;
  uint32_t freq;
  bool passes;
};

// The rule, entry by entry: above 2 always; 2 against `twice`; 1 and 0
// (damaged data) against `once`; huge frequencies count as above 2.
TEST(EntryCuts, EachEntryAgainstTheCutOfItsFrequency) {
  const Cuts cuts{10, 40};
  const std::vector<Case> cases = {
      {9, 1, true},   {10, 1, false},  {39, 2, true},         {40, 2, false},       {255, 3, true},
      {0, 0, true},   {10, 0, false},  {200, 0x80000000u, true}, {200, 0xFFFFFFFFu, true}, {9, 2, true},
      {39, 1, false}, {255, 4, true},
  };
  std::vector<DocId> docs;
  std::vector<uint32_t> freqs;
  std::vector<uint8_t> id_of;
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    docs.push_back(static_cast<DocId>(i));
    freqs.push_back(cases[i].freq);
    id_of.push_back(cases[i].id);
    if (cases[i].passes) expected.push_back(static_cast<uint32_t>(i));
  }
  for (auto list : {entry_cuts::list, entry_cuts::list_scalar}) {
    std::vector<uint32_t> out(cases.size());
    out.resize(list(docs.data(), freqs.data(), id_of.data(), 0, cases.size(), cuts, out.data()));
    EXPECT_EQ(out, expected);
  }
}

// Four entries at a time against one at a time: random blocks, ranges
// starting and ending anywhere, cuts from none to all ids.
TEST(EntryCuts, VectorPathEqualsScalarPath) {
  std::mt19937 rng(11);
  constexpr size_t kLen = 128;
  std::vector<uint8_t> id_of(1 << 16);
  for (auto& id : id_of) id = static_cast<uint8_t>(rng());
  const uint32_t some_cuts[] = {0, 1, 17, 128, 255, 256, 300, 70000};
  for (int round = 0; round < 2000; ++round) {
    const auto [docs, freqs] = test_support::random_block(rng, kLen, [](std::mt19937& r) {
      const uint32_t roll = r() % 16;
      return roll < 6 ? 1 : roll < 10 ? 2 : roll < 12 ? 0 : roll < 14 ? 3 + r() % 5 : static_cast<uint32_t>(r());
    });
    const Cuts cuts{some_cuts[rng() % 8], some_cuts[rng() % 8]};
    const size_t begin = rng() % (kLen + 1);
    const size_t end = begin + rng() % (kLen - begin + 1);
    // Sized to the range: the vector path's stores of four stay within it.
    std::vector<uint32_t> vector_out(end - begin), scalar_out(end - begin);
    const size_t n = entry_cuts::list(docs.data(), freqs.data(), id_of.data(), begin, end, cuts, vector_out.data());
    const size_t m =
        entry_cuts::list_scalar(docs.data(), freqs.data(), id_of.data(), begin, end, cuts, scalar_out.data());
    ASSERT_EQ(n, m) << "round " << round;
    vector_out.resize(n);
    scalar_out.resize(m);
    ASSERT_EQ(vector_out, scalar_out) << "round " << round;
  }
}

}  // namespace
}  // namespace sarnix
