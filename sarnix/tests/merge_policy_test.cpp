/*
 * Tests how LogMergePolicy groups segments into merge candidates. Each test segment is given as a
 * document count plus a delete count, metas turns these into SegmentMeta values whose ids encode
 * their input position, and candidates maps every returned id back to that position, so expected
 * results read as lists of indexes. The table covers level boundaries, ordering and oversized
 * segments; separate tests cover the deleted-document ratio and the debug text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sarnix/index/segment_meta.h"
#include "sarnix/indexer/merge_policy.h"
#include "sarnix/schema/term.h"

namespace sarnix {
namespace {

// A segment's size for the policy; leaving deleted at 0 means `{100}` describes a segment with no
// deletes.
struct Seg {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

// Only the last of the 16 bytes varies, so each input position up to 255 gets its own id, and
// candidates can invert it.
SegmentId id_of(uint8_t n) {
  std::array<uint8_t, 16> bytes{};
  bytes[15] = n;
  return SegmentId::from_bytes(bytes);
}

std::vector<SegmentMeta> metas(const SegmentMetaInventory& inventory, const std::vector<Seg>& segs) {
  std::vector<SegmentMeta> out;
  for (size_t i = 0; i < segs.size(); ++i) {
    SegmentMeta meta = inventory.new_segment_meta(id_of(static_cast<uint8_t>(i)), segs[i].max_doc);
    if (segs[i].deleted > 0) meta = meta.with_delete_meta(segs[i].deleted, 1);
    out.push_back(meta);
  }
  return out;
}

// Candidates as lists of input positions.
std::vector<std::vector<int>> candidates(const LogMergePolicy& policy, const std::vector<Seg>& segs) {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> input = metas(inventory, segs);
  std::vector<std::vector<int>> out;
  for (const MergeCandidate& c : policy.compute_merge_candidates(input)) {
    std::vector<int> ids;
    for (const SegmentId& id : c.segment_ids) {
      // A linear scan per id; an id that no position produces would be dropped from the list.
      for (size_t i = 0; i < segs.size(); ++i) {
        if (id == id_of(static_cast<uint8_t>(i))) ids.push_back(static_cast<int>(i));
      }
    }
    out.push_back(ids);
  }
  return out;
}

TEST(LogMergePolicyTest, LevelTable) {
  using V = std::vector<std::vector<int>>;
  struct Case {
    const char* what;
    std::vector<Seg> segs;
    V expected;
  };
  // The default min_num_segments is 8, so eight equal segments form a candidate and seven do not.
  const std::vector<Seg> eight_small(8, Seg{100});
  const std::vector<Seg> seven_small(7, Seg{100});
  std::vector<Seg> two_levels = {{1'000'000}, {600'000}, {590'000}};
  // Seven more of 590,000 join the third, giving eight at positions 2 through 9.
  for (int i = 0; i < 7; ++i) two_levels.push_back({590'000});
  const Case cases[] = {
      {"nothing offered", {}, {}},
      {"only huge segments", {{10'000'001}, {20'000'000}}, {}},
      {"eight small segments share the floor level", eight_small, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {"seven are not enough", seven_small, {}},
      // log2 19.93 and 19.19 share a level; 19.17 starts the next one, which
      // then holds eight segments.
      {"levels start 0.75 below their largest segment", two_levels, {{2, 3, 4, 5, 6, 7, 8, 9}}},
      {"equal sizes keep their input order", {{50}, {200}, {50}, {50}, {50}, {50}, {50}, {50}},
       {{1, 0, 2, 3, 4, 5, 6, 7}}},
      {"sorted by max doc although sized by live count",
       {{100}, {100}, {100}, {100}, {100}, {100}, {100}, {20'000'000, 19'999'990}},
       {{7, 0, 1, 2, 3, 4, 5, 6}}},
  };
  LogMergePolicy policy;
  for (const Case& c : cases) EXPECT_EQ(candidates(policy, c.segs), c.expected) << c.what;
}

TEST(LogMergePolicyTest, DeletedRatioProposesSmallLevels) {
  LogMergePolicy policy;
  // With the default ratio of 1.0 deletes alone never propose a merge.
  EXPECT_TRUE(candidates(policy, {{100, 100}, {100, 0}}).empty());
  policy.del_docs_ratio_before_merge = 0.5f;
  // 51 of 100 deleted exceeds 0.5, so the segment is proposed together with its level-mate;
  // exactly 50 does not.
  EXPECT_EQ(candidates(policy, {{100, 51}, {100, 0}}), (std::vector<std::vector<int>>{{0, 1}}));
  EXPECT_TRUE(candidates(policy, {{100, 50}, {100, 0}}).empty());
  // A negative ratio makes every segment count as over it, so each comes back as its own
  // candidate, the larger first.
  policy.del_docs_ratio_before_merge = -1.0f;
  EXPECT_EQ(candidates(policy, {{100}, {2'000'000}}), (std::vector<std::vector<int>>{{1}, {0}}));
}

TEST(LogMergePolicyTest, DebugText) {
  EXPECT_EQ(LogMergePolicy().debug(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  LogMergePolicy policy;
  policy.del_docs_ratio_before_merge = 0.1f;
  // The float 0.1f must print in its short form, not as its full binary expansion.
  EXPECT_NE(policy.debug().find("del_docs_ratio_before_merge: 0.1 }"), std::string::npos);
}

}  // namespace
}  // namespace sarnix
