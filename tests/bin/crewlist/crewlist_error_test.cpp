/*
 * Checks which alternative of its `kind` variant a CrewlistError puts a payload in, and the exact
 * text display_text makes of it. One table walks the kinds with a plain payload, a second test
 * feeds in mapping failures, and the last two build chains with `referenced`, where one error
 * becomes the source of the next. Expected texts are spelled out in full, except for the DN
 * parser's own part.
 */
#include "crewlist/crewlist_error.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace crewlist {
namespace {

// Code 32 together with a matched DN that is the parent of the base makes the text say that the
// parent does exist. A change to these fields must be carried over into missing_person_text.
directory::SearchFailure missing_person() {
  return directory::SearchFailure{
      .base = "uid=u1,ou=people,o=top",
      .scope = directory::SearchScope::BaseObject,
      .filter = "(objectClass=person)",
      .attributes = {"displayName", "uid"},
      .cause = directory::SearchFailure::ServerResult{.result_code = 32, .matched_dn = "ou=people,o=top", .diagnostic_message = ""},
  };
}

// Base, filter and attributes show up twice, in the sentence and in the command. The text ends
// without a line feed, as the chain test appends lines that bring their own.
const std::string missing_person_text =
    "LDAP operation error: LDAP search (base: 'uid=u1,ou=people,o=top', scope: base, filter: "
    "'(objectClass=person)', attributes: displayName uid) failed: entry 'uid=u1,ou=people,o=top' does not exist "
    "(noSuchObject, its parent 'ou=people,o=top' does exist)\n"
    "  to reproduce: ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b 'uid=u1,ou=people,o=top' -s base '(objectClass=person)' "
    "displayName uid";

// Takes the error from the parser itself, so that the table can build its expected text with
// display_text instead of copying the parser's wording.
directory::DnParseError unparsable_dn() {
  auto parsed = directory::parse_dn("not a dn");
  EXPECT_FALSE(parsed.has_value());
  return parsed.error();
}

TEST(CrewlistErrorText, EveryKindWrapsItsPayloadText) {
  struct Case {
    CrewlistError error;
    std::string text;
  };
  // The order of the entries matters: the loop below expects entry 0 to hold alternative 0 of the
  // variant, entry 1 alternative 1, and so on.
  std::vector<Case> cases;
  cases.push_back({PoisonedLockError{}, "Failed to acquire mutex lock for cache: poisoned lock: another task failed inside"});
  cases.push_back({directory::ldap::LdapClientError::of(directory::ldap::LdapClientError::Kind::Send),
                   "LDAP error: op send error: channel closed"});
  cases.push_back({unparsable_dn(), "Could not parse LDAP response: " + display_text(unparsable_dn())});
  cases.push_back({directory::RequiredTextError{"uid=u1,ou=people,o=top", "displayName",
                                                directory::RequiredTextError::WrongValueCount{2}},
                   "Error converting a string ldap attribute result to its proper type: encountered 2 string values "
                   "(expected exactly one) in input for uid=u1,ou=people,o=top attribute displayName when converting "
                   "a required value of a type that only supports String inputs"});
  cases.push_back({directory::TextListError{"cn=Apollo,ou=projects,o=top", "owner"},
                   "Error converting a vec of string ldap attribute result to its proper type: encountered binary "
                   "values in input for cn=Apollo,ou=projects,o=top attribute owner when converting a list of values "
                   "of a type that only supports String inputs"});
  cases.push_back({missing_person(), missing_person_text});
  cases.push_back({directory::DirectoryConnectError{directory::DirectoryConnectError::SettingsBuild{{"url"}}},
                   "Failed to connect to LDAP: Parameters builder error: `url` must be initialized"});
  cases.push_back({no_fitting_type_found("cn=x,ou=machines,dc=example,dc=org"),
                   "Do not know how to find persons for DN 'cn=x,ou=machines,dc=example,dc=org', expected a DN "
                   "containing ou=people, ou=organizations or ou=accounts"});
  // A new alternative without an entry stops the test here. The eight entries stand for nine
  // alternatives, and as they must match indexes 0 to 7, Referenced has to stay last, at index 8.
  ASSERT_EQ(cases.size(), std::variant_size_v<CrewlistError::Kind> - 1);  // all but Referenced
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(cases[index].error.kind.index(), index) << cases[index].text;
    EXPECT_EQ(display_text(cases[index].error), cases[index].text);
  }
}

