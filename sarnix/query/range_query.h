#pragma once
// The query of the documents whose value in one field lies between two
// bounds (each included, excluded or absent). Every match scores the boost.
// Fast numeric, bool, date and IP-address fields are scanned in their
// fast-field column; every other field walks its term dictionary over the
// range and gathers the postings into a bit set.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sarnix-columnar/compact_space.h"
#include "sarnix-fst/stream.h"
#include "sarnix/query/query.h"

namespace sarnix {

// A bound over a term's value bytes (the bytes after its 5-byte header).
using ValueBound = fst::KeyBound;

// "Unbounded", "Included([1, 2])", "Excluded([])".
std::string value_bound_debug(const ValueBound& bound);

// The inclusive range of stored u64 values a column scan looks for, from
// the bounds and the column's smallest and largest values: the lower bound
// is clamped to the smallest value, the upper one is not clamped; nothing
// when the range is empty (an excluded bound at 2^64 - 1 below or at 0 above).
std::optional<std::pair<uint64_t, uint64_t>> column_value_range(std::optional<uint64_t> lower, bool lower_excluded,
                                                                std::optional<uint64_t> upper, bool upper_excluded,
                                                                uint64_t min_value, uint64_t max_value);

class TermRangeWeight final : public ConstScoreWeight {
 public:
  TermRangeWeight(std::string field_name, ValueBound lower, ValueBound upper, std::optional<uint64_t> limit)
      : field_name_(std::move(field_name)), lower_(std::move(lower)), upper_(std::move(upper)), limit_(limit) {}

  // A constant scorer over the documents of the range's terms (at most
  // `limit` terms), deleted ones included.
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "RangeQuery" with 1.0.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_name_;
  ValueBound lower_;
  ValueBound upper_;
  std::optional<uint64_t> limit_;
};

class ColumnRangeWeight final : public ConstScoreWeight {
 public:
  // A bound's value, or nothing for an open side.
  struct Bound {
    std::optional<uint64_t> value;
    bool excluded = false;
  };
  ColumnRangeWeight(std::string field_name, Bound lower, Bound upper)
      : field_name_(std::move(field_name)), lower_(lower), upper_(upper) {}

  // A constant scorer over the column's documents with a value in range;
  // the empty scorer without a column or for an empty range.
  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "Const" with the scorer's score.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_name_;
  Bound lower_;
  Bound upper_;
};

class IpColumnRangeWeight final : public ConstScoreWeight {
 public:
  struct Bound {
    std::optional<columnar::Ipv6Address> value;
    bool excluded = false;
  };
  IpColumnRangeWeight(std::string field_name, Bound lower, Bound upper)
      : field_name_(std::move(field_name)), lower_(lower), upper_(upper) {}

  Result<BoxedScorer> scorer(const SegmentReader& reader, float boost) const override;
  // "Const" with the scorer's score.
  Result<ScoreExplanation> explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_name_;
  Bound lower_;
  Bound upper_;
};

class RangeQuery final : public Query {
 public:
  // Bounds over term value bytes: the 8-byte order-keeping form for
  // numbers, bools and dates, 16 bytes for IP addresses, raw bytes for text.
  RangeQuery(std::string field, ValueType value_type, ValueBound lower, ValueBound upper,
             std::optional<uint64_t> limit = std::nullopt)
      : field_(std::move(field)), value_type_(value_type), lower_(std::move(lower)), upper_(std::move(upper)),
        limit_(limit) {}

  BoxedQuery box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  // "RangeQuery { field: \"f\", value_type: U64, lower_bound: Included([...]),
  // upper_bound: Unbounded, limit: None }".
  std::string debug() const override;
  // FieldNotFound for an unknown field; SchemaError "Create a range query of
  // the type {}, when the field given was of type {}"; InvalidArgument for a
  // numeric bound shorter than 8 bytes (its first 8 are read) or an IP bound other than 16 bytes.
  Result<BoxedWeight> weight(const ScoringMode& mode) const override;

  const std::string& field() const { return field_; }
  ValueType value_type() const { return value_type_; }
  const ValueBound& lower_bound() const { return lower_; }
  const ValueBound& upper_bound() const { return upper_; }
  std::optional<uint64_t> limit() const { return limit_; }

 private:
  std::string field_;
  ValueType value_type_;
  ValueBound lower_;
  ValueBound upper_;
  std::optional<uint64_t> limit_;
};

}  // namespace sarnix
