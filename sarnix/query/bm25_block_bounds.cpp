#include "sarnix/query/bm25_block_bounds.h"

#include <cmath>
#include <limits>

#include "sarnix/fieldnorm/norm_table.h"

namespace sarnix {

Bm25BlockBounds::Bm25BlockBounds(const Bm25Weight& weight, float segment_average)
    : cap_(weight.max_score()), scaled_(std::numeric_limits<float>::infinity()) {
  k_segment_.fill(0.0f);
  // Averages far outside any that token counts give (below 1e-12 or above
  // 1e12 tokens a document) are left to the weight's own bound: there f32
  // could overflow or lose precision.
  const auto sane = [](float average) { return average >= 1e-12f && average <= 1e12f; };
  if (!(weight.weight() > 0.0f) || !sane(segment_average) || !sane(weight.average_fieldnorm())) return;
  // As in block_max_bound, in f32: the few roundings of K, of the ratio and
  // of the product err by a few parts in ten million, and the factor adds
  // about one in a thousand, so a bound here is never below that one.
  const float scale = std::max(1.0f, weight.average_fieldnorm() / segment_average);
  scaled_ = weight.weight() * scale * (1.0f + 0x1p-10f);
  if (!std::isfinite(scaled_)) {
    scaled_ = std::numeric_limits<float>::infinity();
    return;
  }
  for (size_t id = 0; id < k_segment_.size(); ++id) {
    const float length = static_cast<float>(length_for_norm_id(static_cast<uint8_t>(id)));
    k_segment_[id] = (0.75f * length / segment_average + 0.25f) * 1.2f;
  }
}

}  // namespace sarnix
