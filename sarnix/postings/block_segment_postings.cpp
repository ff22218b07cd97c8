#include "sarnix/postings/block_segment_postings.h"

#include <algorithm>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/vint.h"

namespace sarnix {

namespace {

using block_codec::kBlockLen;

EngineError corrupt(const std::string& what) { return EngineError::data_corruption_comment("postings: " + what); }

// With widths up to 24 bits, 128 values added to a document below 2^31
// cannot pass 2^32: strict deltas of such widths always rise, so only wider
// strict blocks (and plain ones, whose deltas may be 0) need checking.
constexpr uint8_t kWidthWithoutWrap = 24;

struct CheckedSkip {
  uint64_t block_end = 0;  // where the packed blocks end in the data
  DocId last_doc = 0;      // the last entry's last document (0 without entries)
};

// Checks `count` skip entries of `entry_size` bytes: widths of at most 32
// bits, blocks within `data_len` bytes, last documents below `doc_limit` and
// room for a block's 128 distinct documents: at least 127 for the first
// block's last, and 128 more for each later one. So a term never holds more
// documents than the segment, and only the first block follows "document 0".
// First one pass that decides without branching on each entry (long
// postings have thousands); only when it finds damage, the entry by entry
// walk that names the first fault.
std::expected<CheckedSkip, std::string> check_skip_entries(const uint8_t* entries, uint64_t count, size_t entry_size,
                                                           bool with_freqs, uint64_t data_len, DocId doc_limit) {
  CheckedSkip out;
  uint32_t widest = 0;
  bool crowded = false;
  uint64_t lowest_last = kBlockLen - 1;
  const uint8_t* entry = entries;
  for (uint64_t e = 0; e < count; ++e, entry += entry_size) {
    const uint32_t doc_bits = entry[4] & 0x3Fu;
    const uint32_t tf_bits = with_freqs ? entry[5] : 0;
    widest = std::max(widest, std::max(doc_bits, tf_bits));
    out.block_end += block_codec::packed_len(static_cast<uint8_t>(doc_bits)) +
                     block_codec::packed_len(static_cast<uint8_t>(tf_bits));
    const DocId last = common::load_u32_le(entry);
    crowded |= last < lowest_last;
    lowest_last = uint64_t{last} + kBlockLen;
    out.last_doc = last;
  }
  // Rising, the entries are all below the limit when the last one is.
  if (widest <= 32 && out.block_end <= data_len && !crowded &&
      (count == 0 || (out.last_doc < doc_limit && out.last_doc < TERMINATED_DOC))) {
    return out;
  }
  CheckedSkip walked;
  lowest_last = kBlockLen - 1;
  entry = entries;
  for (uint64_t e = 0; e < count; ++e, entry += entry_size) {
    const uint32_t doc_bits = entry[4] & 0x3Fu;
    const uint32_t tf_bits = with_freqs ? entry[5] : 0;
    if (doc_bits > 32 || tf_bits > 32) return std::unexpected("block width above 32 bits");
    walked.block_end += block_codec::packed_len(static_cast<uint8_t>(doc_bits)) +
                        block_codec::packed_len(static_cast<uint8_t>(tf_bits));
    if (walked.block_end > data_len) return std::unexpected("block beyond the term's postings");
    const DocId last = common::load_u32_le(entry);
    if (last >= doc_limit || last >= TERMINATED_DOC || last < lowest_last) {
      return std::unexpected("skip entry with last document " + std::to_string(last));
    }
    lowest_last = uint64_t{last} + kBlockLen;
    walked.last_doc = last;
  }
  return walked;
}

}  // namespace

RecordOption limit_record_option(RecordOption field_option, RecordOption wanted) {
  return std::min(field_option, wanted);
}

BlockSegmentPostings::BlockSegmentPostings() {
  std::fill_n(buffers_->docs, kBlockLen, TERMINATED_DOC);
  std::fill_n(buffers_->freqs, kBlockLen, 1u);
  loaded_ = true;
}

Result<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, common::OwnedBytes postings,
                                                        RecordOption field_option, RecordOption wanted,
                                                        DocId doc_limit) {
  BlockSegmentPostings result;
  result.doc_freq_ = doc_freq;
  result.doc_limit_ = doc_limit;
  std::span<const uint8_t> rest = postings.as_span();
  RecordOption option = field_option;
  const uint8_t* skip_entries = nullptr;
  if (doc_freq >= kBlockLen) {
    auto skip_len = common::VInt::deserialize(rest);
    if (!skip_len) return std::unexpected(EngineError(skip_len.error()));
    const uint64_t num_entries = doc_freq / kBlockLen;
    if (*skip_len < 8 * num_entries) option = RecordOption::Basic;
    if (*skip_len > rest.size() || *skip_len != num_entries * skip_entry_size(option)) {
      return std::unexpected(corrupt("skip data of " + std::to_string(*skip_len) + " bytes for " +
                                     std::to_string(doc_freq) + " documents"));
    }
    result.skip_ = SkipReader(rest.first(*skip_len), doc_freq, option);
    skip_entries = rest.data();
    rest = rest.subspan(*skip_len);
  } else {
    result.skip_ = SkipReader({}, doc_freq, option);
  }
  result.data_ = rest.data();
  result.data_len_ = rest.size();
  if (option == RecordOption::Basic) {
    result.mode_ = FreqReadingMode::NoFreq;
  } else if (wanted == RecordOption::Basic) {
    result.mode_ = FreqReadingMode::SkipFreq;
  } else {
    result.mode_ = FreqReadingMode::ReadFreq;
  }

  // Check every skip entry against the data, then the tail. Straight from
  // the entries' bytes, as SkipReader reads them: every query opens its
  // terms' postings in every segment, and this walk covers all their blocks.
  const uint64_t num_entries = doc_freq / kBlockLen;
  const size_t entry_size = skip_entry_size(option);
  auto checked = check_skip_entries(skip_entries, num_entries, entry_size, option != RecordOption::Basic,
                                    result.data_len_, doc_limit);
  if (!checked) return std::unexpected(corrupt(checked.error()));
  const uint64_t block_end = checked->block_end;
  const DocId previous_last = checked->last_doc;
  const bool first = num_entries == 0;
  const uint64_t tail_len = doc_freq - num_entries * kBlockLen;
  std::span<const uint8_t> tail(result.data_ + block_end, result.data_len_ - block_end);
  uint64_t doc = previous_last;
  for (uint32_t i = 0; i < tail_len; ++i) {
    uint32_t delta;
    if (!common::VInt::read_u32(tail, delta)) return std::unexpected(corrupt("document tail cut short"));
    if (delta == 0 && (i > 0 || !first)) return std::unexpected(corrupt("documents not increasing"));
    doc += delta;
    if (doc >= doc_limit || doc >= TERMINATED_DOC) return std::unexpected(corrupt("document beyond the segment"));
  }
  if (!tail.empty()) {
    for (uint32_t i = 0; i < tail_len; ++i) {
      uint32_t freq;
      if (!common::VInt::read_u32(tail, freq)) return std::unexpected(corrupt("frequency tail cut short"));
    }
    if (!tail.empty()) return std::unexpected(corrupt("bytes after the tail"));
  }

  result.bytes_ = std::move(postings);
  result.loaded_ = false;
  result.decode_block();
  if (result.error_) return std::unexpected(*result.error_);
  return result;
}

