/*
 * Feeds hand-built search results through an EntryMapping and checks the tuple or the error that
 * comes out. Raw attributes first pass through to_directory_entry, then map_entry parses the DN
 * and converts the declared attributes in turn. The first step that fails decides the error, so
 * the tests lean on the order in which the shared mapping lists its attributes.
 */
#include "directory/search/entry_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace directory {
namespace {

using Values = std::vector<std::string>;

// The order here fixes both the order of the mapped tuple and which failure is reported first; the
// expected values and messages below depend on it.
constexpr EntryMapping person_listing{RequiredText{"displayName"}, RequiredText{"uid"}, TextList{"mail"},
                                      TextList{"o"}};

DirectoryEntry person(std::string dn, std::vector<ldap::PartialAttribute> attributes) {
  return to_directory_entry(ldap::SearchResultEntry{std::move(dn), std::move(attributes)});
}

TEST(EntryMapping, DeclaresItsAttributesInOrder) {
  EXPECT_EQ(person_listing.attribute_names(), (Values{"displayName", "uid", "mail", "o"}));
}

TEST(EntryMapping, YieldsTheParsedDnAndTheConvertedValues) {
  // uid precedes displayName in the input, yet the tuple follows the declaration. The undeclared
  // jpegPhoto is binary and causes no failure, and the absent o becomes an empty list instead of
  // an error.
  auto mapped = person_listing.map_entry(
      person("uid=u1,ou=people,o=top",
             {{"uid", {"u1"}}, {"displayName", {"Ada"}}, {"mail", {"a@x", "b@x"}}, {"jpegPhoto", {"\xff"}}}));
  ASSERT_TRUE(mapped.has_value()) << display_text(mapped.error());
  auto [dn, display_name, uid, mail, organizations] = std::move(*mapped);
  EXPECT_EQ(dn_to_text(dn), "uid=u1,ou=people,o=top");
  EXPECT_EQ(display_name, "Ada");
  EXPECT_EQ(uid, "u1");
  EXPECT_EQ(mail, (Values{"a@x", "b@x"}));
  EXPECT_EQ(organizations, Values{});
}

TEST(EntryMapping, DnIsParsedBeforeAnyAttribute) {
  // The doubled comma leaves an empty RDN. Without attributes displayName would fail too, so a
  // DnParseError shows that the DN goes first.
  const auto mapped = person_listing.map_entry(person("uid=u1,,o=top", {}));
  ASSERT_FALSE(mapped.has_value());
  ASSERT_TRUE(std::holds_alternative<DnParseError>(mapped.error()));
  EXPECT_EQ(display_text(mapped.error()), display_text(std::get<DnParseError>(mapped.error())));
  EXPECT_TRUE(display_text(mapped.error()).starts_with("Error: Unexpected token while parsing distinguished name"));
}

struct FailureCase {
  std::vector<ldap::PartialAttribute> attributes;
  std::string message;
};

// In the third case o stands before mail in the input and both are binary, but mail is declared
// earlier and is the one reported.
TEST(EntryMapping, EndsWithTheFirstFailingConversionInDeclaredOrder) {
  const FailureCase cases[] = {
      // Both required texts fail; displayName is declared first.
      {{{"uid", {"u1", "u2"}}},
       "encountered 0 string values (expected exactly one) in input for uid=u1,o=top attribute displayName when "
       "converting a required value of a type that only supports String inputs"},
      {{{"displayName", {"Ada"}}, {"uid", {"\xff"}}, {"o", {"\xfe"}}},
       "encountered binary values in input for uid=u1,o=top attribute uid when converting a required value of a type "
       "that only supports String inputs"},
      {{{"displayName", {"Ada"}}, {"uid", {"u1"}}, {"o", {"\xfe"}}, {"mail", {"\xfe"}}},
       "encountered binary values in input for uid=u1,o=top attribute mail when converting a list of values of a "
       "type that only supports String inputs"},
  };
  for (const FailureCase& c : cases) {
    const auto mapped = person_listing.map_entry(person("uid=u1,o=top", c.attributes));
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(display_text(mapped.error()), c.message);
  }
}

TEST(EntryMapping, ListFailuresAreTextListErrors) {
  // mail is absent, which a list accepts, so conversion gets as far as o and its value outside
  // UTF-8.
  const auto mapped =
      person_listing.map_entry(person("uid=u1,o=top", {{"displayName", {"Ada"}}, {"uid", {"u1"}}, {"o", {"\xfe"}}}));
  ASSERT_FALSE(mapped.has_value());
  ASSERT_TRUE(std::holds_alternative<TextListError>(mapped.error()));
  EXPECT_EQ(std::get<TextListError>(mapped.error()).attribute_name, "o");
}

}  // namespace
}  // namespace directory
