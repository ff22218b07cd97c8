/*
 * Defines the out-of-line assertion used when get_vals list lengths differ.
 */
#include "sarnix-columnar/column_values.h"

namespace sarnix::columnar {

void get_vals_length_mismatch() { common::assertion_failed("assertion failed: indexes.len() == output.len()"); }

}  // namespace sarnix::columnar
