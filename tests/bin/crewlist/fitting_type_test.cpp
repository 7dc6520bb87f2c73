/*
 * Runs fitting_type over a table of DNs and compares the type found, or nullopt when no marker
 * occurs in the text.
 */
#include "crewlist/fitting_type.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace crewlist {
namespace {

TEST(FittingType, MarkersAreTriedInOrderAsCaseSensitiveSubstrings) {
  struct Case {
    std::string_view dn;
    std::optional<FittingType> type;
  };
  // The DNs with two markers fix the precedence: organizations wins over people, and people over
  // accounts. Upper case or a space around the equals sign prevents a match, since the DN is
  // searched as plain text.
  const Case cases[]{
      {"uid=u1,ou=people,o=top", FittingType::Person},
      {"o=Acme,ou=organizations,o=top", FittingType::Organization},
      {"uid=u1,ou=people,ou=organizations,o=top", FittingType::Organization},
      {"uid=svc,ou=accounts,ou=people,o=top", FittingType::Person},
      {"uid=svc,ou=accounts,o=top", FittingType::Account},
      {"cn=ou=peoplesoft", FittingType::Person},  // a substring, not an RDN
      {"uid=u1,ou=People,o=top", std::nullopt},
      {"uid=u1,ou = people,o=top", std::nullopt},
      {"cn=x,ou=machines,dc=example,dc=org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(fitting_type(test.dn), test.type) << test.dn;
  }
}

}  // namespace
}  // namespace crewlist
