/*
 * Builds one merged dictionary column and writes it to the sink. The term streams of all segments
 * are merged in key order. Terms that no remaining row can reach are dropped, and each kept term
 * gets the next new ordinal, with every segment that holds it mapped to that ordinal in a
 * TermOrdinalRemap. The column index is merged next, then RemappedOrdinalStream reads the old
 * ordinals in merged row order and translates them. The remap must be complete before the ordinals
 * are written, and the dictionary's byte count is taken before the index starts, so both lengths
 * can close the output.
 */
#include "sarnix-columnar/merge_dict_column.h"

#include <algorithm>
#include <string>

#include "sarnix-columnar/term_merger.h"
#include "sarnix-columnar/value_chunks.h"
#include "sarnix-common/counting_sink.h"
#include "sarnix-common/little_endian.h"
#include "sarnix-sstable/sstable_writer.h"

namespace sarnix::columnar {

using common::IoError;
using common::IoErrorKind;
using common::IoResult;

namespace {

IoError invalid(std::string message) { return IoError::with_message(IoErrorKind::InvalidData, std::move(message)); }

// Used by the used-term scan, the remap writes and the ordinal stream, so every bad ordinal is
// reported the same way.
IoError unknown_ordinal(std::uint32_t segment, std::uint64_t ordinal) {
  return invalid("Term ordinal " + std::to_string(ordinal) + " of segment " + std::to_string(segment) +
                 " has no term in the merged dictionary");
}

// The ordinals of the merged column, each replaced by its new ordinal. An
// ordinal without a new one is remembered as an error (and written as 0,
// which the caller then discards with the whole output).
class RemappedOrdinalStream final : public ValueSource {
 public:
  RemappedOrdinalStream(std::span<const ColumnIndex> indexes, std::span<const std::optional<BytesColumn>> columns,
                        const MergeMapping& mapping, const TermOrdinalRemap& remap)
      : indexes_(indexes), columns_(columns), mapping_(&mapping), remap_(&remap) {}

  // Under Stacked, each present segment's values are read whole, in chunked ranges, one segment
  // after another. Under Shuffled, each listed row's value range comes from its segment's index
  // and is read value by value. A segment without a column adds no ordinals in either case.
  void walk(const Visitor& visit) const override {
    ChunkEmitter<std::uint64_t, Visitor> out(visit);
    auto push = [&](std::uint32_t segment, std::uint64_t ordinal) {
      const auto mapped = remap_->get(segment, ordinal);
      // Only the first failure is kept; later ones still push 0, so there is still one output
      // value per source value.
      if (!mapped && !error_) error_ = unknown_ordinal(segment, ordinal);
      out.push(mapped.value_or(0));
    };
    if (mapping_->as_stacked() != nullptr) {
      for (std::uint32_t s = 0; s < columns_.size(); ++s) {
        if (!columns_[s]) continue;
        const ColumnValues<std::uint64_t>& values = *columns_[s]->term_ord_column.values;
        const std::uint64_t num_vals = values.num_vals();
        std::uint64_t ords[kValueChunkLen];
        for (std::uint64_t pos = 0; pos < num_vals; pos += kValueChunkLen) {
          const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kValueChunkLen, num_vals - pos));
          values.get_range(pos, std::span<std::uint64_t>(ords, n));
          for (std::uint32_t k = 0; k < n; ++k) push(s, ords[k]);
        }
      }
    } else {
      for (const RowAddress& address : mapping_->as_shuffled()->new_to_old_rows) {
        if (address.segment_ord >= columns_.size() || address.segment_ord >= indexes_.size()) {
          common::assertion_failed("merge row address names segment " + std::to_string(address.segment_ord) +
                                   " of " + std::to_string(columns_.size()));
        }
        const auto& column = columns_[address.segment_ord];
        if (!column) continue;
        const RowValueRange range = indexes_[address.segment_ord].value_range_of_row(address.row_id);
        for (std::uint32_t pos = range.start; pos < range.end; ++pos) {
          push(address.segment_ord, column->term_ord_column.values->get_val(pos));
        }
      }
    }
  }

  const std::optional<IoError>& error() const { return error_; }

