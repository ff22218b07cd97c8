/*
 * Turns a range query into a weight and that weight into a constant-score scorer per segment.
 * weight() checks the field's type against the query's. It then picks one of three paths. Fast
 * numeric, bool and date fields get a u64 column scan. Fast IP fields get an IPv6 column scan.
 * Every other field walks the term dictionary over the range and gathers the postings into a bit
 * set. Byte-key bounds are decoded into column values before any segment is read. Each explain()
 * rebuilds its scorer and seeks the asked document.
 */
#include "sarnix/query/range_query.h"

#include <limits>

#include "sarnix-columnar/column.h"
#include "sarnix-common/io_error.h"
#include "sarnix/fastfield/readers.h"
#include "sarnix/query/bitset_doc_set.h"
#include "sarnix/query/const_scorer.h"
#include "sarnix/query/column_range.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/reader/segment_reader.h"
#include "sarnix/schema/schema.h"

namespace sarnix {

// Key bytes print as decimals joined by ", ": an included key {1, 2} gives "Included([1, 2])".
std::string value_bound_debug(const ValueBound& bound) {
  if (bound.is_unbounded()) return "Unbounded";
  std::string text = bound.kind() == ValueBound::Kind::Included ? "Included([" : "Excluded([";
  bool first = true;
  for (uint8_t b : bound.key()) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(b);
  }
  return text + "])";
}

// Example: lower 5 excluded with min_value 3 gives start 6, and upper 10 excluded gives end 9. An
// absent side takes min_value or max_value. A given upper bound is kept even above max_value.
std::optional<std::pair<uint64_t, uint64_t>> column_value_range(std::optional<uint64_t> lower, bool lower_excluded,
                                                                std::optional<uint64_t> upper, bool upper_excluded,
                                                                uint64_t min_value, uint64_t max_value) {
  uint64_t start = min_value;
  if (lower) {
    if (lower_excluded) {
      // Excluding 2^64 - 1 leaves nothing above it, and the +1 below would wrap to 0.
      if (*lower == std::numeric_limits<uint64_t>::max()) return std::nullopt;
      start = std::max(*lower + 1, min_value);
    } else {
      start = std::max(*lower, min_value);
    }
  }
  uint64_t end = max_value;
  if (upper) {
    if (upper_excluded) {
      // Excluding 0 leaves nothing below it, and the -1 would wrap to 2^64 - 1.
      if (*upper == 0) return std::nullopt;
      end = *upper - 1;
    } else {
      end = *upper;
    }
  }
  // Example: lower 7 included and upper 7 excluded give start 7 and end 6, so the range is empty.
  if (start > end) return std::nullopt;
  return std::make_pair(start, end);
}

namespace {

// Builds the scorer with boost 1.0 and tells whether it lands on `doc`.
Result<std::optional<float>> score_at(const Weight& weight, const SegmentReader& reader, DocId doc) {
  // The scorer is built afresh, so seek starts from its first document. Landing past `doc` means
  // the document is not matched.
  auto scorer = weight.scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if ((*scorer)->seek(doc) != doc) return std::nullopt;
  return (*scorer)->score();
}

// Returned where a segment has no usable column or the range is empty, rather than an error.
BoxedScorer empty_scorer() { return std::make_unique<EmptyScorer>(); }

}  // namespace

// The bit set spans every document id up to max_doc. Postings are read with RecordOption::Basic,
// since only document ids are gathered. insert_ascending relies on each block's documents being
// ascending.
Result<BoxedScorer> TermRangeWeight::scorer(const SegmentReader& reader, float boost) const {
  const uint32_t max_doc = reader_max_doc(reader);
  common::BitSet bits = common::BitSet::with_max_value(max_doc);
  auto field = reader.schema()->get_field(field_name_);
  if (!field) return std::unexpected(std::move(field.error()));
  auto field_reader = reader_inverted_index(reader, *field);
  if (!field_reader) return std::unexpected(std::move(field_reader.error()));
  auto builder = (*field_reader)->terms().range();
  builder.lower(lower_);
  builder.upper(upper_);
  auto stream = std::move(builder).into_stream();
  if (!stream) return std::unexpected(EngineError::io(std::move(stream.error())));
  uint64_t used = 0;
  while (stream->advance()) {
    // The limit counts terms, not documents: with limit 2, the third term in range stops the walk.
    if (limit_ && used >= *limit_) break;
    ++used;
    auto postings = (*field_reader)->read_block_postings_from_terminfo(stream->term_info(), RecordOption::Basic);
    if (!postings) return std::unexpected(std::move(postings.error()));
    // A block length of 0 ends the postings whether they ran out or failed, so the error is
    // checked right after.
    while (postings->block_len() > 0) {
      bits.insert_ascending(postings->block_docs());
      postings->next_block();
    }
    if (postings->error()) return std::unexpected(*postings->error());
  }
  // advance() returns false both at the end and on failure, so the stream's error is checked only
  // after the loop.
  if (stream->error()) return std::unexpected(EngineError::io(*stream->error()));
  return BoxedScorer(std::make_unique<ConstScorer>(std::make_unique<BitSetDocSet>(std::move(bits)), boost));
}