void BlockSegmentPostings::decode_block() {
  DocId* const docs = buffers_->docs;
  uint32_t* const freqs = buffers_->freqs;
  loaded_ = true;
  freqs_pending_ = false;
  ++decode_count_;
  if (skip_.in_tail()) {
    const uint32_t count = skip_.block_len();
    std::span<const uint8_t> tail;
    if (count > 0) tail = std::span<const uint8_t>(data_ + skip_.byte_offset(), data_len_ - skip_.byte_offset());
    DocId doc = skip_.last_doc_in_previous_block();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t delta = 0;
      common::VInt::read_u32(tail, delta);  // checked when opened
      doc += delta;
      docs[i] = doc;
    }
    std::fill(docs + count, docs + kBlockLen, TERMINATED_DOC);
    if (mode_ == FreqReadingMode::ReadFreq && !tail.empty()) {
      for (uint32_t i = 0; i < count; ++i) common::VInt::read_u32(tail, freqs[i]);
    } else {
      std::fill_n(freqs, count, 1u);
    }
    block_len_ = count;
    return;
  }
  const uint8_t* block = data_ + skip_.byte_offset();
  const uint8_t doc_bits = skip_.doc_num_bits();
  const DocId previous = skip_.last_doc_in_previous_block();
  if (skip_.strict_delta()) {
    block_codec::unpack_strict(block, strict_start(), doc_bits, docs);
  } else {
    block_codec::unpack_delta(block, previous, doc_bits, docs);
  }
  // Strict deltas of at most kWidthWithoutWrap bits rise without wrapping
  // around. Wider ones can wrap, to a smaller document or (0xFFFFFFFF) to the
  // same one again, and plain deltas of 0 repeat a document at any width:
  // those blocks must rise from the previous block's last, document 0 being
  // allowed only at the start of the first block (the skip entries were
  // checked for room, so only the first block follows "document 0").
  if (doc_bits > kWidthWithoutWrap || !skip_.strict_delta()) {
    bool rising = previous == 0 || docs[0] > previous;
    for (size_t i = 1; i < kBlockLen; ++i) rising &= docs[i] > docs[i - 1];
    if (!rising) return fail("documents of a block do not increase");
  }
  if (docs[kBlockLen - 1] != skip_.last_doc_in_block()) {
    return fail("block ends at document " + std::to_string(docs[kBlockLen - 1]) + ", its skip entry says " +
                std::to_string(skip_.last_doc_in_block()));
  }
  freqs_pending_ = mode_ == FreqReadingMode::ReadFreq;
  block_len_ = kBlockLen;
}

