// Term dictionary sections: writing, reading back, streaming, the empty
// dictionary, and refusal of damaged sections.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sarnix-common/byte_sink.h"
#include "sarnix-bitpacker/bitpacker.h"
#include "sarnix-common/file_slice.h"
#include "sarnix/termdict/term_dictionary.h"

namespace sarnix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A key paired with the TermInfo the builder should attach to it; read-back infos are compared
// with the whole TermInfo by equality.
struct Term {
  Bytes key;
  TermInfo info;
};

// Reads an n-byte little-endian unsigned integer starting at b[at]; bytes {0x10, 0x00} with n = 2
// give 16. There is no bounds check, so callers must keep at + n within b.
std::uint64_t le(const Bytes& b, std::size_t at, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// `n` sorted keys with back-to-back postings and positions, like the field
// serializer writes them; some frequencies 0, some ranges empty.
std::vector<Term> make_terms(std::size_t n, std::uint64_t seed, std::uint64_t base = 0) {
  // A fixed seed per call makes each term list reproducible, so one failing size can be rerun
  // alone.
  std::mt19937_64 rng(seed);
  std::vector<Term> terms;
  // Positions start at half the base, so with base 2^60 both kinds of range sit far above zero.
  std::uint64_t postings = base, positions = base / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char key[32];
    // Keys are "term" plus six zero-padded digits of i * 7. The padding makes byte order follow i,
    // and i * 7 stays below 10^6 for every n used here: 599 * 7 = 4193.
    std::snprintf(key, sizeof key, "term%06zu", i * 7);
    Term t;
    t.key.assign(key, key + std::strlen(key));
    // Appending 0xFF to key i keeps the list sorted, because key i + 1 already differs from it at
    // an earlier digit. It also puts a non-ASCII byte into the keys.
    if (i % 50 == 3) t.key.push_back(0xFF);
    // About one in five frequencies is zero. The others fall below 100 or below 10^6, so blocks
    // see both narrow and wide frequency widths.
    t.info.doc_freq = rng() % 5 == 0 ? 0 : static_cast<std::uint32_t>(rng() % (rng() % 2 ? 100 : 1'000'000));
    const std::uint64_t p_len = rng() % 7 == 0 ? 0 : rng() % 5000;
    const std::uint64_t q_len = rng() % 3 == 0 ? 0 : rng() % 20000;
    // Each range starts where the previous one ended, so ranges are contiguous, and any of their
    // lengths may be zero.
    t.info.postings_range = {postings, postings + p_len};
    t.info.positions_range = {positions, positions + q_len};
    postings += p_len;
    positions += q_len;
    terms.push_back(std::move(t));
  }
  return terms;
}

// Inserts each key followed by its info, then finishes. For a given term, insert_key must come
// before insert_term_info. Failures are recorded with EXPECT because ASSERT cannot return from a
// function that returns Bytes, so the caller still receives whatever the sink holds.
Bytes write_section(const std::vector<Term>& terms) {
  common::VecSink sink;
  auto builder = TermDictionaryBuilder::create(sink);
  EXPECT_TRUE(builder.has_value());
  for (const Term& t : terms) {
    EXPECT_TRUE(builder->insert_key(t.key).has_value());
    builder->insert_term_info(t.info);
  }
  EXPECT_TRUE(std::move(*builder).finish().has_value());
  return sink.take();
}

// Wraps the bytes in an owned in-memory slice, so the returned dictionary does not depend on the
// caller's vector.
common::IoResult<TermDictionary> open_bytes(Bytes bytes) {
  return TermDictionary::open(common::FileSlice::from_bytes(common::OwnedBytes::from_vector(std::move(bytes))));
}

// Byte offset of the store (its u64 meta length) inside a section.
std::size_t store_offset(const Bytes& section) {
  // The section ends with the store's u64 length followed by a 4-byte format version. So size - 12
  // holds that length, and subtracting it once more lands on the store start. In the 63-byte empty
  // file the length is 16, giving 63 - 12 - 16 = 35.
  return section.size() - 12 - static_cast<std::size_t>(le(section, section.size() - 12, 8));
}

