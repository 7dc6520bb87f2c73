#include "directory/search/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace directory {
namespace {

using Values = std::vector<std::string>;

DirectoryEntry entry_with(std::vector<ldap::PartialAttribute> attributes) {
  return to_directory_entry(ldap::SearchResultEntry{" CN=Doe\\, John ,o=top", std::move(attributes)});
}

TEST(DirectoryEntry, KeepsTheDnAsReceived) { EXPECT_EQ(entry_with({}).dn, " CN=Doe\\, John ,o=top"); }

struct ValueCase {
  std::string value;
  bool text;
};

TEST(DirectoryEntry, SortsAttributesByWhetherEveryValueIsUtf8) {
  const ValueCase cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},              // é
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a character
      {"\xff", false},
      {"\x80", false},              // lone continuation byte
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\xc3\xa9\xc3", false},      // truncated at the end
  };
  for (const ValueCase& c : cases) {
    const DirectoryEntry entry = entry_with({{"jpegPhoto", {"text", c.value}}});
    const AttributeMap& holding = c.text ? entry.text_attributes : entry.binary_attributes;
    const AttributeMap& other = c.text ? entry.binary_attributes : entry.text_attributes;
    ASSERT_TRUE(holding.contains("jpegPhoto")) << testing::PrintToString(c.value);
    EXPECT_EQ(holding.at("jpegPhoto"), (Values{"text", c.value}));
    EXPECT_FALSE(other.contains("jpegPhoto"));
  }
}

TEST(DirectoryEntry, RepeatedDescriptionReplacesTextAndAppendsBinary) {
  const DirectoryEntry entry = entry_with(
      {{"cn", {"first"}}, {"key", {"\xff", "a"}}, {"cn", {"second", "third"}}, {"key", {"\xfe"}}, {"key", {"b"}}});
  EXPECT_EQ(entry.text_attributes, (AttributeMap{{"cn", {"second", "third"}}, {"key", {"b"}}}));
  EXPECT_EQ(entry.binary_attributes, (AttributeMap{{"key", {"\xff", "a", "\xfe"}}}));
}

// LDAP descriptions are not case-sensitive, so a second spelling is the same attribute repeated;
// the key keeps the first spelling (the maps compare keys byte for byte). An option makes
// another description in any case.
TEST(DirectoryEntry, DescriptionsDifferingInAsciiCaseAreOneAttribute) {
  const DirectoryEntry entry = entry_with({{"displayName", {"A"}},
                                           {"jpegPhoto", {"\xff"}},
                                           {"DISPLAYNAME", {"B", "C"}},
                                           {"cn;lang-en", {"en"}},
                                           {"JpegPhoto", {"\xfe", "x"}},
                                           {"CN;LANG-EN", {"EN"}},
                                           {"cn", {"plain"}}});
  EXPECT_EQ(entry.text_attributes,
            (AttributeMap{{"cn", {"plain"}}, {"cn;lang-en", {"EN"}}, {"displayName", {"B", "C"}}}));
  EXPECT_EQ(entry.binary_attributes, (AttributeMap{{"jpegPhoto", {"\xff", "\xfe", "x"}}}));
}

}  // namespace
}  // namespace directory
