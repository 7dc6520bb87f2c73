/*
 * Follows attribute values from a directory entry to typed results. A lookup gathers one
 * attribute's text and binary values together with the entry's name, either by copying or by
 * moving them out; the readers then accept that bundle as one required text or as a list, or
 * return an error naming the entry and the attribute. The last test checks how such an error is
 * worded when the DN holds characters unfit for a message.
 */
#include "directory/search/attribute_values.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace directory {
namespace {

using Values = std::vector<std::string>;

// Shared by several tests, so it is const; the test that moves values out works on its own copy.
// Text attributes come first, binary ones second.
const DirectoryEntry person{"uid=u1,ou=people,o=top",
                            {{"displayName", {"Ada"}}, {"mail", {"a@x", "b@x"}}, {"empty", {}}},
                            {{"photo", {"\xff"}}}};

TEST(AttributeValues, CopiesTheValuesAndNamesTheEntry) {
  const AttributeValues mail = attribute_values(person, "mail");
  EXPECT_EQ(mail.object_name, "uid=u1,ou=people,o=top");
  EXPECT_EQ(mail.attribute_name, "mail");
  EXPECT_EQ(mail.text_values, (Values{"a@x", "b@x"}));
  EXPECT_TRUE(mail.binary_values.empty());

  const AttributeValues photo = attribute_values(person, "photo");
  EXPECT_TRUE(photo.text_values.empty());
  EXPECT_EQ(photo.binary_values, (Values{"\xff"}));
}

struct LookupCase {
  std::string_view asked;
  Values text;
  Values binary;
};

// The whole description folds, options included, and only ASCII letters fold.
TEST(AttributeValues, LooksTheNameUpWithoutRegardToAsciiCase) {
  const DirectoryEntry entry{"uid=u1,o=top",
                             {{"displayName", {"Ada"}}, {"cn;lang-en", {"Ada en"}}, {"n\xc3\xa9", {"lower"}}},
                             {{"Photo", {"\xff"}}}};
  // An attribute that is not found gives two empty lists and no error. Options are part of the
  // name: cn does not find cn;lang-en, and displayName;lang-en does not fall back to displayName.
  // A mere prefix such as displayNam does not match either.
  const LookupCase cases[] = {
      {"displayName", {"Ada"}, {}},
      {"displayname", {"Ada"}, {}},
      {"DISPLAYNAME", {"Ada"}, {}},
      {"photo", {}, {"\xff"}},
      {"CN;Lang-EN", {"Ada en"}, {}},
      {"cn", {}, {}},
      {"displayName;lang-en", {}, {}},
      {"displayNam", {}, {}},
      {"N\xc3\xa9", {"lower"}, {}},
      {"n\xc3\x89", {}, {}},  // é and É are not ASCII
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.asked);
    const AttributeValues found = attribute_values(entry, c.asked);
    // The result carries the name as it was asked for, not as the entry spells it.
    EXPECT_EQ(found.attribute_name, c.asked);
    EXPECT_EQ(found.text_values, c.text);
    EXPECT_EQ(found.binary_values, c.binary);
  }
}

// The key stays in the entry with an empty list, and other attributes keep their values. The DN
// must be copied, not moved, since it is compared with the entry's own afterwards.
TEST(AttributeValues, TakingMovesTheValuesOut) {
  DirectoryEntry entry = person;
  const AttributeValues mail = take_attribute_values(entry, "MAIL");
  EXPECT_EQ(mail.text_values, (Values{"a@x", "b@x"}));
  EXPECT_EQ(mail.attribute_name, "MAIL");
  EXPECT_EQ(mail.object_name, entry.dn);
  EXPECT_TRUE(entry.text_attributes.at("mail").empty());
  EXPECT_EQ(entry.text_attributes.at("displayName"), Values{"Ada"});
}

// Fixes the entry and attribute names that the expected error texts below contain.
AttributeValues values_of(Values text, Values binary) {
  return {"uid=u1,o=top", "displayName", std::move(text), std::move(binary)};
}

