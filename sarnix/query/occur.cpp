/*
 * Gives each clause requirement its name as a static string.
 */
#include "sarnix/query/occur.h"

namespace sarnix {

const char* occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should:
      return "Should";
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
  }
  // Values outside the three cases read as "Should".
  return "Should";
}

}  // namespace sarnix
