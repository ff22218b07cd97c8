/*
 * Formats a DocAddress for debugging, with both fields on one line or, when alternate, each field
 * on its own indented line.
 */
#include "sarnix/index/doc_address.h"

namespace sarnix {

std::string DocAddress::debug(bool alternate) const {
  const std::string ord = std::to_string(segment_ord);
  const std::string doc = std::to_string(doc_id);
  if (alternate) return "DocAddress {\n    segment_ord: " + ord + ",\n    doc_id: " + doc + ",\n}";
  return "DocAddress { segment_ord: " + ord + ", doc_id: " + doc + " }";
}

}  // namespace sarnix
