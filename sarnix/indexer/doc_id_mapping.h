#pragma once
// The renumbering of a sorted segment's documents, and the sort key that
// orders them. The segment writer and the merger both sort with
// `index_sort_key` and `order_by_sort_keys`, so a segment keeps the order it
// was written in when it is merged.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sarnix/schema/field_type.h"
#include "sarnix/schema/owned_value.h"

namespace sarnix {

struct DocIdMapping {
  // Entry i: the old number of the document that becomes number i.
  std::vector<uint32_t> new_to_old;
  // Indexed by old number: the new number; length max(new_to_old) + 1.
  std::vector<uint32_t> old_to_new;

  // Builds old_to_new from a new-to-old order.
  static DocIdMapping from_new_to_old(std::vector<uint32_t> new_to_old);
};

// The key of a document whose first value of the sort field is `value`, in
// the order-preserving u64 form of terms and fast-field columns (u64 as is,
// i64 and dates with the sign bit flipped, f64 with its sign rule, bool 0/1;
// dates cut to `precision` as the fast field stores them). Nothing when the
// value is not of the field's type `type` (the document then sorts as missing).
std::optional<uint64_t> index_sort_key(ValueType type, const OwnedValue& value,
                                       DatePrecision precision = DatePrecision::Seconds);
// The key of a document without a value: the key of the type's zero (0, 0.0,
// the epoch, false), so missing values sort where a zero would.
uint64_t index_sort_key_of_missing(ValueType type);
// The new-to-old order of documents 0..keys.size()-1: a stable sort on the
// key, ascending, or descending when `descending`; equal keys keep
// ascending document order in both directions.
std::vector<uint32_t> order_by_sort_keys(std::span<const uint64_t> keys, bool descending);

}  // namespace sarnix
