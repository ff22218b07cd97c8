/*
 * Implements the renumbering and sort-key helpers: keys from index_sort_key, or
 * index_sort_key_of_missing, are ordered by order_by_sort_keys, and that order is turned into both
 * directions of the mapping by from_new_to_old.
 */
#include "sarnix/indexer/doc_id_mapping.h"

#include <algorithm>
#include <numeric>

#include "sarnix/schema/term.h"

namespace sarnix {
DocIdMapping DocIdMapping::from_new_to_old(std::vector<uint32_t> new_to_old) {
  DocIdMapping mapping;
  const uint32_t max_old = new_to_old.empty() ? 0 : *std::max_element(new_to_old.begin(), new_to_old.end());
  // Sized max + 1 and zero-filled: new_to_old {2, 0} gives old_to_new {1, 0, 0}, where old 1,
  // which is absent, reads 0.
  mapping.old_to_new.assign(new_to_old.empty() ? 0 : size_t{max_old} + 1, 0);
  for (size_t i = 0; i < new_to_old.size(); ++i) mapping.old_to_new[new_to_old[i]] = static_cast<uint32_t>(i);
  mapping.new_to_old = std::move(new_to_old);
  return mapping;
}

std::optional<uint64_t> index_sort_key(ValueType type, const OwnedValue& value, DatePrecision precision) {
  switch (type) {
    case ValueType::U64:
      if (const uint64_t* v = value.as_u64()) return *v;
      return std::nullopt;
    case ValueType::I64:
      if (const int64_t* v = value.as_i64()) return i64_to_u64(*v);
      return std::nullopt;
    case ValueType::F64:
      if (const double* v = value.as_f64()) return f64_to_u64(*v);
      return std::nullopt;
    case ValueType::Bool:
      if (const bool* v = value.as_bool()) return *v ? 1 : 0;
      return std::nullopt;
    case ValueType::Date:
      // Truncated before conversion, matching what the fast field stores.
      if (const common::DateTime* v = value.as_date()) return i64_to_u64(truncate_date_nanos(v->nanos, precision));
      return std::nullopt;
    // Other value types give no key, so such documents sort as missing.
    default: return std::nullopt;
  }
}

uint64_t index_sort_key_of_missing(ValueType type) {
  switch (type) {
    case ValueType::I64:
    case ValueType::Date: return i64_to_u64(0);
    case ValueType::F64: return f64_to_u64(0.0);
    default: return 0;
  }
}

std::vector<uint32_t> order_by_sort_keys(std::span<const uint64_t> keys, bool descending) {
  std::vector<uint32_t> order(keys.size());
  // Indices 0..n-1 are sorted by key instead of the keys themselves.
  std::iota(order.begin(), order.end(), 0u);
  if (descending) {
    // Stable with a strict greater-than, so keys {5, 9, 5} give {1, 0, 2}, keeping equal keys
    // ascending.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  }
  return order;
}

}  // namespace sarnix