TermInfoBlockMeta block_meta(const Bytes& section, std::size_t block) {
  // The store begins with the metas length and the term count, two u64 values taking 16 bytes,
  // then holds one 39-byte meta per block. Block 1 of a store at offset 1000 therefore starts at
  // 1000 + 16 + 39 = 1055.
  return TermInfoBlockMeta::deserialize(section.data() + store_offset(section) + 16 + 39 * block);
}

// Sizes cover no terms, one term, and counts on each side of the 256-term block boundary.
TEST(TermDictionaryTest, SizesAroundBlockBoundariesReadBackExactly) {
  for (std::size_t n : {0u, 1u, 255u, 256u, 257u, 513u}) {
    const auto terms = make_terms(n, n + 1);
    const Bytes section = write_section(terms);
    // Ceiling division: 0 terms give 0 blocks, 256 give 1, 257 give 2 and 513 give 3.
    const std::size_t blocks = (n + 255) / 256;
    EXPECT_EQ(le(section, store_offset(section), 8), 39 * blocks) << n;
    EXPECT_EQ(le(section, store_offset(section) + 8, 8), n);
    EXPECT_EQ(le(section, section.size() - 4, 4), 1u);  // format version

    auto dict = open_bytes(section);
    ASSERT_TRUE(dict.has_value()) << dict.error().display();
    EXPECT_EQ(dict->num_terms(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(dict->lookup_ordinal(terms[i].key).value(), std::optional<TermOrdinal>(i)) << n;
      ASSERT_EQ(dict->term_info_of(i).value(), terms[i].info) << n << " ordinal " << i;
      ASSERT_EQ(dict->lookup(terms[i].key).value(), std::optional<TermInfo>(terms[i].info));
    }
    // "term" sorts before every generated key and is a proper prefix of each one, so a lookup must
    // not match on a prefix.
    const Bytes missing = {'t', 'e', 'r', 'm'};
    EXPECT_EQ(dict->lookup(missing).value(), std::nullopt);

    // The unbounded range streams every term in key order, so the ordinal seen must equal the
    // term's index.
    auto stream = dict->range().into_stream();
    ASSERT_TRUE(stream.has_value());
    std::size_t seen = 0;
    while (stream->advance()) {
      ASSERT_LT(seen, n);
      EXPECT_EQ(Bytes(stream->key().begin(), stream->key().end()), terms[seen].key);
      EXPECT_EQ(stream->ordinal(), seen);
      EXPECT_EQ(stream->term_info(), terms[seen].info);
      ++seen;
    }
    EXPECT_EQ(seen, n);
    // A stream that stops because of a read failure also stops advancing; checking error() tells a
    // clean end from a failed one.
    EXPECT_FALSE(stream->error().has_value());
  }
}

TEST(TermDictionaryTest, BlockOfOneTermStoresOnlyItsEndRecord) {
  // 257 terms put term 256 alone in block 1.
  const auto terms = make_terms(257, 9);
  const Bytes section = write_section(terms);
  const TermInfoBlockMeta last = block_meta(section, 1);
  // With a single term the reference holds the whole info, so no frequency bits are needed.
  EXPECT_EQ(last.doc_freq_bits, 0);
  EXPECT_EQ(last.ref_term_info, terms[256].info);
  const TermInfo& t = terms[256].info;
  EXPECT_EQ(last.postings_bits, bitpacker::compute_num_bits(t.postings_range.end - t.postings_range.start));
  EXPECT_EQ(last.positions_bits, bitpacker::compute_num_bits(t.positions_range.end - t.positions_range.start));
  // The bits after the block offset hold one record of both range lengths. For example, 13 + 15
  // bits round up to (28 + 7) / 8 = 4 bytes.
  const std::uint64_t end_record_bits = last.postings_bits + last.positions_bits;
  const std::size_t bit_area_end = section.size() - 12;
  // The block's bit data starts after both 39-byte metas plus its own block_offset, and it must
  // end exactly at the store-length and version trailer.
  EXPECT_EQ(bit_area_end - (store_offset(section) + 16 + 2 * 39 + last.block_offset), (end_record_bits + 7) / 8);
}

TEST(TermDictionaryTest, ZeroFrequenciesPackToZeroBits) {
  // 40 terms fit in one block, whose reference is term 0.
  auto terms = make_terms(40, 3);
  for (auto& t : terms) t.info.doc_freq = 0;
  terms[0].info.doc_freq = 12345;  // the reference is stored whole
  const Bytes section = write_section(terms);
  EXPECT_EQ(block_meta(section, 0).doc_freq_bits, 0);
  auto dict = open_bytes(section).value();
  EXPECT_EQ(dict.term_info_of(0).value().doc_freq, 12345u);
  for (TermOrdinal i = 1; i < 40; ++i) EXPECT_EQ(dict.term_info_of(i).value().doc_freq, 0u);
}

TEST(TermDictionaryTest, LargeAbsoluteOffsetsStayRelative) {
  // Offsets near 2^60 must read back exactly through the block's reference-based encoding.
  const auto terms = make_terms(300, 4, std::uint64_t{1} << 60);
  auto dict = open_bytes(write_section(terms)).value();
  for (TermOrdinal i = 0; i < 300; ++i) ASSERT_EQ(dict.term_info_of(i).value(), terms[i].info);
}

TEST(TermDictionaryTest, RelativeOffsetsBeyondReadableWidthAreErrors) {
  std::vector<Term> terms(2);
  terms[0].key = {'a'};
  terms[0].info.postings_range = {0, 10};
  terms[1].key = {'b'};
  // Term 1's postings start 2^57 past term 0's.
  terms[1].info.postings_range = {std::uint64_t{1} << 57, (std::uint64_t{1} << 57) + 1};
  const Bytes section = write_section(terms);
  // The writer still produces the block, with a recorded postings width of 64. Term 0 reads back
  // from the reference stored whole, while reading term 1 must fail with InvalidData.
  EXPECT_EQ(block_meta(section, 0).postings_bits, 64);
  auto dict = open_bytes(section).value();
  EXPECT_EQ(dict.term_info_of(0).value(), terms[0].info);
  auto r = dict.term_info_of(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);
}

TEST(TermDictionaryTest, EmptyFileIs63BytesAndOpensEmpty) {
  common::FileSlice empty = TermDictionary::empty_file();
  // Copies the shared empty section into a vector for a byte-exact comparison.
  Bytes bytes(empty.read_bytes().value().as_span().begin(), empty.read_bytes().value().as_span().end());
  // 19 leading bytes, five little-endian u64 values and a 4-byte version make 19 + 40 + 4 = 63
  // bytes.
  Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{18}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{16}}) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (std::uint8_t b : {1, 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(bytes.size(), 63u);
  EXPECT_EQ(bytes, expected);
  // Built once and shared.
  EXPECT_EQ(TermDictionary::empty_file().handle(), empty.handle());

  auto dict = TermDictionary::open(empty).value();
  EXPECT_EQ(dict.num_terms(), 0u);
  // Both the transducer and the store must be empty. The empty key is looked up too, since it is
  // the smallest possible key.
  EXPECT_EQ(dict.fst().key_count(), 0u);
  EXPECT_EQ(dict.lookup(Bytes{}).value(), std::nullopt);
  EXPECT_EQ(dict.lookup(Bytes{'a'}).value(), std::nullopt);
  auto stream = dict.range().into_stream().value();
  EXPECT_FALSE(stream.advance());
}

TEST(TermDictionaryTest, FinishSectionEndsWithTheDictionaryType) {
  common::VecSink with_type, without_type;
  // Builds the same one-term dictionary twice, ending one with finish_section and the other with
  // finish, so the outputs differ only by what finish_section adds.
  for (auto* sink : {&with_type, &without_type}) {
    auto builder = TermDictionaryBuilder::create(*sink).value();
    ASSERT_TRUE(builder.insert_key(Bytes{'x'}).has_value());
    builder.insert_term_info(TermInfo{3, {0, 4}, {0, 9}});
    ASSERT_TRUE((sink == &with_type ? std::move(builder).finish_section() : std::move(builder).finish()).has_value());
  }
  Bytes expected = without_type.bytes();
  // The finish_section output equals the finish output followed by a little-endian u32 of 1.
  for (std::uint8_t b : {1, 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(with_type.bytes(), expected);
}

TEST(TermDictionaryTest, KeysOutOfOrderAreIoErrors) {
  common::VecSink sink;
  auto builder = TermDictionaryBuilder::create(sink).value();
  ASSERT_TRUE(builder.insert_key(Bytes{'b'}).has_value());
  // A key equal to the previous one is refused as a duplicate. A smaller key is refused as out of
  // order, and its message names both keys.
  auto same = builder.insert_key(Bytes{'b'});
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().kind(), common::IoErrorKind::Other);
  EXPECT_EQ(same.error().message(), "Error inserting duplicate key: b.");
  auto smaller = builder.insert_key(Bytes{'a'});
  ASSERT_FALSE(smaller.has_value());
  EXPECT_EQ(smaller.error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order.");
  // Only 'b' was accepted, so the next term's ordinal is still 1; refused keys consume no ordinal.
  EXPECT_EQ(builder.next_ordinal(), 1u);
}

TEST(TermDictionaryTest, NothingFollowsFinish) {
  common::VecSink sink;
  auto builder = TermDictionaryBuilder::create(sink).value();
  ASSERT_TRUE(builder.insert_key(Bytes{'a'}).has_value());
  builder.insert_term_info(TermInfo{1, {0, 4}, {0, 0}});
  ASSERT_TRUE(std::move(builder).finish().has_value());
  const Bytes written = sink.bytes();
  // Every call after finish must return InvalidInput, including a second finish and
  // finish_section. The sink must stay unchanged, so the first finished section still opens.
  auto key = builder.insert_key(Bytes{'b'});  // NOLINT(bugprone-use-after-move)
  auto again = std::move(builder).finish();
  auto section = std::move(builder).finish_section();
  for (const auto* r : {&key, &again, &section}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().kind(), common::IoErrorKind::InvalidInput);
    EXPECT_EQ(r->error().message(), "the transducer builder was used after finish");
  }
  EXPECT_EQ(sink.bytes(), written);
  auto dict = open_bytes(written).value();
  EXPECT_EQ(dict.lookup(Bytes{'a'}).value()->doc_freq, 1u);
}

TEST(TermDictionaryTest, RangesAndAutomatonSearch) {
  const auto terms = make_terms(600, 11);
  auto dict = open_bytes(write_section(terms)).value();
  // Streams a range or a search, checks each term info against the source list, and returns the
  // ordinals in stream order.
  auto collect = [&](auto builder) {
    std::vector<TermOrdinal> out;
    auto stream = std::move(builder).into_stream().value();
    while (stream.advance()) {
      EXPECT_EQ(stream.term_info(), terms[stream.ordinal()].info);
      out.push_back(stream.ordinal());
    }
    return out;
  };
  auto ords = [](TermOrdinal from, TermOrdinal to) {
    std::vector<TermOrdinal> v;
    for (TermOrdinal i = from; i < to; ++i) v.push_back(i);
    return v;
  };
  // ge with lt gives the half-open range [10, 20); gt with le gives (10, 20].
  EXPECT_EQ(collect(dict.range().ge(terms[10].key).lt(terms[20].key)), ords(10, 20));
  EXPECT_EQ(collect(dict.range().gt(terms[10].key).le(terms[20].key)), ords(11, 21));
  EXPECT_EQ(collect(dict.range().ge(terms[500].key)), ords(500, 600));
  // A lower bound above the upper bound yields an empty stream, not an error.
  EXPECT_EQ(collect(dict.range().ge(terms[30].key).le(terms[29].key)), ords(0, 0));

  // Terms that are also in a small key set.
  common::VecSink set_sink;
  auto set_builder = fst::FstBuilder::create(set_sink).value();
  // Ordinals 256 and 257 straddle the first block boundary, and 599 is the last term.
  for (std::size_t i : {5u, 256u, 257u, 599u}) ASSERT_TRUE(set_builder.insert(terms[i].key, 0).has_value());
  ASSERT_TRUE(std::move(set_builder).finish().has_value());
  auto set = fst::Fst::open(common::OwnedBytes::from_vector(set_sink.take())).value();
  EXPECT_EQ(collect(dict.search(fst::FstSetAutomaton(set))), (std::vector<TermOrdinal>{5, 256, 257, 599}));
  // Range bounds and the automaton combine: of the four set keys, only those in [term 6, term 599)
  // survive.
  EXPECT_EQ(collect(dict.search(fst::FstSetAutomaton(set)).ge(terms[6].key).lt(terms[599].key)),
            (std::vector<TermOrdinal>{256, 257}));
}

TEST(TermDictionaryOpen, RefusesDamagedSectionsWithTheirErrors) {
  // 20 terms give one block, so the good store holds a single 39-byte meta.
  const Bytes good = write_section(make_terms(20, 2));

  Bytes version2 = good;
  // Overwrites the low byte of the trailing format version.
  version2[version2.size() - 4] = 2;
  // 31 zero bytes followed by a store of two zero u64 values, the store length 16 and version 1.
  Bytes short_fst(31, 0);  // store of 16 bytes after a 31-byte transducer
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{16}}) {
    for (int i = 0; i < 8; ++i) short_fst.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (std::uint8_t b : {1, 0, 0, 0}) short_fst.push_back(b);
  Bytes huge_store = good;
  // Sets the top byte of the store length, making it far larger than the section.
  huge_store[huge_store.size() - 12 + 7] = 0x7F;
  // A sound transducer followed by a store of 8 bytes: its two counts are cut.
  Bytes short_store = write_section({});
  // Keeps the 35-byte transducer of the empty section and replaces its store with a single u64, so
  // reading the term count runs off the end.
  short_store.resize(35);
  for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{8}}) {
    for (int i = 0; i < 8; ++i) short_store.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  for (std::uint8_t b : {1, 0, 0, 0}) short_store.push_back(b);
  Bytes metas_too_long = good;
  // Sets the low two bytes of the metas length to 0xFF, claiming more metas than the store holds.
  metas_too_long[store_offset(good)] = 0xFF;
  metas_too_long[store_offset(good) + 1] = 0xFF;
  Bytes count_without_metas = good;
  // Byte 9 of the store is the second byte of the term count, so setting it adds 256. The
  // resulting 276 terms need two metas, but only one is present.
  count_without_metas[store_offset(good) + 8 + 1] = 1;  // term count + 256: a block meta is missing

  struct Case {
    const char* name;
    Bytes bytes;
    common::IoErrorKind kind;
    std::string text_start;
  };
  const std::vector<Case> cases = {
      {"version 2", version2, common::IoErrorKind::Other, "Unsuported fst version, expected 1, found 2"},
      {"short transducer", short_fst, common::IoErrorKind::InvalidData,
       "Fst data is corrupted: Fst(Error opening FST: An unknown error occurred. This usually means you're "
       "trying\nto read data that isn't actually an encoded FST.)"},
      {"11 bytes", Bytes(11, 0), common::IoErrorKind::InvalidData, ""},
      {"store longer than the section", huge_store, common::IoErrorKind::InvalidData, ""},
      {"store shorter than its counts", short_store, common::IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"metas longer than the store", metas_too_long, common::IoErrorKind::InvalidData, ""},
      {"term count without its metas", count_without_metas, common::IoErrorKind::InvalidData, ""},
  };
  // An empty text_start matches any message, so those cases check only the error kind.
  for (const auto& c : cases) {
    auto r = open_bytes(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().display();
    EXPECT_TRUE(r.error().display().starts_with(c.text_start)) << c.name << ": " << r.error().display();
  }
}

void put_le(Bytes& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(TermDictionaryOpen, TransducerKeyCountMustBeTheStoreTermCount) {
  const auto terms = make_terms(3, 5);
  const Bytes good = write_section(terms);
  const std::size_t store_at = store_offset(good);
  Bytes store_counts_two = good;
  // The store now claims 2 terms while the transducer still counts 3.
  store_counts_two[store_at + 8] = 2;
  Bytes fst_counts_max = good;
  // The 8 bytes ending 8 before the store hold the transducer's key count, just ahead of its final
  // u64, matching the order forged() writes them in.
  for (std::size_t i = store_at - 16; i < store_at - 8; ++i) fst_counts_max[i] = 0xFF;
  for (const Bytes& bad : {store_counts_two, fst_counts_max}) {
    auto r = open_bytes(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), common::IoErrorKind::InvalidData);
    EXPECT_TRUE(r.error().message().starts_with("term dictionary is corrupted: the transducer counts "))
        << r.error().message();
  }
  EXPECT_EQ(open_bytes(store_counts_two).error().message(),
            "term dictionary is corrupted: the transducer counts 3 keys, the term-info store 2 terms");

  // 60 nodes of two transitions each spell 2^60 keys, all with ordinal 0,
  // beside a store of one term. Claiming u64::MAX keys is refused; claiming
  // the store's one key lets a walk end after it.
  auto forged = [&](std::uint64_t key_count) {
    Bytes bytes;
    put_le(bytes, 2, 8);
    put_le(bytes, 0, 8);
    std::uint64_t below = 0;
    for (int i = 0; i < 60; ++i) {
      // The first node gets 0. Each later node gets the distance from its first byte back to the
      // previous node's last byte, whose position is kept in below.
      const std::uint8_t delta = below == 0 ? 0 : static_cast<std::uint8_t>(bytes.size() - below);
      for (std::uint8_t b : {delta, delta, std::uint8_t{'b'}, std::uint8_t{'a'}, std::uint8_t{0x10}, std::uint8_t{0x02}}) {
        bytes.push_back(b);
      }
      below = bytes.size() - 1;
    }
    // The transducer ends with its claimed key count, then the address of the last node written.
    put_le(bytes, key_count, 8);
    put_le(bytes, below, 8);
    const Bytes one = write_section({terms[0]});
    const std::size_t one_store = store_offset(one);
    // Appends the store of a real one-term section, so the store counts exactly one term.
    bytes.insert(bytes.end(), one.begin() + static_cast<std::ptrdiff_t>(one_store), one.end());
    return bytes;
  };
  auto refused = open_bytes(forged(~std::uint64_t{0}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), common::IoErrorKind::InvalidData);

  // Claiming one key matches the store, so open succeeds. The first step yields one 60-byte key;
  // the second must stop with InvalidData, and the stream stays stopped.
  auto dict = open_bytes(forged(1)).value();
  auto stream = dict.range().into_stream().value();
  EXPECT_TRUE(stream.advance());
  EXPECT_EQ(stream.key().size(), 60u);
  EXPECT_FALSE(stream.advance());
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), common::IoErrorKind::InvalidData);
  EXPECT_FALSE(stream.advance());
}

TEST(TermDictionaryOpen, CorruptionSweepNeverCrashes) {
  const auto terms = make_terms(300, 21);
  const Bytes good = write_section(terms);
  // At every position of a 300-term section, flips the lowest bit, the highest bit or the whole
  // byte.
  for (std::size_t pos = 0; pos < good.size(); ++pos) {
    for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[pos] ^= mask;
      auto dict = open_bytes(bad);
      // A refused section is acceptable; the test only requires that any section that opens can be
      // read without crashing.
      if (!dict) continue;
      for (std::size_t i = 0; i < terms.size(); i += 37) {
        (void)dict->lookup(terms[i].key);
        (void)dict->term_info_of(i);
      }
      (void)dict->term_info_of(dict->num_terms() + 5);
      auto stream = dict->range().into_stream();
      if (!stream) continue;
      std::size_t steps = 0;
      // A cycle in damaged data could make the stream run forever. 100000 steps, far above the 300
      // real terms, bounds the loop, and the assertion reports a run that hit the bound.
      while (stream->advance() && ++steps < 100'000) {
      }
      ASSERT_LT(steps, 100'000u);
    }
  }
}

}  // namespace
}  // namespace sarnix