TEST(ReadRequiredText, ReturnsTheOneTextValue) { EXPECT_EQ(read_required_text(values_of({"Ada"}, {})), "Ada"); }

struct RequiredFailureCase {
  Values text;
  Values binary;
  std::string message;
};

// Binary values are reported ahead of a wrong count. One text value beside binary ones still
// fails, and no text value with one binary value gives the binary error, not a count of 0.
TEST(ReadRequiredText, FailsUnlessExactlyOneTextValue) {
  const RequiredFailureCase cases[] = {
      {{},
       {},
       "encountered 0 string values (expected exactly one) in input for uid=u1,o=top attribute displayName when "
       "converting a required value of a type that only supports String inputs"},
      {{"Ada", "Bea"},
       {},
       "encountered 2 string values (expected exactly one) in input for uid=u1,o=top attribute displayName when "
       "converting a required value of a type that only supports String inputs"},
      {{"Ada"},
       {"\xff", "Bea"},
       "encountered binary values in input for uid=u1,o=top attribute displayName when converting a required value "
       "of a type that only supports String inputs"},
      {{},
       {"\xff"},
       "encountered binary values in input for uid=u1,o=top attribute displayName when converting a required value "
       "of a type that only supports String inputs"},
  };
  for (const RequiredFailureCase& c : cases) {
    const auto read = read_required_text(values_of(c.text, c.binary));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().object_name, "uid=u1,o=top");
    EXPECT_EQ(read.error().attribute_name, "displayName");
    EXPECT_EQ(display_text(read.error()), c.message);
  }
  // The count is also available as data: std::get throws if the error holds the other kind.
  const auto none = read_required_text(values_of({}, {}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(std::get<RequiredTextError::WrongValueCount>(none.error().kind).count, 0U);
}

TEST(ReadRequiredText, OneNonUtf8ValueMakesTheAttributeBinary) {
  // The raw entry has one valid text value, Ada, next to a byte that is not UTF-8. Had the values
  // been split one by one, Ada would be left as a lone text value.
  const DirectoryEntry entry =
      to_directory_entry(ldap::SearchResultEntry{"uid=u1,o=top", {{"displayName", {"Ada", "\xff"}}}});
  const auto read = read_required_text(attribute_values(entry, "displayName"));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(std::holds_alternative<RequiredTextError::BinaryValues>(read.error().kind));
}

// Unlike a required value, an attribute without values is a success here and gives an empty list.
// Values keep their order and are not sorted.
TEST(ReadTextList, ReturnsAllTextValuesInOrder) {
  EXPECT_EQ(read_text_list(values_of({"b", "a", "c"}, {})), (Values{"b", "a", "c"}));
  EXPECT_EQ(read_text_list(values_of({}, {})), Values{});
}

// One binary value fails the whole list; the text value beside it is not returned as a partial
// result.
TEST(ReadTextList, FailsOnBinaryValues) {
  const auto read = read_text_list(values_of({"a"}, {"\xff"}));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().object_name, "uid=u1,o=top");
  EXPECT_EQ(read.error().attribute_name, "displayName");
  EXPECT_EQ(display_text(read.error()),
            "encountered binary values in input for uid=u1,o=top attribute displayName when converting a list of "
            "values of a type that only supports String inputs");
}

// A DN that parsed may still hold a line break, and one received may not even be UTF-8.
TEST(ConversionErrorText, WritesTheEntrysDnEscaped) {
  // The line feed is written as a backslash and n, and the stray byte 9B becomes the replacement
  // character U+FFFD.
  EXPECT_EQ(display_text(RequiredTextError{"cn=a\nb\x9B,o=top", "uid", RequiredTextError::WrongValueCount{0}}),
            "encountered 0 string values (expected exactly one) in input for cn=a\\nb\uFFFD,o=top attribute uid when "
            "converting a required value of a type that only supports String inputs");
  EXPECT_EQ(display_text(TextListError{"cn=a\r\x0E\\0A,o=top", "mail"}),
            "encountered binary values in input for cn=a\\r\\u{e}\\0A,o=top attribute mail when converting a list of "
            "values of a type that only supports String inputs");
}

}  // namespace
}  // namespace directory
