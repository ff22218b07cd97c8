/*
 * Checks the segment identity layer: SegmentId text forms and random generation, the file names a
 * SegmentMeta derives from its id and delete state, and the inventory that tracks live SegmentMeta
 * records. Records come from SegmentMetaInventory::new_segment_meta. Both with_max_doc and
 * with_delete_meta return new records. The inventory lists a record as long as any copy of it is
 * alive. counting_id gives a fixed id, so expected file names can be written out as kCountingHex
 * plus an extension.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "sarnix/index/doc_address.h"
#include "sarnix/index/segment_component.h"
#include "sarnix/index/segment_id.h"
#include "sarnix/index/segment_meta.h"

namespace sarnix {
namespace {

// Byte i holds the value i, so the text form is the consecutive two-digit hex pairs 00 to 0f.
SegmentId counting_id() {
  std::array<uint8_t, 16> bytes{};
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  return SegmentId::from_bytes(bytes);
}

// Lower-case text form of counting_id, and the prefix of every file name expected below.
const std::string kCountingHex = "000102030405060708090a0b0c0d0e0f";

// Collects paths as strings in a set so that comparisons ignore listing order; duplicates
// collapse, which is why the list sizes are checked separately.
std::set<std::string> names(const std::vector<std::filesystem::path>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(p.string());
  return out;
}

TEST(SegmentIdTest, TextForms) {
  SegmentId id = counting_id();
  EXPECT_EQ(id.uuid_string(), kCountingHex);
  // The short form is the first 8 hex digits, that is, the first four bytes.
  EXPECT_EQ(id.short_uuid_string(), "00010203");
  EXPECT_EQ(id.debug(), "Seg(\"00010203\")");
  EXPECT_EQ(SegmentId::from_uuid_string(kCountingHex), id);
  // Parsing accepts upper-case digits, while uuid_string always prints lower case.
  EXPECT_EQ(SegmentId::from_uuid_string("000102030405060708090A0B0C0D0E0F"), id);
  // These are rejected: empty text, too few digits, a non-hex last digit, and 33 digits.
  for (std::string_view bad : {"", "0001", "000102030405060708090a0b0c0d0e0g", "000102030405060708090a0b0c0d0e0f0"}) {
    EXPECT_FALSE(SegmentId::from_uuid_string(bad)) << bad;
  }
}

// Truncated or altered texts parse to an id only when they are still 32 hex digits.
TEST(SegmentIdTest, ParsingCorruptTexts) {
  std::mt19937 rng(3);
  // Every proper prefix, from the empty text up to 31 digits, is rejected.
  for (size_t cut = 0; cut < kCountingHex.size(); ++cut) EXPECT_FALSE(SegmentId::from_uuid_string(kCountingHex.substr(0, cut)));
  for (int i = 0; i < 300; ++i) {
    std::string text = kCountingHex;
    // The replacement byte may itself be a hex digit, so whether parsing should succeed is
    // recomputed from the altered text.
    text[rng() % text.size()] = static_cast<char>(rng());
    auto id = SegmentId::from_uuid_string(text);
    const bool all_hex = std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    ASSERT_EQ(id.has_value(), all_hex) << text;
  }
}

// New ids are version 4 UUIDs: the 13th hex digit is the version 4, the
// 17th holds the variant bits 10 (8, 9, a or b).
TEST(SegmentIdTest, RandomIdsAreDistinctVersion4Uuids) {
  std::set<SegmentId> seen;
  for (int i = 0; i < 100; ++i) {
    SegmentId id = SegmentId::generate_random();
    const std::string text = id.uuid_string();
    ASSERT_EQ(text.size(), 32u);
    // Generated ids print lower-case digits only.
    ASSERT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
    ASSERT_EQ(text[12], '4') << text;
    ASSERT_NE(std::string_view("89ab").find(text[16]), std::string_view::npos) << text;
    // insert returns false for a repeated id, so any duplicate among the 100 fails the test.
    ASSERT_TRUE(seen.insert(id).second);
  }
}

TEST(SegmentFileKindTest, FileNames) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = inventory.new_segment_meta(counting_id(), 10);
  struct Case {
    SegmentFileKind kind;
    std::string extension;
  };
  const Case cases[] = {
      {SegmentFileKind::Postings, ".idx"},     {SegmentFileKind::Positions, ".pos"},
      {SegmentFileKind::FastFields, ".fast"},  {SegmentFileKind::FieldNorms, ".fieldnorm"},
      {SegmentFileKind::Terms, ".term"},       {SegmentFileKind::Store, ".store"},
      {SegmentFileKind::TempStore, ".store.temp"}, {SegmentFileKind::Delete, ".0.del"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta.relative_path(c.kind).string(), kCountingHex + c.extension);
    // &c - cases is the position of the case in the table.
    EXPECT_EQ(static_cast<int>(c.kind), &c - cases);  // codes 0..7 in table order
  }
  // with_delete_meta(count, opstamp) puts the opstamp, here 42, into the delete file name; the
  // count 3 does not appear in it.
  EXPECT_EQ(meta.with_delete_meta(3, 42).relative_path(SegmentFileKind::Delete).string(), kCountingHex + ".42.del");
}

TEST(SegmentMetaTest, ListFilesFollowsTheTempStoreFlag) {
  SegmentMetaInventory inventory;
  // with_max_doc is applied to a record created with max_doc 0 and no deletes, the only state it
  // accepts (see the death test below).
  SegmentMeta fresh = inventory.new_segment_meta(counting_id(), 0).with_max_doc(5);
  EXPECT_EQ(fresh.max_doc(), 5u);
  EXPECT_FALSE(fresh.deletes());
  EXPECT_TRUE(fresh.keeps_temp_store());
  std::set<std::string> expected;
  // The delete file at opstamp 0 is listed even though the record has no deletes.
  for (const char* ext : {".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".store.temp", ".0.del"}) {
    expected.insert(kCountingHex + ext);
  }
  EXPECT_EQ(names(fresh.list_files()), expected);
  EXPECT_EQ(fresh.list_files().size(), 8u);

  // Untracking is done on the copy and then checked on the original.
  SegmentMeta copy = fresh;
  copy.untrack_temp_docstore();  // shared by every copy of the record
  expected.erase(kCountingHex + ".store.temp");
  EXPECT_EQ(names(fresh.list_files()), expected);
  EXPECT_EQ(fresh.list_files().size(), 7u);
}

TEST(SegmentMetaTest, Deletes) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = inventory.new_segment_meta(counting_id(), 10);
  EXPECT_EQ(meta.num_docs(), 10u);
  EXPECT_FALSE(meta.has_deletes());
  EXPECT_EQ(meta.delete_opstamp(), std::nullopt);
  SegmentMeta deleted = meta.with_delete_meta(4, 9);
  EXPECT_EQ(deleted.num_deleted_docs(), 4u);
  // num_docs is max_doc minus the deleted count: 10 - 4 = 6.
  EXPECT_EQ(deleted.num_docs(), 6u);
  EXPECT_EQ(deleted.deletes(), (DeleteMeta{4, 9}));
  EXPECT_EQ(deleted.id(), meta.id());
  // A stored count above max_doc gives no documents rather than a wrapped count.
  EXPECT_EQ(meta.with_delete_meta(11, 1).num_docs(), 0u);
}

TEST(SegmentMetaDeathTest, WithMaxDocOnlyOnFreshRecords) {
  SegmentMetaInventory inventory;
  SegmentMeta counted = inventory.new_segment_meta(counting_id(), 3);
  // max_doc is 3, not 0, so the equality assertion inside with_max_doc aborts; the second argument
  // is a regex matched against the death message.
  EXPECT_DEATH(counted.with_max_doc(4), "assertion `left == right` failed");
  SegmentMeta with_deletes = inventory.new_segment_meta(counting_id(), 0).with_delete_meta(0, 1);
  // The parentheses are escaped because the message is matched as a regex.
  EXPECT_DEATH(with_deletes.with_max_doc(4), "assertion failed: self.tracked.deletes.is_none\\(\\)");
}

TEST(SegmentMetaInventoryTest, ListsExactlyTheHeldRecords) {
  SegmentMetaInventory inventory;
  // Keys are the short id plus max_doc, kept in a multiset so that two live records of one id
  // would both show.
  auto live_ids = [&] {
    std::multiset<std::string> ids;
    for (const SegmentMeta& meta : inventory.all()) ids.insert(meta.id().short_uuid_string() + ":" + std::to_string(meta.max_doc()));
    return ids;
  };
  SegmentId a = SegmentId::generate_random();
  SegmentId b = SegmentId::generate_random();
  // The records are held in optionals so that reset can drop the last copy and release the record.
  std::optional<SegmentMeta> first = inventory.new_segment_meta(a, 0);
  std::optional<SegmentMeta> second = inventory.new_segment_meta(b, 7);
  EXPECT_EQ(live_ids().size(), 2u);

  // with_max_doc registers the new record in the same inventory; the old one
  // disappears once released.
  SegmentMeta finalized = first->with_max_doc(3);
  first.reset();
  EXPECT_EQ(live_ids(), (std::multiset<std::string>{a.short_uuid_string() + ":3", b.short_uuid_string() + ":7"}));

  SegmentMeta copy = *second;
  second.reset();
  EXPECT_EQ(live_ids().size(), 2u);  // the copy still holds the record

  SegmentMetaInventory other;
  EXPECT_TRUE(other.all().empty());
  SegmentMetaInventory shared = inventory;  // copies share the registry
  EXPECT_EQ(shared.all().size(), 2u);
}

TEST(SegmentMetaInventoryTest, ConcurrentRegistrationAndRelease) {
  SegmentMetaInventory inventory;
  std::vector<SegmentMeta> kept;
  std::mutex kept_mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread registers 200 records and keeps every tenth one (i = 0, 10, ..., 190). That is
      // 20 per thread and 80 in all. The others are released at the end of each iteration while
      // other threads call all().
      for (int i = 0; i < 200; ++i) {
        SegmentMeta meta = inventory.new_segment_meta(SegmentId::generate_random(), 0);
        if (i % 10 == 0) {
          std::lock_guard<std::mutex> lock(kept_mutex);
          kept.push_back(meta);
        }
        (void)inventory.all();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Only the kept records may still be listed.
  EXPECT_EQ(inventory.all().size(), kept.size());
}

TEST(DocAddressTest, DebugText) {
  DocAddress address{1, 7};
  EXPECT_EQ(address.debug(), "DocAddress { segment_ord: 1, doc_id: 7 }");
  // Passing true gives the multi-line form, with four-space indentation and trailing commas.
  EXPECT_EQ(address.debug(true), "DocAddress {\n    segment_ord: 1,\n    doc_id: 7,\n}");
  // Ordering compares segment_ord before doc_id, so {0, 9} sorts before {1, 0}.
  EXPECT_LT((DocAddress{0, 9}), (DocAddress{1, 0}));
}

}  // namespace
}  // namespace sarnix
