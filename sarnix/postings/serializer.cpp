#include "sarnix/postings/serializer.h"

#include <algorithm>
#include <array>
#include <string>

#include "sarnix-common/little_endian.h"
#include "sarnix-common/owned_bytes.h"
#include "sarnix-common/vint.h"
#include "sarnix/fieldnorm/norm_table.h"

namespace sarnix {

namespace {

using block_codec::kBlockLen;

EngineError io_error(common::IoError error) { return EngineError(std::move(error)); }

// BM25 length normalisation per norm id, k1 = 1.2 and b = 0.75, in the order
// the scorer computes it so the stored maxima agree with its scores.
std::array<float, 256> norm_cache(float average_norm) {
  std::array<float, 256> cache{};
  for (size_t id = 0; id < 256; ++id) {
    const float length = static_cast<float>(NORM_LENGTHS[id]);
    cache[id] = ((0.75f * length) / average_norm + 0.25f) * 1.2f;
  }
  return cache;
}

}  // namespace

RecordOption field_record_option(const FieldEntry& entry) {
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  return indexing ? indexing->record : RecordOption::Basic;
}

struct FieldSerializer::State {
  RecordOption option = RecordOption::Basic;
  std::optional<FieldNormReader> norms;
  std::optional<std::array<float, 256>> cache;  // with norms of at least one document

  common::CountedSink* postings_sink = nullptr;
  uint64_t postings_written = 0;
  std::optional<PositionSerializer> positions;
  std::optional<TermDictionaryBuilder> terms;

  // The open term.
  bool term_open = false;
  bool with_freqs = false;
  bool block_max = false;
  TermInfo info;
  uint32_t docs[kBlockLen] = {};
  uint32_t freqs[kBlockLen] = {};
  size_t buffered = 0;
  DocId last_block_doc = 0;
  std::vector<uint8_t> skip_bytes;
  std::vector<uint8_t> postings_bytes;
};

FieldSerializer::FieldSerializer(std::unique_ptr<State> state) : state_(std::move(state)) {}
FieldSerializer::FieldSerializer(FieldSerializer&&) noexcept = default;
FieldSerializer& FieldSerializer::operator=(FieldSerializer&&) noexcept = default;
FieldSerializer::~FieldSerializer() = default;

Result<void> FieldSerializer::new_term(std::span<const uint8_t> term_key, uint32_t recorded_doc_freq, bool with_freqs) {
  State& s = *state_;
  if (s.term_open) {
    return std::unexpected(io_error(common::IoError::with_message(
        common::IoErrorKind::Other, "Called new_term, while the previous term was not closed.")));
  }
  const bool term_with_freqs = s.option != RecordOption::Basic && with_freqs;
  // The block maxima's weight takes the count as a share of the documents.
  // It comes from the segments being merged: one above the documents of the
  // new segment can only come from damaged postings.
  if (term_with_freqs && s.cache && s.norms->doc_count() < recorded_doc_freq) {
    return std::unexpected(EngineError::data_corruption_comment(
        "postings: a term in " + std::to_string(recorded_doc_freq) + " documents of a segment of " +
        std::to_string(s.norms->doc_count())));
  }
  s.term_open = true;
  s.buffered = 0;
  s.last_block_doc = 0;
  s.skip_bytes.clear();
  s.postings_bytes.clear();
  s.info = TermInfo{};
  s.info.postings_range.start = s.postings_written;
  const uint64_t positions_start = s.positions ? s.positions->written_bytes() : 0;
  s.info.positions_range = {positions_start, positions_start};
  if (auto inserted = s.terms->insert_key(term_key); !inserted) return std::unexpected(io_error(inserted.error()));
  s.with_freqs = term_with_freqs;
  s.block_max = s.with_freqs && s.cache;
  return {};
}

void FieldSerializer::write_block() {
  State& s = *state_;
  uint8_t packed[block_codec::packed_len(32)];
  const uint32_t start = s.last_block_doc == 0 ? 0xFFFFFFFFu : s.last_block_doc;
  const uint8_t doc_bits = block_codec::num_bits_strict(s.docs, start);
  const size_t doc_len = block_codec::pack_strict(s.docs, start, doc_bits, packed);
  const DocId last_doc = s.docs[kBlockLen - 1];
  common::append_uint_le(s.skip_bytes, last_doc, 4);
  s.skip_bytes.push_back(static_cast<uint8_t>(doc_bits | kStrictDeltaFlag));
  s.postings_bytes.insert(s.postings_bytes.end(), packed, packed + doc_len);
  s.last_block_doc = last_doc;
  if (s.with_freqs) {
    uint32_t minus_one[kBlockLen];
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockLen; ++i) {
      minus_one[i] = s.freqs[i] - 1;
      sum += s.freqs[i];
    }
    const uint8_t freq_bits = block_codec::num_bits(minus_one);
    const size_t freq_len = block_codec::pack(minus_one, freq_bits, packed);
    s.postings_bytes.insert(s.postings_bytes.end(), packed, packed + freq_len);
    s.skip_bytes.push_back(freq_bits);
    if (s.option == RecordOption::Position) common::append_uint_le(s.skip_bytes, sum, 4);
    uint8_t best_id = 0;
    uint32_t best_freq = 0;
    if (s.block_max) {
      float best = -1.0f;
      for (size_t i = 0; i < kBlockLen; ++i) {
        const uint8_t id = s.norms->norm_id(s.docs[i]);
        const float tf = static_cast<float>(s.freqs[i]);
        const float value = tf / ((*s.cache)[id] + tf);
        if (value >= best) {
          best = value;
          best_id = id;
          best_freq = s.freqs[i];
        }
      }
    }
    s.skip_bytes.push_back(best_id);
    s.skip_bytes.push_back(static_cast<uint8_t>(std::min<uint32_t>(best_freq, 255)));
  }
  s.buffered = 0;
}

