#pragma once
// Sets of document numbers as 64-bit words: bit b of word w is 64*w + b.
// BitSet is the writable form used while indexing and deleting; the delete
// file of a segment is read back as LiveDocBits (set bit = alive).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sarnix-common/io_error.h"
#include "sarnix-common/owned_bytes.h"

namespace sarnix::common {

class BitSet {
 public:
  // Holds 0..max_value-1, all absent.
  static BitSet with_max_value(uint32_t max_value);
  // Holds 0..max_value-1, all present; the last word keeps only its low
  // max_value % 64 bits; 0 gives no words.
  static BitSet new_full(uint32_t max_value);

  // Adds v (v < max_value is the caller's invariant).
  void insert(uint32_t v);
  // Adds ascending values (a postings block's documents), all below
  // max_value (the caller's invariant, checked on the last one).
  void insert_ascending(std::span<const uint32_t> values);
  // Removes v (v < max_value is the caller's invariant).
  void remove(uint32_t v);
  // Whether v is present; false for v >= max_value.
  bool contains(uint32_t v) const;
  // Number of present values.
  uint64_t len() const { return len_; }
  uint32_t max_value() const { return max_value_; }
  const std::vector<uint64_t>& words() const { return words_; }
  // The delete-file payload: u32 LE max_value, then the words as u64 LE.
  std::vector<uint8_t> serialize() const;

 private:
  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

// A bit set read from the delete-file payload.
class ReadOnlyBitSet {
 public:
  // Parses the payload: u32 LE max_value, then exactly ceil(max_value/64)
  // u64 LE words, no bit set at or above max_value. Any other shape is an
  // InvalidData error (stored data never reaches an out-of-bounds read).
  static IoResult<ReadOnlyBitSet> open(OwnedBytes payload);

  uint32_t max_value() const { return max_value_; }
  // The word area.
  const OwnedBytes& data() const { return data_; }
  uint64_t num_words() const { return data_.len() / 8; }
  // Word w (w < num_words()).
  uint64_t word(uint64_t w) const;
  // Whether v is set; false for v >= max_value.
  bool contains(uint32_t v) const;
  // Population count of all words.
  uint64_t count_ones() const;

 private:
  friend class LiveDocBits;
  ReadOnlyBitSet(OwnedBytes data, uint32_t max_value) : data_(std::move(data)), max_value_(max_value) {}
  OwnedBytes data_;
  uint32_t max_value_ = 0;
};

class AliveDocIter;

// The alive documents of a segment with their count.
class LiveDocBits {
 public:
  // Opens a delete-file payload (errors as ReadOnlyBitSet::open) and counts
  // its set bits once.
  static IoResult<LiveDocBits> open(OwnedBytes payload);
  // From a writable set (its payload form).
  static LiveDocBits from_bitset(const BitSet& bitset);
  // Both present: their AND (same max_value required, else an InvalidInput
  // error); one present: that one; none: none.
  static IoResult<std::optional<LiveDocBits>> intersect(const std::optional<LiveDocBits>& a,
                                                        const std::optional<LiveDocBits>& b);

  // Whether doc is alive; false for doc >= max_value.
  bool is_alive(uint32_t doc) const { return bits_.contains(doc); }
  uint64_t num_alive_docs() const { return num_alive_docs_; }
  uint32_t max_value() const { return bits_.max_value(); }
  const ReadOnlyBitSet& bitset() const { return bits_; }
  // The alive documents in ascending order.
  AliveDocIter iter_alive() const;

 private:
  LiveDocBits(ReadOnlyBitSet bits, uint64_t alive) : bits_(std::move(bits)), num_alive_docs_(alive) {}
  ReadOnlyBitSet bits_;
  uint64_t num_alive_docs_ = 0;
};

// Forward iterator over the set bits below max_value, in ascending order.
// Keeps the bit set's bytes alive by itself.
class AliveDocIter {
 public:
  explicit AliveDocIter(const ReadOnlyBitSet& bits);
  // The next alive document, or nullopt at the end.
  std::optional<uint32_t> next();
  // (0, 0) once nothing is left; (0, nullopt) before.
  std::pair<uint64_t, std::optional<uint64_t>> size_hint() const;
  // Skips n documents; returns how many could not be skipped.
  uint64_t advance_by(uint64_t n);
  // advance_by(n) then next().
  std::optional<uint32_t> nth(uint64_t n);

 private:
  OwnedBytes data_;
  uint32_t max_value_ = 0;
  uint64_t next_word_ = 0;  // index of the next word to load
  uint64_t current_ = 0;    // remaining bits of the loaded word
  uint64_t base_ = 0;       // number of the loaded word's bit 0
};

}  // namespace sarnix::common