Result<ScoreExplanation> TermRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto score = score_at(*this, reader, doc);
  if (!score) return std::unexpected(std::move(score.error()));
  if (!*score) return std::unexpected(does_not_match(doc));
  // The explanation always reports 1.0, whatever boost the query carries.
  return ScoreExplanation("RangeQuery", 1.0f);
}

Result<BoxedScorer> ColumnRangeWeight::scorer(const SegmentReader& reader, float boost) const {
  auto column = reader.fast_fields().u64_column_of_types(field_name_, std::nullopt);
  if (!column) return std::unexpected(std::move(column.error()));
  // A segment without this column matches nothing.
  if (!*column) return empty_scorer();
  const columnar::Column<uint64_t>& col = (*column)->first;
  // The column's own min and max fill the open sides, and the lower bound is clamped to the
  // column's min.
  auto range = column_value_range(lower_.value, lower_.excluded, upper_.value, upper_.excluded,
                                  col.values->min_value(), col.values->max_value());
  if (!range) return empty_scorer();
  auto docset = std::make_unique<ColumnRangeDocSet<uint64_t>>(col.index, col.values, range->first, range->second);
  return BoxedScorer(std::make_unique<ConstScorer>(std::move(docset), boost));
}

Result<ScoreExplanation> ColumnRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto score = score_at(*this, reader, doc);
  if (!score) return std::unexpected(std::move(score.error()));
  if (!*score) return std::unexpected(does_not_match(doc));
  return ScoreExplanation("Const", **score);
}

Result<BoxedScorer> IpColumnRangeWeight::scorer(const SegmentReader& reader, float boost) const {
  // A field with no fast-field column key in this schema matches nothing in the segment.
  auto key = resolve_fast_field_column(*reader.schema(), field_name_);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return empty_scorer();
  auto handles = reader.fast_fields().columnar()->read_columns(**key);
  if (!handles) return std::unexpected(EngineError::io(std::move(handles.error())));
  const columnar::ColumnHandle* ip_handle = nullptr;
  // Only the first handle whose column type is IpAddr is used; other handles of the same key are
  // skipped.
  for (const auto& handle : *handles) {
    if (handle.column_type() == columnar::ColumnType::IpAddr) {
      ip_handle = &handle;
      break;
    }
  }
  if (ip_handle == nullptr) return empty_scorer();
  auto typed = ip_handle->open();
  if (!typed) return std::unexpected(EngineError::io(std::move(typed.error())));
  const auto* column = typed->get<columnar::Column<columnar::Ipv6Address>>();
  if (column == nullptr) return empty_scorer();
  using columnar::u128;
  // All bits set: the largest u128, which no excluded lower bound can step past.
  const u128 largest = ~u128{0};
  // The bounds are turned into u128 so that an excluded side can move by one address.
  u128 start = columnar::ipv6_to_u128(column->values->min_value());
  if (lower_.value) {
    start = columnar::ipv6_to_u128(*lower_.value);
    if (lower_.excluded) {
      // Excluding the largest address leaves nothing above it, and ++start would wrap.
      if (start == largest) return empty_scorer();
      ++start;
    }
  }
  u128 end = columnar::ipv6_to_u128(column->values->max_value());
  if (upper_.value) {
    end = columnar::ipv6_to_u128(*upper_.value);
    if (upper_.excluded) {
      // Excluding address 0 leaves nothing below it, and --end would wrap.
      if (end == 0) return empty_scorer();
      --end;
    }
  }
  auto docset = std::make_unique<ColumnRangeDocSet<columnar::Ipv6Address>>(
      column->index, column->values, columnar::u128_to_ipv6(start), columnar::u128_to_ipv6(end));
  return BoxedScorer(std::make_unique<ConstScorer>(std::move(docset), boost));
}