 private:
  std::span<const ColumnIndex> indexes_;
  std::span<const std::optional<BytesColumn>> columns_;
  const MergeMapping* mapping_;
  const TermOrdinalRemap* remap_;
  // Mutable because walk is const yet records the error; error() is only meaningful after a walk.
  mutable std::optional<IoError> error_;
};

// The ordinals that alive rows of a segment use.
IoResult<common::BitSet> used_terms_of(const BytesColumn& column, const common::LiveDocBits& alive,
                                       std::uint32_t segment, std::uint64_t term_count) {
  // The narrowing is exact because merge_dict_column caps term_count at 2^32 - 1 before calling.
  common::BitSet used = common::BitSet::with_max_value(static_cast<std::uint32_t>(term_count));
  const Column<std::uint64_t>& ords = column.term_ord_column;
  const std::uint32_t num_rows = ords.num_rows();
  common::AliveDocIter rows = alive.iter_alive();
  while (auto row = rows.next()) {
    // Alive rows at or past the column's row count have no ordinals; the scan ends at the first
    // such row.
    if (*row >= num_rows) break;
    const RowValueRange range = ords.value_range(*row);
    for (std::uint32_t pos = range.start; pos < range.end; ++pos) {
      const std::uint64_t ordinal = ords.values->get_val(pos);
      // Checked before insert, since an ordinal at or past term_count lies outside the bitset.
      if (ordinal >= term_count) return std::unexpected(unknown_ordinal(segment, ordinal));
      used.insert(static_cast<std::uint32_t>(ordinal));
    }
  }
  return used;
}

}  // namespace

bool TermOrdinalRemap::set(std::uint32_t segment, std::uint64_t old_ordinal, std::uint64_t new_ordinal) {
  // A segment pushed with term count 0, which is how a segment without a column is pushed, rejects
  // every ordinal.
  if (segment >= remap_.size() || old_ordinal >= remap_[segment].size()) return false;
  remap_[segment][old_ordinal] = new_ordinal;
  return true;
}

std::optional<std::uint64_t> TermOrdinalRemap::get(std::uint32_t segment, std::uint64_t old_ordinal) const {
  if (segment >= remap_.size() || old_ordinal >= remap_[segment].size()) return std::nullopt;
  const std::uint64_t mapped = remap_[segment][old_ordinal];
  // Ordinals of dropped terms stay kUnmapped.
  if (mapped == kUnmapped) return std::nullopt;
  return mapped;
}

