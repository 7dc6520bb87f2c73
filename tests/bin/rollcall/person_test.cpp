#include "rollcall/person.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "directory/support/json_text.h"
#include "testbed/joined_pieces.h"

namespace rollcall {
namespace {

std::string object_of(const Person& person) {
  std::string object = R"({"dn":)";
  directory::append_json_string(object, person.dn);
  object += R"(,"display_name":)";
  directory::append_json_string(object, person.display_name);
  object += R"(,"uid":)";
  directory::append_json_string(object, person.uid);
  return object + R"(,"emails":[],"organizations":[]})";
}

std::string document_of(const std::vector<Person>& persons) {
  std::string document = "[";
  for (const Person& person : persons) {
    document += (document.size() > 1 ? "," : "") + object_of(person);
  }
  return document + "]";
}

std::string sorted_document(PersonListing& listing) { return testbed::joined_pieces(listing.sorted_document()); }

TEST(PersonListing, SortsByUidBytes) {
  const Person upper{"uid=Zed,o=top", "Zed", "Zed", {}, {}};
  const Person prefix{"uid=am,o=top", "Am", "am", {}, {}};
  const Person amy{"uid=amy,o=top", "Amy", "amy", {}, {}};
  const Person accented{"uid=\xc3\xa9mile,o=top", "\xc3\x89mile", "\xc3\xa9mile", {}, {}};
  PersonListing listing;
  for (const Person& person : {accented, amy, upper, prefix}) {
    listing.add(person);
  }
  EXPECT_EQ(sorted_document(listing), document_of({upper, prefix, amy, accented}));
  PersonListing empty;
  EXPECT_EQ(sorted_document(empty), "[]");
}

// Long enough that the sort leaves the insertion sort it uses for short ranges, which keeps equal
// elements in order by itself.
TEST(PersonListing, PersonsWithEqualUidsKeepTheOrderInWhichTheyWereAddedInALongTable) {
  constexpr std::size_t long_table = 300;
  const std::vector<std::string> uids{"carol", "amy", "bob"};
  std::vector<Person> persons;
  PersonListing listing;
  for (std::size_t index = 0; index < long_table; ++index) {
    const std::string& uid = uids[(index * 7 + index / 11) % uids.size()];
    persons.push_back({"cn=" + std::to_string(index) + ",ou=people,o=top", uid, uid, {}, {}});
    listing.add(persons.back());
  }
  std::vector<Person> expected;
  for (const std::string uid : {"amy", "bob", "carol"}) {
    for (const Person& person : persons) {
      if (person.uid == uid) {
        expected.push_back(person);
      }
    }
  }
  EXPECT_EQ(sorted_document(listing), document_of(expected));
}

// The order of a stable sort by uid bytes, for uids that the sort's packed key of eight bytes
// cannot tell apart on its own: ties past the eighth byte, shorter uids padded with zeros that
// meet uids ending in zero bytes, bytes of 0x80 and above, and equal uids, many times each.
TEST(PersonListing, OrdersAsAStableSortByUidBytes) {
  using namespace std::string_literals;
  const std::vector<std::string> uids{
      "abcdefgh",   "abcdefgh1",  "abcdefgh0",   "abcdefgh\xff", "abcdefgg\xff", "abcdefg",     "abcdefg\0"s,
      "abcdefg\0\0"s, "a",          "a\0"s,         "",             "\0"s,           "ab",          "B",
      "b",          "\x7f",       "\x80",         "\xc3\xa9mile",  "\xc3\xa9",       "\xff\xff\xff\xff\xff\xff\xff\xff",
      "\xff\xff\xff\xff\xff\xff\xff\xff\x01", "\xff\xff\xff\xff\xff\xff\xff\xfe\xff", "Zed"};
  constexpr std::size_t long_table = 400;
  std::vector<Person> persons;
  PersonListing listing;
  for (std::size_t index = 0; index < long_table; ++index) {
    const std::string& uid = uids[(index * 7 + index / 13) % uids.size()];
    persons.push_back({"cn=" + std::to_string(index) + ",ou=people,o=top", "P", uid, {}, {}});
    listing.add(persons.back());
  }
  std::vector<Person> expected = persons;
  std::ranges::stable_sort(expected, [](const Person& left, const Person& right) {
    return std::lexicographical_compare(left.uid.begin(), left.uid.end(), right.uid.begin(), right.uid.end(),
                                        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
  });
  EXPECT_EQ(sorted_document(listing), document_of(expected));
}

}  // namespace
}  // namespace rollcall
