#include "directory/base_dn.h"

#include <gtest/gtest.h>

namespace directory {
namespace {

struct BaseDnCase {
  const char* identity;
  const char* base_dn;
};

class DeriveBaseDn : public testing::TestWithParam<BaseDnCase> {};

TEST_P(DeriveBaseDn, KeepsWhatFollowsTheLastUnitComponent) {
  EXPECT_EQ(derive_base_dn(GetParam().identity), GetParam().base_dn);
}

INSTANTIATE_TEST_SUITE_P(
    Identities, DeriveBaseDn,
    testing::Values(
        BaseDnCase{"dn:uid=jdoe,ou=people,dc=example,dc=org", "dc=example,dc=org"},
        // The last unit counts, not the first.
        BaseDnCase{"dn:cn=svc,ou=services,ou=people,dc=example,dc=org", "dc=example,dc=org"},
        BaseDnCase{"dn:cn=a,ou=x,dc=one,ou=y,dc=two", "dc=two"},
        // Only lower-case ASCII letters name a unit here.
        BaseDnCase{"dn:uid=jdoe,ou=People,dc=example,dc=org", "dn:uid=jdoe,ou=People,dc=example,dc=org"},
        BaseDnCase{"dn:uid=a,ou=a1,dc=org", "dn:uid=a,ou=a1,dc=org"},
        BaseDnCase{"dn:uid=a,ou=,dc=org", "dn:uid=a,ou=,dc=org"},
        BaseDnCase{"dn:uid=a,ou=p q,dc=org", "dn:uid=a,ou=p q,dc=org"},
        BaseDnCase{"dn:uid=a,ou=peopleé,dc=org", "dn:uid=a,ou=peopleé,dc=org"},
        BaseDnCase{"dn:uid=a,OU=people,dc=org", "dn:uid=a,OU=people,dc=org"},
        // A unit that does not stand between two commas does not count.
        BaseDnCase{"ou=people,dc=example,dc=org", "ou=people,dc=example,dc=org"},
        BaseDnCase{"dn:uid=a,ou=people", "dn:uid=a,ou=people"},
        BaseDnCase{"dn:uid=a, ou=people,dc=org", "dn:uid=a, ou=people,dc=org"},
        // A later unit that is not one does not hide an earlier one.
        BaseDnCase{"dn:uid=a,ou=people,ou=Staff,dc=org", "ou=Staff,dc=org"},
        // The closing comma of one unit can open the next.
        BaseDnCase{"x,ou=a,ou=b,", ""},
        BaseDnCase{"dn:cn=admin,dc=example,dc=org", "dn:cn=admin,dc=example,dc=org"},
        BaseDnCase{"", ""},
        // Nothing else is done to the rest: no trimming, no case change.
        BaseDnCase{"dn:uid=a,ou=people, DC=Example ", " DC=Example "},
        // The prefix that goes never spans a line feed.
        BaseDnCase{"dn:uid=a,ou=people,dc=org\n,ou=x,dc=y", "dc=org\n,ou=x,dc=y"},
        BaseDnCase{"dn:\nuid=a,ou=people,dc=org", "dn:\nuid=a,ou=people,dc=org"}));

}  // namespace
}  // namespace directory