IoResult<void> merge_dict_column(std::span<const ColumnIndex> indexes,
                                 std::span<const std::optional<BytesColumn>> columns, const MergeMapping& mapping,
                                 common::ByteSink& sink) {
  if (indexes.size() != columns.size()) {
    common::assertion_failed("merge_dict_column: one column index per segment is required");
  }
  // 1. Streams and remap.
  TermOrdinalRemap remap;
  std::vector<sstable::SSTableStreamer> streamers;
  streamers.reserve(columns.size());
  for (std::uint32_t s = 0; s < columns.size(); ++s) {
    // A segment without a column still gets an empty remap row and an empty streamer. This keeps
    // segment numbers equal to positions in both, which the (segment, ordinal) pairs from the
    // merger index into.
    if (!columns[s]) {
      remap.push_segment(0);
      streamers.push_back(sstable::SSTableStreamer::empty(sstable::ValueKind::Void));
      continue;
    }
    const sstable::SSTableDictionary& dictionary = columns[s]->dictionary;
    // The term count sizes the remap and the used-term sets: a count beyond
    // what the blocks can hold once decompressed is damage, refused before
    // anything is allocated for it.
    auto max_terms = dictionary.max_term_count();
    if (!max_terms) return std::unexpected(max_terms.error());
    // The 32-bit cap also keeps every ordinal within the u32 range of the used-term bitsets.
    if (dictionary.term_count() > *max_terms || dictionary.term_count() > 0xFFFF'FFFFull) {
      return std::unexpected(invalid("Dictionary of segment " + std::to_string(s) + " claims " +
                                     std::to_string(dictionary.term_count()) + " terms, its blocks hold at most " +
                                     std::to_string(std::min<std::uint64_t>(*max_terms, 0xFFFF'FFFFull))));
    }
    remap.push_segment(dictionary.term_count());
    auto stream = dictionary.range().into_stream();
    if (!stream) return std::unexpected(stream.error());
    streamers.push_back(std::move(*stream));
  }

  // Under Shuffled, the terms that alive rows still use, per segment with
  // both an alive bitset and the column.
  std::vector<std::optional<common::BitSet>> used_terms(columns.size());
  // Under Stacked, no row is dropped, so every term survives and no scan is needed.
  if (mapping.as_shuffled() != nullptr) {
    if (mapping.as_shuffled()->alive_rows.size() != columns.size()) {
      common::assertion_failed("merge_dict_column: one alive bitset entry per segment is required");
    }
    for (std::uint32_t s = 0; s < columns.size(); ++s) {
      const common::LiveDocBits* alive = mapping.alive_bitset(s);
      // A segment without an alive bitset keeps all its rows; its entry stays empty, so each of
      // its terms survives below.
      if (alive == nullptr || !columns[s]) continue;
      auto used = used_terms_of(*columns[s], *alive, s, columns[s]->dictionary.term_count());
      if (!used) return std::unexpected(used.error());
      used_terms[s] = std::move(*used);
    }
  }

  // 2-3. The new dictionary, through a byte counter.
  common::CountedSink counted(sink);
  sstable::VoidSSTableWriter dictionary_writer(counted);
  TermMerger merger(std::move(streamers));
  std::uint64_t next_ordinal = 0;
  for (;;) {
    auto more = merger.advance();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const auto& holders = merger.current_segments();
    // A term survives if any segment holding it has no used set, or uses its old ordinal there;
    // the break ends the loop once survival is known, at once under Stacked. Example: c, held by
    // segment 0 and segment 1, survives when only segment 1's alive rows use it.
    bool survives = mapping.as_stacked() != nullptr;
    for (const auto& [segment, old_ordinal] : holders) {
      if (survives) break;
      const auto& used = used_terms[segment];
      survives = !used || (old_ordinal <= 0xFFFF'FFFFull && used->contains(static_cast<std::uint32_t>(old_ordinal)));
    }
    // A dropped term's old ordinals stay unmapped. Under Shuffled, only alive rows are walked, and
    // they use only terms that survived.
    if (!survives) continue;
    if (auto r = dictionary_writer.insert(merger.key()); !r) return r;
    // All holders of a kept term get the same new ordinal, even those that no longer use it.
    // Example: stacked segments with terms a, c and b, c give a→0, b→1, c→2, so the tables are [0,
    // 2] and [1, 2].
    for (const auto& [segment, old_ordinal] : holders) {
      if (!remap.set(segment, old_ordinal, next_ordinal)) return std::unexpected(unknown_ordinal(segment, old_ordinal));
    }
    ++next_ordinal;
  }
  if (auto r = dictionary_writer.finish(); !r) return r;
  const std::uint64_t dictionary_len = counted.count();
  if (dictionary_len > 0xFFFF'FFFFull) {
    return std::unexpected(invalid("Merged dictionary of " + std::to_string(dictionary_len) +
                                   " bytes does not fit a 32-bit length"));
  }

  // 4. Column index.
  const MergedColumnIndex merged_index(indexes, mapping);
  auto index_len = serialize_column_index(merged_index.source(), sink);
  if (!index_len) return std::unexpected(index_len.error());

  // 5. The remapped ordinals.
  const RemappedOrdinalStream values(indexes, columns, mapping, remap);
  if (auto r = serialize_u64_based_column_values(values, kValueCodecs, sink); !r) return r;
  // Checked only after serialization, because unmapped ordinals are only found during the walk.
  if (values.error()) return std::unexpected(*values.error());

  // 6. Lengths.
  if (auto r = sink.write_all(common::u32_le_bytes(static_cast<std::uint32_t>(*index_len))); !r) return r;
  return sink.write_all(common::u32_le_bytes(static_cast<std::uint32_t>(dictionary_len)));
}

}  // namespace sarnix::columnar