Result<ScoreExplanation> IpColumnRangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto score = score_at(*this, reader, doc);
  if (!score) return std::unexpected(std::move(score.error()));
  if (!*score) return std::unexpected(does_not_match(doc));
  return ScoreExplanation("Const", **score);
}

std::string RangeQuery::debug() const {
  // The limit prints as "Some(n)" or "None".
  return "RangeQuery { field: " + common::quote_debug(field_) + ", value_type: " + value_type_name(value_type_) +
         ", lower_bound: " + value_bound_debug(lower_) + ", upper_bound: " + value_bound_debug(upper_) +
         ", limit: " + (limit_ ? "Some(" + std::to_string(*limit_) + ")" : std::string("None")) + " }";
}

namespace {

// Reads the first 8 key bytes as a big-endian u64, and any bytes past 8 are ignored. Example:
// {0,0,0,0,0,0,1,2} gives 258.
Result<ColumnRangeWeight::Bound> u64_bound(const ValueBound& bound, ValueType type) {
  if (bound.is_unbounded()) return ColumnRangeWeight::Bound{};
  const auto key = bound.key();
  if (key.size() < 8) {
    return std::unexpected(EngineError::invalid_argument(std::string("A range bound of type ") + value_type_name(type) +
                                                         " must hold 8 bytes, not " + std::to_string(key.size())));
  }
  uint64_t value = 0;
  // Each step shifts in the next byte, most significant first, so byte order follows key order.
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | key[i];
  return ColumnRangeWeight::Bound{value, bound.kind() == ValueBound::Kind::Excluded};
}

// The key must be exactly 16 bytes, and they are copied into the address as they are.
Result<IpColumnRangeWeight::Bound> ip_bound(const ValueBound& bound) {
  if (bound.is_unbounded()) return IpColumnRangeWeight::Bound{};
  const auto key = bound.key();
  if (key.size() != 16) {
    return std::unexpected(EngineError::invalid_argument("An IP address range bound must hold 16 bytes, not " +
                                                         std::to_string(key.size())));
  }
  columnar::Ipv6Address address{};
  std::copy(key.begin(), key.end(), address.begin());
  return IpColumnRangeWeight::Bound{address, bound.kind() == ValueBound::Kind::Excluded};
}

}  // namespace

// The schema comes from the scoring mode, so this works with scoring on or off. Bounds are decoded
// here, so a malformed key fails before any segment is read.
Result<BoxedWeight> RangeQuery::weight(const ScoringMode& mode) const {
  const Schema& schema = mode.schema();
  auto field = schema.get_field(field_);
  if (!field) return std::unexpected(std::move(field.error()));
  const FieldEntry& entry = schema.get_field_entry(*field);
  const ValueType field_type = entry.field_type.value_type();
  // The field's declared value type must equal the query's, or the bound bytes would be read in
  // the wrong form.
  if (field_type != value_type_) {
    return std::unexpected(EngineError::schema_error(std::string("Create a range query of the type ") +
                                                     value_type_name(value_type_) +
                                                     ", when the field given was of type " +
                                                     value_type_name(field_type)));
  }
  const bool fast = entry.is_fast();
  switch (field_type) {
    case ValueType::U64:
    case ValueType::I64:
    case ValueType::F64:
    case ValueType::Bool:
    case ValueType::Date:
      // Only fast fields have a column to scan; non-fast fields of these types fall through to the
      // term walk.
      if (fast) {
        auto lower = u64_bound(lower_, field_type);
        if (!lower) return std::unexpected(std::move(lower.error()));
        auto upper = u64_bound(upper_, field_type);
        if (!upper) return std::unexpected(std::move(upper.error()));
        return BoxedWeight(std::make_unique<ColumnRangeWeight>(field_, *lower, *upper));
      }
      break;
    case ValueType::IpAddr:
      if (fast) {
        auto lower = ip_bound(lower_);
        if (!lower) return std::unexpected(std::move(lower.error()));
        auto upper = ip_bound(upper_);
        if (!upper) return std::unexpected(std::move(upper.error()));
        return BoxedWeight(std::make_unique<IpColumnRangeWeight>(field_, *lower, *upper));
      }
      break;
    default:
      break;
  }
  // This is the one path that uses the limit, and it passes the raw byte bounds on unchanged.
  return BoxedWeight(std::make_unique<TermRangeWeight>(field_, lower_, upper_, limit_));
}

}  // namespace sarnix