std::optional<std::pair<size_t, DocId>> BlockSegmentPostings::find_packed(DocId target) {
  const uint8_t doc_bits = skip_.doc_num_bits();
  if (loaded_ || skip_.in_tail() || !skip_.strict_delta() || doc_bits > kWidthWithoutWrap) return std::nullopt;
  if (!probe_) probe_ = std::make_unique<Probe>();
  Probe& probe = *probe_;
  constexpr size_t kRun = Probe::kRun;
  const DocId block_last = skip_.last_doc_in_block();
  if (probe.block_last != block_last) {
    probe.block_last = TERMINATED_DOC;
    block_codec::unpack(data_ + skip_.byte_offset(), doc_bits, probe.deltas);
    DocId doc = strict_start();
    for (size_t run = 0; run < kBlockLen / kRun; ++run) {
      uint32_t sum = 0;
      for (size_t i = 0; i < kRun; ++i) sum += probe.deltas[run * kRun + i];
      doc += sum + kRun;
      probe.run_last[run] = doc;
    }
    if (doc != block_last) return std::nullopt;
    probe.block_last = block_last;
  }
  // Below the wrap-around width the documents increase from the first on.
  size_t run = 0;
  while (run < kBlockLen / kRun && probe.run_last[run] < target) ++run;
  if (run == kBlockLen / kRun) return std::nullopt;
  DocId doc = run == 0 ? strict_start() : probe.run_last[run - 1];
  for (size_t i = run * kRun; i < (run + 1) * kRun; ++i) {
    doc += probe.deltas[i] + 1;
    if (doc >= target) return std::pair{i, doc};
  }
  return std::nullopt;  // not reached: the run's last document is at or above the target
}

void BlockSegmentPostings::decode_freqs() const {
  freqs_pending_ = false;
  if (skip_.strict_delta()) {
    block_codec::unpack_plus_one(packed_freqs(), skip_.tf_num_bits(), buffers_->freqs);
  } else {
    block_codec::unpack(packed_freqs(), skip_.tf_num_bits(), buffers_->freqs);
  }
}

uint32_t BlockSegmentPostings::packed_freq_at(size_t entry) const {
  const uint32_t value = block_codec::unpack_one(packed_freqs(), skip_.tf_num_bits(), entry);
  return skip_.strict_delta() ? value + 1 : value;
}

const uint8_t* BlockSegmentPostings::packed_freqs() const {
  // The block's place and widths were checked against the data when the
  // postings were opened.
  return data_ + skip_.byte_offset() + block_codec::packed_len(skip_.doc_num_bits());
}

void BlockSegmentPostings::fail(std::string what) {
  error_ = corrupt(what);
  terminate();
}

void BlockSegmentPostings::terminate() {
  freqs_pending_ = false;
  skip_ = SkipReader();
  skip_.advance();
  std::fill_n(buffers_->docs, kBlockLen, TERMINATED_DOC);
  block_len_ = 0;
  loaded_ = true;
  ++decode_count_;
}

void BlockSegmentPostings::next_block() {
  skip_.advance();
  loaded_ = false;
  decode_block();
}

std::optional<BlockMax> BlockSegmentPostings::block_max() const {
  if (skip_.in_tail() || skip_.option() == RecordOption::Basic) return std::nullopt;
  const BlockMax stored{skip_.block_max_fieldnorm_id(), skip_.block_max_term_freq()};
  if (stored.fieldnorm_id == 0 && stored.term_freq == 0) return std::nullopt;
  return stored;
}

}  // namespace sarnix
