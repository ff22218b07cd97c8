// The substring test of the listings' text filters: the letter-by-letter
// way for plain ASCII gives what full lower-casing gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-common/unicode.h"
#include "src/mcp_core/tools.h"

namespace velmora {
namespace {

TEST(ContainsLowercasedTest, AgreesWithFullLowerCasing) {
  const std::vector<std::string> texts = {
      "",         "Ana.Alvarez@Example.COM", "ana", "[@`{Z]", "ZZZ",
      "Élodie@x", "ÀB",                      "İstanbul", std::string(300, 'A'), std::string(256, 'Q') + "x"};
  const std::vector<std::string> needles = {"", "a", "ana", "example.com", "@`{z", "zz", "élodie", "àb", "i̇", "aaa", "qx"};
  for (const std::string& text : texts) {
    for (const std::string& needle : needles) {
      const bool reference = sarnix::common::to_lowercase(text).find(needle) != std::string::npos;
      EXPECT_EQ(contains_lowercased(text, needle), reference) << text << " / " << needle;
    }
  }
}

}  // namespace
}  // namespace velmora
