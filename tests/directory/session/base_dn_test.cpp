#include "directory/session/base_dn.h"

#include <gtest/gtest.h>

namespace directory {
namespace {

TEST(DeriveBaseDn, KeepsWhatFollowsTheLastUnitComponent) {
  const struct {
    const char* identity;
    const char* base_dn;
  } cases[] = {
        {"dn:uid=jdoe,ou=people,dc=example,dc=org", "dc=example,dc=org"},
        // The last unit counts, not the first.
        {"dn:cn=svc,ou=services,ou=people,dc=example,dc=org", "dc=example,dc=org"},
        {"dn:cn=a,ou=x,dc=one,ou=y,dc=two", "dc=two"},
        // Only lower-case ASCII letters name a unit here.
        {"dn:uid=jdoe,ou=People,dc=example,dc=org", "dn:uid=jdoe,ou=People,dc=example,dc=org"},
        {"dn:uid=a,ou=a1,dc=org", "dn:uid=a,ou=a1,dc=org"},
        {"dn:uid=a,ou=,dc=org", "dn:uid=a,ou=,dc=org"},
        {"dn:uid=a,ou=p q,dc=org", "dn:uid=a,ou=p q,dc=org"},
        {"dn:uid=a,ou=peopleé,dc=org", "dn:uid=a,ou=peopleé,dc=org"},
        {"dn:uid=a,OU=people,dc=org", "dn:uid=a,OU=people,dc=org"},
        // A unit that does not stand between two commas does not count.
        {"ou=people,dc=example,dc=org", "ou=people,dc=example,dc=org"},
        {"dn:uid=a,ou=people", "dn:uid=a,ou=people"},
        {"dn:uid=a, ou=people,dc=org", "dn:uid=a, ou=people,dc=org"},
        // A later unit that is not one does not hide an earlier one.
        {"dn:uid=a,ou=people,ou=Staff,dc=org", "ou=Staff,dc=org"},
        // The closing comma of one unit can open the next.
        {"x,ou=a,ou=b,", ""},
        {"dn:cn=admin,dc=example,dc=org", "dn:cn=admin,dc=example,dc=org"},
        {"", ""},
        // Nothing else is done to the rest: no trimming, no case change.
        {"dn:uid=a,ou=people, DC=Example ", " DC=Example "},
        // The prefix that goes never spans a line feed.
        {"dn:uid=a,ou=people,dc=org\n,ou=x,dc=y", "dc=org\n,ou=x,dc=y"},
        {"dn:\nuid=a,ou=people,dc=org", "dn:\nuid=a,ou=people,dc=org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_base_dn(c.identity), c.base_dn) << "identity: " << c.identity;
  }
}

}  // namespace
}  // namespace directory
