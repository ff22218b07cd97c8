/*
 * Keeps sets of document numbers as 64-bit words and moves them between an in-memory form and a
 * little-endian byte payload. BitSet edits its word vector and keeps len_ in step on every insert
 * and remove, and serialize writes a u32 max_value followed by each word. ReadOnlyBitSet::open
 * checks the payload's length and the last word's spare bits before exposing its words.
 * LiveDocBits counts the set bits once when it opens, and AliveDocIter walks the words lowest bit
 * first. Every read on the read-only side goes through load_u64_le on the byte area.
 */
#include "sarnix-common/bitset.h"

#include <bit>
#include <cstring>

#include "sarnix-common/little_endian.h"

namespace sarnix::common {

namespace {

// Rounds up to whole words, widened to 64 bits so that a max_value near 2^32 cannot wrap: 65 gives
// 2 words, 64 gives 1, and 0 gives none.
uint64_t num_words_for(uint32_t max_value) { return (uint64_t{max_value} + 63) / 64; }

// The bits of the last word that stand for numbers below max_value.
uint64_t last_word_mask(uint32_t max_value) {
  // A multiple of 64 fills its last word, and the separate case avoids shifting by 64; otherwise
  // only the low `rest` bits count, so max_value 70 gives rest 6 and mask 0x3F.
  const uint32_t rest = max_value % 64;
  return rest == 0 ? ~uint64_t{0} : (uint64_t{1} << rest) - 1;
}

// Every malformed payload that open rejects is reported with this InvalidData kind.
IoError corrupt(std::string message) { return IoError::with_message(IoErrorKind::InvalidData, std::move(message)); }

}  // namespace

// ---------------------------------------------------------------- BitSet

BitSet BitSet::with_max_value(uint32_t max_value) {
  BitSet set;
  set.max_value_ = max_value;
  // Every word starts at zero, so len_ keeps its default of 0.
  set.words_.assign(num_words_for(max_value), 0);
  return set;
}

BitSet BitSet::new_full(uint32_t max_value) {
  BitSet set;
  set.max_value_ = max_value;
  set.words_.assign(num_words_for(max_value), ~uint64_t{0});
  // Clears the bits at or above max_value so the set holds exactly max_value values and its
  // payload reopens: 70 keeps 64 bits in the first word and 6 in the second.
  if (!set.words_.empty()) set.words_.back() &= last_word_mask(max_value);
  set.len_ = max_value;
  return set;
}

void BitSet::insert(uint32_t v) {
  // An out-of-range value stops the process here; it never indexes past words_.
  if (v >= max_value_) assertion_failed("bit set insert of " + std::to_string(v) + " beyond max_value " + std::to_string(max_value_));
  uint64_t& word = words_[v / 64];
  const uint64_t bit = uint64_t{1} << (v % 64);
  // len_ grows only when the bit was clear, so inserting a value that is already present leaves
  // the count alone.
  if (!(word & bit)) ++len_;
  word |= bit;
}

void BitSet::insert_ascending(std::span<const uint32_t> values) {
  if (values.empty()) return;
  // The values ascend, so checking the last one bounds them all.
  if (values.back() >= max_value_) {
    assertion_failed("bit set insert of " + std::to_string(values.back()) + " beyond max_value " +
                     std::to_string(max_value_));
  }
  // Without branches on the data: a block's documents are dense or not at random.
  uint64_t* words = words_.data();
  uint64_t added = 0;
  for (const uint32_t v : values) {
    uint64_t& word = words[v / 64];
    const uint64_t bit = uint64_t{1} << (v % 64);
    // Adds 0 or 1 instead of branching, so a value repeated in the span is counted once: the
    // second time, its bit is already set.
    added += (word & bit) == 0 ? 1 : 0;
    word |= bit;
  }
  len_ += added;
}

void BitSet::remove(uint32_t v) {
  if (v >= max_value_) assertion_failed("bit set remove of " + std::to_string(v) + " beyond max_value " + std::to_string(max_value_));
  uint64_t& word = words_[v / 64];
  const uint64_t bit = uint64_t{1} << (v % 64);
  // len_ shrinks only when the bit was set; removing an absent value changes nothing.
  if (word & bit) --len_;
  word &= ~bit;
}

bool BitSet::contains(uint32_t v) const {
  if (v >= max_value_) return false;
  return (words_[v / 64] >> (v % 64)) & 1;
}

std::vector<uint8_t> BitSet::serialize() const {
  std::vector<uint8_t> out;
  // 4 bytes of max_value plus 8 per word, which is exactly the length ReadOnlyBitSet::open
  // demands.
  out.reserve(4 + words_.size() * 8);
  append_uint_le(out, max_value_, 4);
  for (uint64_t word : words_) append_uint_le(out, word, 8);
  return out;
}

// ---------------------------------------------------------------- ReadOnlyBitSet

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(OwnedBytes payload) {
  // Fewer than 4 bytes cannot hold max_value.
  if (payload.len() < 4) {
    return std::unexpected(corrupt("delete bitset too short: " + std::to_string(payload.len()) + " bytes"));
  }
  const uint32_t max_value = load_u32_le(payload.data());
  // The words stay a slice of the payload after the 4-byte header, so word w starts at byte 8*w of
  // data_.
  OwnedBytes words = payload.slice_from(4);
  const uint64_t expected = num_words_for(max_value) * 8;
  // The length must match exactly: max_value 70 needs 16 word bytes, so 15 or 24 is rejected.
  if (words.len() != expected) {
    return std::unexpected(corrupt("delete bitset of max_value " + std::to_string(max_value) + " needs " +
                                   std::to_string(expected) + " word bytes, found " + std::to_string(words.len())));
  }
  // Only the last word can hold bits past max_value; rejecting them keeps count_ones equal to the
  // number of set values below max_value.
  if (expected > 0) {
    const uint64_t last = load_u64_le(words.data() + expected - 8);
    if (last & ~last_word_mask(max_value)) {
      return std::unexpected(
          corrupt("delete bitset has bits set at or above max_value " + std::to_string(max_value)));
    }
  }
  return ReadOnlyBitSet(std::move(words), max_value);
}

// Word w is read straight from the bytes at offset 8*w, little-endian.
uint64_t ReadOnlyBitSet::word(uint64_t w) const { return load_u64_le(data_.data() + w * 8); }

bool ReadOnlyBitSet::contains(uint32_t v) const {
  if (v >= max_value_) return false;
  return (word(v / 64) >> (v % 64)) & 1;
}

uint64_t ReadOnlyBitSet::count_ones() const {
  uint64_t count = 0;
  // Because open has ruled out stray high bits, the total is the number of values in the set.
  for (uint64_t w = 0; w < num_words(); ++w) count += std::popcount(word(w));
  return count;
}

// ---------------------------------------------------------------- LiveDocBits

IoResult<LiveDocBits> LiveDocBits::open(OwnedBytes payload) {
  IoResult<ReadOnlyBitSet> bits = ReadOnlyBitSet::open(std::move(payload));
  if (!bits) return std::unexpected(std::move(bits.error()));
  // The count is taken once and stored, so num_alive_docs costs nothing afterwards.
  const uint64_t alive = bits->count_ones();
  return LiveDocBits(std::move(*bits), alive);
}

LiveDocBits LiveDocBits::from_bitset(const BitSet& bitset) {
  // A BitSet never holds bits at or above max_value, so its payload always opens.
  IoResult<LiveDocBits> bits = open(OwnedBytes::from_vector(bitset.serialize()));
  // A failure here means serialize and open disagree, which is treated as a broken invariant, not
  // as an error for the caller.
  if (!bits) assertion_failed("bit set payload did not reopen: " + bits.error().display());
  return std::move(*bits);
}

IoResult<std::optional<LiveDocBits>> LiveDocBits::intersect(const std::optional<LiveDocBits>& a,
                                                            const std::optional<LiveDocBits>& b) {
  // With one side absent the other is returned as it is; with both absent the result is b, which
  // is nullopt.
  if (!a) return b;
  if (!b) return a;
  const ReadOnlyBitSet& left = a->bits_;
  const ReadOnlyBitSet& right = b->bits_;
  // Word-by-word AND needs both sets to cover the same numbers.
  if (left.max_value() != right.max_value() || left.num_words() != right.num_words()) {
    return std::unexpected(IoError::with_message(
        IoErrorKind::InvalidInput, "cannot intersect alive bit sets of different sizes (max_value " +
                                       std::to_string(left.max_value()) + " and " +
                                       std::to_string(right.max_value()) + ")"));
  }
  // Lays out the payload as serialize does, header then words, so the result's data_ is the slice
  // after the header, as in an opened set.
  std::vector<uint8_t> payload(4 + left.num_words() * 8);
  const uint32_t max_value = left.max_value();
  store_u32_le(payload.data(), max_value);
  uint64_t alive = 0;
  for (uint64_t w = 0; w < left.num_words(); ++w) {
    // ANDing two valid sets leaves no bit past max_value, so open's checks are skipped; the alive
    // count comes from the same pass.
    const uint64_t word = left.word(w) & right.word(w);
    alive += std::popcount(word);
    store_u64_le(payload.data() + 4 + w * 8, word);
  }
  OwnedBytes bytes = OwnedBytes::from_vector(std::move(payload));
  return LiveDocBits(ReadOnlyBitSet(bytes.slice_from(4), max_value), alive);
}

AliveDocIter LiveDocBits::iter_alive() const { return AliveDocIter(bits_); }

// ---------------------------------------------------------------- AliveDocIter

AliveDocIter::AliveDocIter(const ReadOnlyBitSet& bits) : data_(bits.data()), max_value_(bits.max_value()) {}

std::optional<uint32_t> AliveDocIter::next() {
  const uint64_t num_words = data_.len() / 8;
  // current_ == 0 means the loaded word is used up, so words keep loading until one has bits or
  // none are left.
  while (current_ == 0) {
    if (next_word_ >= num_words) return std::nullopt;
    current_ = load_u64_le(data_.data() + next_word_ * 8);
    base_ = next_word_ * 64;
    ++next_word_;
  }
  // The lowest remaining bit is the next document: with base_ 64 and current_ 0b1010 this yields
  // 65.
  const uint64_t doc = base_ + std::countr_zero(current_);
  // Clears that lowest bit, so 0b1010 becomes 0b1000.
  current_ &= current_ - 1;
  if (doc >= max_value_) {
    // Nothing at or above max_value is a document; the set ends here.
    current_ = 0;
    next_word_ = num_words;
    return std::nullopt;
  }
  return static_cast<uint32_t>(doc);
}

std::pair<uint64_t, std::optional<uint64_t>> AliveDocIter::size_hint() const {
  // An exact bound is known only once nothing is left; otherwise the upper bound stays open.
  if (current_ == 0 && next_word_ >= data_.len() / 8) return {0, 0};
  return {0, std::nullopt};
}

uint64_t AliveDocIter::advance_by(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    // Returns how many of the n were still unskipped when the set ran out: asking for 5 with 3
    // left returns 2.
    if (!next()) return n - i;
  }
  return 0;
}

std::optional<uint32_t> AliveDocIter::nth(uint64_t n) {
  // nth(0) is simply next().
  if (advance_by(n) != 0) return std::nullopt;
  return next();
}

}  // namespace sarnix::common
