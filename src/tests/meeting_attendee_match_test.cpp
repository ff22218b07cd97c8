// Attendee entries matched from the nodes directly against the matching
// through the generic value: same attendee, or no variant in both.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vault/meeting_frontmatter.h"

namespace velmora {
namespace {

// Flattens either result into one comparable string: the error's display text, or all four
// attendee fields with "(none)" for an absent name or person. Two results are therefore equal only
// if both fail with the same wording or both yield the same attendee.
std::string describe(const YamlResult<One>& one) {
  if (!one) return "error: " + one.error().display();
  const AttendeeRich a = one->to_attendee();
  return "email=" + a.email + " name=" + a.name.value_or("(none)") + " organizer=" + (a.is_organizer ? "yes" : "no") +
         " person=" + a.person.value_or("(none)");
}

// Each entry is parsed to one YAML node and read through both `from_yaml` and
// `from_generic_value`. The entries cover duplicate keys, keys that differ only in spelling (1 and
// 0x1, ~ and null, 0.0 and -0.0), tags, wrong scalar types and the sequence and bare-string forms.
// For every one of them the two readers must agree, failures included.
TEST(AttendeeMatchTest, DirectMatchAgreesWithTheGenericValue) {
  const std::vector<std::string> entries = {
      "{email: a@x.io}",
      "{email: a@x.io, name: Ann, is_organizer: true, person: ann}",
      "{name: Ann, email: 'a@x.io', other: [1, 2]}",
      "{email: a@x.io, name: ~, person: null}",
      "{email: a@x.io, name: 'null'}",
      "{email: a@x.io, is_organizer: 'true'}",
      "{email: a@x.io, is_organizer: TRUE}",
      "{email: a@x.io, is_organizer: yes}",
      "{email: 5}",
      "{email: ~}",
      "{name: Ann}",
      "{}",
      "{email: a@x.io, email: b@x.io}",
      "{email: a@x.io, x: 1, x: 2}",
      "{email: a@x.io, 1: a, 0x1: b}",
      "{email: a@x.io, 1: a, '1': b}",
      "{email: a@x.io, 1: a, 1.0: b}",
      "{email: a@x.io, ~: a, null: b}",
      "{email: a@x.io, true: a, True: b}",
      "{email: a@x.io, .nan: a, .NaN: b}",
      "{email: a@x.io, 0.0: a, -0.0: b}",
      "{email: !!str a@x.io}",
      "!tag {email: a@x.io}",
      "{email: a@x.io, name: [Ann]}",
      "{email: a@x.io, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8}",
      "{email: a@x.io, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k1: 7}",
      "a@x.io",
      "[a@x.io, Ann]",
      "7",
  };
  for (const std::string& entry : entries) {
    // Names the entry in any failure inside this iteration.
    SCOPED_TRACE(entry);
    auto node = parse_yaml(entry);
    // Both readers need a node, so an entry the YAML parser rejects stops the test here.
    ASSERT_TRUE(node.has_value()) << node.error().display();
    EXPECT_EQ(describe(One::from_yaml(*node)), describe(One::from_generic_value(*node)));
  }
}

}  // namespace
}  // namespace velmora
