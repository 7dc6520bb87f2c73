#include "directory/search/search_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace directory {
namespace {

SearchFailure person_lookup_failure(std::uint32_t code, std::string matched_dn, std::string message) {
  return SearchFailure{"uid=u1,ou=people,o=top",
                       SearchScope::BaseObject,
                       "(objectClass=person)",
                       {"displayName", "uid"},
                       SearchFailure::ServerResult{code, std::move(matched_dn), std::move(message)}};
}

constexpr std::string_view person_lookup =
    "LDAP search (base: 'uid=u1,ou=people,o=top', scope: base, filter: '(objectClass=person)', attributes: "
    "displayName uid) failed: ";
constexpr std::string_view person_lookup_command =
    "\n  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'uid=u1,ou=people,o=top' -s base '(objectClass=person)' "
    "displayName uid";

struct ServerResultCase {
  std::uint32_t code;
  std::string matched_dn;
  std::string diagnostic_message;
  std::string message;
  friend void PrintTo(const ServerResultCase& c, std::ostream* out) {
    *out << "rc " << c.code << " matched " << testing::PrintToString(c.matched_dn);
    if (!c.diagnostic_message.empty()) {
      *out << " message " << testing::PrintToString(c.diagnostic_message);
    }
  }
};

class DescribeServerResult : public testing::TestWithParam<ServerResultCase> {};

TEST_P(DescribeServerResult, NamesTheCodeOrExplainsWhatIsMissing) {
  const ServerResultCase& c = GetParam();
  EXPECT_EQ(describe_failure(person_lookup_failure(c.code, c.matched_dn, c.diagnostic_message)),
            std::string(person_lookup) + c.message + std::string(person_lookup_command));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeServerResult,
    testing::Values(
        ServerResultCase{32, "ou=people,o=top", "",
                         "entry 'uid=u1,ou=people,o=top' does not exist (noSuchObject, its parent 'ou=people,o=top' "
                         "does exist)"},
        ServerResultCase{32, "o=top", "",
                         "'ou=people,o=top' does not exist, so neither does 'uid=u1,ou=people,o=top' (noSuchObject, "
                         "deepest existing ancestor: 'o=top')"},
        ServerResultCase{32, "", "",
                         "no part of 'uid=u1,ou=people,o=top' exists on this server, not even the base of the "
                         "directory (noSuchObject without matched DN); check the server and the base DN, entries "
                         "hidden by access controls look the same"},
        ServerResultCase{32, "o=other", "",
                         "'uid=u1,ou=people,o=top' does not exist (noSuchObject, matched DN reported by the server: "
                         "'o=other')"},
        ServerResultCase{32, "ou=people,o=top", "no such entry",
                         "entry 'uid=u1,ou=people,o=top' does not exist (noSuchObject, its parent 'ou=people,o=top' "
                         "does exist), server message: no such entry"},
        ServerResultCase{10, "", "", "rc=10 (referral)"}, ServerResultCase{9, "", "", "rc=9 (unknown)"},
        ServerResultCase{49, "o=top", "bad", "rc=49 (invalidCredentials) (matched DN: 'o=top'), server message: bad"},
        ServerResultCase{50, "", "no access", "rc=50 (insufficientAccessRights), server message: no access"},
        ServerResultCase{16654, "", "", "rc=16654 (noOperation)"}));

TEST(DescribeFailure, ShowsTheClientFailure) {
  const SearchFailure failure{
      "ou=projects,o=top",
      SearchScope::SingleLevel,
      "(objectClass=project)",
      {"cn"},
      SearchFailure::ClientFailure{ldap::LdapClientError::of(ldap::LdapClientError::Kind::Send)}};
  EXPECT_EQ(
      describe_failure(failure),
      "LDAP search (base: 'ou=projects,o=top', scope: one, filter: '(objectClass=project)', attributes: cn) "
      "failed: op send error: channel closed\n"
      "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'ou=projects,o=top' -s one '(objectClass=project)' cn");
  EXPECT_EQ(display_text(failure), describe_failure(failure));
}

TEST(DescribeFailure, EmptyAttributeListMeansAll) {
  const SearchFailure failure{
      "o=top", SearchScope::WholeSubtree, "(objectClass=*)", {}, SearchFailure::ServerResult{10, "", ""}};
  EXPECT_EQ(describe_failure(failure),
            "LDAP search (base: 'o=top', scope: sub, filter: '(objectClass=*)', attributes: all) failed: rc=10 "
            "(referral)\n"
            "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'o=top' -s sub '(objectClass=*)' ");
}

TEST(ReproductionCommand, QuotesSingleQuotesForTheShell) {
  const SearchFailure failure{"cn=O'Brien,o=top",
                              SearchScope::BaseObject,
                              "(cn=O'Brien's)",
                              {"cn", "uid"},
                              SearchFailure::ServerResult{32, "o=top", ""}};
  EXPECT_EQ(reproduction_command(failure),
            "ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'cn=O'\\''Brien,o=top' -s base '(cn=O'\\''Brien'\\''s)' cn uid");
  // The description keeps the texts as they are.
  EXPECT_TRUE(describe_failure(failure).starts_with(
      "LDAP search (base: 'cn=O'Brien,o=top', scope: base, filter: '(cn=O'Brien's)', attributes: cn uid) failed: "
      "entry 'cn=O'Brien,o=top' does not exist (noSuchObject, its parent 'o=top' does exist)\n"))
      << describe_failure(failure);
}

}  // namespace
}  // namespace directory