void FieldSerializer::write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
  State& s = *state_;
  ++s.info.doc_freq;
  s.docs[s.buffered] = doc;
  s.freqs[s.buffered] = term_freq;
  ++s.buffered;
  if (s.buffered == kBlockLen) write_block();
  if (s.option == RecordOption::Position) {
    if (position_deltas.size() != term_freq) {
      common::assertion_failed("assertion failed: position deltas (" + std::to_string(position_deltas.size()) +
                               ") equal the term frequency (" + std::to_string(term_freq) + ")");
    }
    s.positions->write_positions_delta(position_deltas);
  }
}

Result<void> FieldSerializer::close_term() {
  State& s = *state_;
  if (!s.term_open) return {};
  if (s.buffered > 0) {
    DocId previous = s.last_block_doc;
    for (size_t i = 0; i < s.buffered; ++i) {
      common::VInt::serialize_into_vec(s.docs[i] - previous, s.postings_bytes);
      previous = s.docs[i];
    }
    if (s.with_freqs) {
      for (size_t i = 0; i < s.buffered; ++i) common::VInt::serialize_into_vec(s.freqs[i], s.postings_bytes);
    }
    s.buffered = 0;
  }
  std::array<uint8_t, common::VInt::kMaxLen> skip_header;
  size_t header_len = 0;
  if (s.info.doc_freq >= kBlockLen) header_len = common::VInt::serialize_into(s.skip_bytes.size(), skip_header);
  else s.skip_bytes.clear();
  const common::ByteSpan pieces[] = {common::ByteSpan(skip_header.data(), header_len), s.skip_bytes,
                                     s.postings_bytes};
  if (auto written = s.postings_sink->write_all_vectored(pieces); !written) {
    return std::unexpected(io_error(written.error()));
  }
  s.postings_written += header_len + s.skip_bytes.size() + s.postings_bytes.size();
  s.info.postings_range.end = s.postings_written;
  if (s.positions) {
    if (auto written = s.positions->close_term(); !written) return std::unexpected(io_error(written.error()));
    s.info.positions_range.end = s.positions->written_bytes();
  }
  s.terms->insert_term_info(s.info);
  s.term_open = false;
  s.block_max = false;
  return {};
}

Result<void> FieldSerializer::close() {
  State& s = *state_;
  if (auto closed = close_term(); !closed) return closed;
  if (s.positions) {
    if (auto flushed = s.positions->close(); !flushed) return std::unexpected(io_error(flushed.error()));
  }
  if (auto finished = std::move(*s.terms).finish_section(); !finished) return std::unexpected(io_error(finished.error()));
  if (auto flushed = s.postings_sink->flush(); !flushed) return std::unexpected(io_error(flushed.error()));
  return {};
}

struct InvertedIndexSerializer::Files {
  CompositeFileWriter terms;
  CompositeFileWriter postings;
  CompositeFileWriter positions;
  SchemaPtr schema;
};

InvertedIndexSerializer::InvertedIndexSerializer(WriteHandle terms, WriteHandle postings, WriteHandle positions,
                                                 SchemaPtr schema)
    : files_(std::make_unique<Files>(Files{CompositeFileWriter(std::move(terms)),
                                           CompositeFileWriter(std::move(postings)),
                                           CompositeFileWriter(std::move(positions)), std::move(schema)})) {}
InvertedIndexSerializer::InvertedIndexSerializer(InvertedIndexSerializer&&) noexcept = default;
InvertedIndexSerializer::~InvertedIndexSerializer() = default;

Result<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                           std::optional<FieldNormReader> norms) {
  auto state = std::make_unique<FieldSerializer::State>();
  state->option = field_record_option(files_->schema->get_field_entry(field));
  common::CountedSink& term_sink = files_->terms.for_field(field);
  common::CountedSink& postings_sink = files_->postings.for_field(field);
  common::CountedSink& positions_sink = files_->positions.for_field(field);
  uint8_t count[8];
  common::store_u64_le(count, total_num_tokens);
  if (auto written = postings_sink.write_all(count); !written) return std::unexpected(io_error(written.error()));
  state->postings_sink = &postings_sink;
  if (state->option == RecordOption::Position) state->positions.emplace(positions_sink);
  auto builder = TermDictionaryBuilder::create(term_sink);
  if (!builder) return std::unexpected(io_error(builder.error()));
  state->terms.emplace(std::move(*builder));
  if (norms && norms->doc_count() > 0) {
    const float average = static_cast<float>(total_num_tokens) / static_cast<float>(norms->doc_count());
    state->cache = norm_cache(average);
  }
  state->norms = std::move(norms);
  return FieldSerializer(std::move(state));
}

Result<void> InvertedIndexSerializer::close() && {
  if (auto closed = std::move(files_->terms).close(); !closed) return std::unexpected(io_error(closed.error()));
  if (auto closed = std::move(files_->postings).close(); !closed) return std::unexpected(io_error(closed.error()));
  if (auto closed = std::move(files_->positions).close(); !closed) return std::unexpected(io_error(closed.error()));
  return {};
}

}  // namespace sarnix