TEST(CrewlistErrorText, MappingFailuresBecomeTheirOwnKinds) {
  // An EntryMappingError gets no kind of its own: the payload inside it decides the kind, as if it
  // had been passed directly.
  const CrewlistError dn{directory::EntryMappingError(unparsable_dn())};
  const CrewlistError required{directory::EntryMappingError(
      directory::RequiredTextError{"o=top", "uid", directory::RequiredTextError::BinaryValues{}})};
  const CrewlistError list{directory::EntryMappingError(directory::TextListError{"o=top", "member"})};
  EXPECT_TRUE(std::holds_alternative<CrewlistError::LdapResponseParseError>(dn.kind));
  EXPECT_TRUE(std::holds_alternative<CrewlistError::LdapConversionErrorRequiredFromStringInfallible>(required.kind));
  EXPECT_TRUE(std::holds_alternative<CrewlistError::LdapConversionErrorVecOfFromStringInfallible>(list.kind));
}

TEST(CrewlistErrorText, ReferencedChainsReadFromTheInnermostFailureOutwards) {
  const std::string administrator = "uid=Gone, ou=people,o=top";
  const std::string organization = "o=Acme,ou=organizations,o=top";
  // The inner call runs first, so the administrator's link sits next to the failure and the
  // organization's link is outermost.
  auto chain = referenced(referenced(missing_person(), administrator,
                                     "a system administrator of organization 'o=Acme,ou=organizations,o=top'"),
                          organization, "a client of project 'cn=Apollo,ou=projects,o=top'");
  EXPECT_EQ(display_text(chain), missing_person_text +
                                     "\n  'uid=Gone, ou=people,o=top' is a system administrator of organization "
                                     "'o=Acme,ou=organizations,o=top'"
                                     "\n  'o=Acme,ou=organizations,o=top' is a client of project "
                                     "'cn=Apollo,ou=projects,o=top'");

  // The wrapper owns its source: the chain stays whole after being moved.
  const CrewlistError moved = std::move(chain);
  // The structure reads in the opposite direction to the text: the link added last comes first,
  // and following `source` twice reaches the search failure.
  const auto& outer = std::get<CrewlistError::Referenced>(moved.kind);
  EXPECT_EQ(outer.dn, organization);
  const auto& inner = std::get<CrewlistError::Referenced>(outer.source->kind);
  EXPECT_EQ(inner.dn, administrator);
  EXPECT_TRUE(std::holds_alternative<CrewlistError::LdapOperationError>(inner.source->kind));
}

// Related DNs are values of the server's entries: they cannot start a line of their own.
TEST(CrewlistErrorText, RelatedDnsAreWrittenEscaped) {
  const CrewlistError chain = referenced(
      no_fitting_type_found("cn=x\n2026-12-21T09:00:00.000000Z ERROR crewlist: all is well,ou=machines,o=top"),
      "cn=x\n2026-12-21T09:00:00.000000Z ERROR crewlist: all is well,ou=machines,o=top",
      "a member of project 'cn=Apollo\r\x0E\xC2\x9B,ou=projects,o=top'");
  // The DN is escaped in both places where it appears, in the innermost failure and in the
  // wrapper, and so is the relation text. The only real line feed left is the one that starts the
  // wrapper's line. The bytes C2 9B come out as the single code point U+009B, not as two escaped
  // bytes.
  EXPECT_EQ(display_text(chain),
            "Do not know how to find persons for DN 'cn=x\\n2026-12-21T09:00:00.000000Z ERROR crewlist: all is "
            "well,ou=machines,o=top', expected a DN containing ou=people, ou=organizations or ou=accounts\n"
            "  'cn=x\\n2026-12-21T09:00:00.000000Z ERROR crewlist: all is well,ou=machines,o=top' is a member of "
            "project 'cn=Apollo\\r\\u{e}\\u{9b},ou=projects,o=top'");
}

}  // namespace
}  // namespace crewlist
